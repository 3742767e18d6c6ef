// The program-wide values set once at start-up, in a fixed order, and only
// read afterwards. They are passed explicitly so that every test can build a
// fresh world.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/app_identifier.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/settings_store.h"
#include "util/deferred.h"

namespace ww {

// The background band's CPU budget when none is stored: percent of one CPU
// per application.
inline constexpr int kDefaultCpuBudgetPercent = 25;

struct Globals {
  std::unique_ptr<SettingsStore> store;
  std::vector<std::string> PROTECTED_RAW;
  std::unordered_set<std::string> PROTECTED;
  std::unordered_set<std::string> REALTIME_KEEP;
  // The display services' entry points, asked of the platform at the first
  // use: a command that shows no brightness never looks for a backlight.
  Deferred<BrightnessGetter> dsGet;
  Deferred<BrightnessSetter> dsSet;
  // The background band's CPU budget, percent of one CPU per application
  // (1..100): the stored setting, or the default.
  int cpuBudgetPercent = kDefaultCpuBudgetPercent;
};

// Builds the globals in their fixed order from the platform's services.
Globals startUp(Platform& platform);

}  // namespace ww
