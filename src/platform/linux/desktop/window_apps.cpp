/*
 * Turns window owners into RunningApp entries. describe() handles one window, joining a name from
 * the desktop entries with a directory found through the process; describeAll() first reduces the
 * windows to one per pid and then uses describe() for each.
 */
#include "platform/linux/desktop/window_apps.h"

#include <fcntl.h>

#include <chrono>
#include <limits>
#include <unordered_map>

#include "platform/linux/desktop/app_dirs.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

// The desktop entries are looked at again at most this often.
constexpr Duration kNamesCheckSpacing = 1s;

}  // namespace

std::optional<int32_t> validPid(int64_t value) {
  // The upper bound keeps the cast from changing the value: 4294967297 gives nothing, not pid 1.
  if (value < 1 || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

WindowApps::WindowApps(Clock& clock, const std::string& procRoot,
                       std::vector<std::string> applicationDirs, std::string locale)
    : clock_(clock),
      procDir_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      names_(std::move(applicationDirs), std::move(locale)) {}

RunningApp WindowApps::describe(const WindowOwner& window) {
  const TimePoint now = clock_.now();
  if (!namesChecked_ || now - *namesChecked_ >= kNamesCheckSpacing) {
    names_.refresh();
    namesChecked_ = now;
  }
  RunningApp app;
  app.pid = window.pid.value_or(0);
  app.policy = window.panel ? kAccessory : kRegular;
  app.name = names_.lookup(window.instance, window.appClass);
  // Without a matching desktop entry the name is made from the class; if that gives nothing, name
  // stays unset.
  if (!app.name) {
    std::string shown = displayName(window.appClass);
    if (!shown.empty()) app.name = std::move(shown);
  }
  app.appDir = appDirOfProcess(procDir_.get(), app.pid);
  return app;
}

// Windows with pids 7 (panel), 9, 7 (ordinary) give two entries, 7 then 9, both regular: the third
// window finds slot 0 and turns its flag on.
std::vector<RunningApp> WindowApps::describeAll(const std::vector<WindowOwner>& windows) {
  std::unordered_map<int32_t, size_t> slot;
  std::vector<size_t> first;
  std::vector<bool> regular;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (!windows[i].pid) continue;
    const auto [it, fresh] = slot.emplace(*windows[i].pid, first.size());
    if (fresh) {
      first.push_back(i);
      regular.push_back(false);
    }
    if (!windows[i].panel) regular[it->second] = true;
  }
  std::vector<RunningApp> apps;
  apps.reserve(first.size());
  for (size_t k = 0; k < first.size(); ++k) {
    apps.push_back(describe(windows[first[k]]));
    // describe() saw only the first window's panel flag, so the policy gathered from all windows
    // replaces its answer.
    apps.back().policy = regular[k] ? kRegular : kAccessory;
  }
  return apps;
}

}  // namespace ww::lnx
