#include "startup/globals.h"

#include "startup/cpu_budget.h"

namespace ww {

Globals startUp(Platform& platform) {
  Globals g;
  g.store = platform.openSettingsSuite(kAppIdentifier);
  if (!g.store) g.store = platform.standardSettings();
  // A stored budget that is not a whole number from 1 to 100 reads as the
  // default; the file keeps it until the next --cpu-budget.
  if (const auto stored = g.store ? g.store->object(kCpuBudgetKey) : std::nullopt) {
    g.cpuBudgetPercent = cpuBudgetFromValue(*stored).value_or(kDefaultCpuBudgetPercent);
  }

  g.PROTECTED_RAW = {
      "WindowServer",     "kernel_task",        "launchd",          "loginwindow",
      "Dock",             "SystemUIServer",     "coreaudiod",       "backboardd",
      "runningboardd",    "Finder",             "ControlCenter",    "NotificationCenter",
      "universalaccessd", "hidd",               "cfprefsd",         "distnoted",
      "WattWarden",       "WindowManager",
  };
  for (const auto& extra : platform.extraProtectedNames()) g.PROTECTED_RAW.push_back(extra);
  for (const auto& name : g.PROTECTED_RAW) g.PROTECTED.insert(name.substr(0, 15));

  for (auto& name : platform.realtimeKeepNames()) g.REALTIME_KEEP.insert(std::move(name));

  Platform* const from = &platform;
  g.dsGet = Deferred<BrightnessGetter>([from] { return from->display().getter(); });
  g.dsSet = Deferred<BrightnessSetter>([from] { return from->display().setter(); });
  return g;
}

}  // namespace ww
