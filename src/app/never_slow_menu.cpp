// The "Never Slow" submenu on the controller: a check mark for each running
// application that the user's rules keep, and for each rule whose
// application does not run.
#include <algorithm>

#include "app/warden.h"
#include "procs/never_slow.h"

namespace ww {

void Warden::markNeverSlow(const std::vector<RunningApp>& running) {
  markNeverSlow(running, storedNeverSlow(*globals().store));
}

void Warden::markNeverSlow(const std::vector<RunningApp>& running,
                           const std::vector<std::string>& rules) {
  // Pointers into `running` and `rules`: the list is built every second.
  std::vector<const std::string*> names;
  names.reserve(running.size() + rules.size());
  const auto listed = [&](const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string* n) { return *n == name; });
  };
  for (const RunningApp& app : running) {
    if (app.policy != kRegular || app.pid < 1 || !app.name || app.name->empty()) continue;
    if (neverSlowNameError(*app.name) || listed(*app.name)) continue;
    names.push_back(&*app.name);
  }
  for (const std::string& rule : rules) {
    if (!listed(rule)) names.push_back(&rule);
  }
  for (size_t i = 0; i < neverSlowChoices.size(); ++i) {
    MenuItem& choice = neverSlowChoices[i];
    if (i >= names.size()) {
      choice.hidden = i != 0;
      choice.checked = false;
      choice.enabled = false;
      if (choice.title != "No applications") choice.title = "No applications";
      choice.action = {};
      continue;
    }
    choice.hidden = false;
    choice.enabled = true;
    // Once a second: a title that stays costs no copy.
    const std::string& name = *names[i];
    if (choice.title != name || !hasAction(choice.action)) {
      choice.title = name;
      choice.action = NeverSlowChoice{name};
    }
    choice.checked = std::find(rules.begin(), rules.end(), name) != rules.end();
  }
}

void Warden::toggleNeverSlow(const std::string& name) {
  if (neverSlowNameError(name)) return;
  const std::vector<std::string> rules = storedNeverSlow(*globals().store);
  const bool has = std::find(rules.begin(), rules.end(), name) != rules.end();
  if (!storeNeverSlow(*globals().store, has ? withoutRule(rules, name) : withRule(rules, name))) {
    platform().systemLog().write("WattWarden: the rule for " + name + " could not be saved");
  }
  markNeverSlow(platform().workspace().running());
}

}  // namespace ww
