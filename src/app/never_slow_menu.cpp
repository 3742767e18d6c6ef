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
  std::vector<std::string> names;
  for (const RunningApp& app : running) {
    if (app.policy != kRegular || app.pid < 1 || !app.name || app.name->empty()) continue;
    if (neverSlowNameError(*app.name)) continue;
    if (std::find(names.begin(), names.end(), *app.name) == names.end()) names.push_back(*app.name);
  }
  for (const std::string& rule : rules) {
    if (std::find(names.begin(), names.end(), rule) == names.end()) names.push_back(rule);
  }
  for (size_t i = 0; i < neverSlowChoices.size(); ++i) {
    MenuItem& choice = neverSlowChoices[i];
    if (i >= names.size()) {
      choice.hidden = i != 0;
      choice.checked = false;
      choice.enabled = false;
      choice.title = "No applications";
      choice.action.clear();
      continue;
    }
    choice.hidden = false;
    choice.enabled = true;
    choice.title = names[i];
    choice.action = neverSlowAction(names[i]);
    choice.checked = std::find(rules.begin(), rules.end(), names[i]) != rules.end();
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
