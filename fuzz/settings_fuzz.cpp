// The settings file: whatever it holds, a key reads as a value or as
// nothing, the stored settings read from it stay within their ranges, and a
// value read is written back and read again unchanged.
//
// Input: the file's text.
//
// The store reads only files, so the text is written to a memory file
// (memfd) and read through its /proc/self/fd path; the values read are
// written with a second store into a scratch directory (/dev/shm where it
// exists, so that its fsync costs nothing) and read back from there.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/charger_rating.h"
#include "fuzz_support.h"
#include "platform/linux/json_settings_store.h"
#include "procs/never_slow.h"
#include "startup/cpu_budget.h"
#include "scratch_dir.h"
#include "startup/whole_number.h"

namespace {

struct Scratch {
  int memfd = -1;
  std::string readPath;
  std::string writePath;
};

const Scratch& scratch() {
  static const Scratch s = [] {
    Scratch made;
    made.memfd = ::memfd_create("settings.json", MFD_CLOEXEC);
    WW_FUZZ_CHECK(made.memfd >= 0);
    made.readPath = "/proc/self/fd/" + std::to_string(made.memfd);
    made.writePath = ww::fuzz::scratchDirectory() + "/settings.json";
    return made;
  }();
  return s;
}

// Every double inside is finite: JSON can carry it back.
bool finiteEverywhere(const ww::Value& v) {
  if (const auto d = v.asDouble(); v.isDouble() && !std::isfinite(*d)) return false;
  if (const auto* dict = v.asDict()) {
    for (const auto& [key, item] : *dict) {
      if (!finiteEverywhere(item)) return false;
    }
  }
  if (const auto* array = v.asArray()) {
    for (const auto& item : *array) {
      if (!finiteEverywhere(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ww::lnx::JsonSettingsStore;
  const Scratch& s = scratch();
  WW_FUZZ_CHECK(::ftruncate(s.memfd, 0) == 0);
  WW_FUZZ_CHECK(size == 0 || ::pwrite(s.memfd, data, size, 0) == static_cast<ssize_t>(size));

  // The keys to ask for: the file's own (as far as it is JSON at all) and
  // the program's.
  std::vector<std::string> keys = {ww::kCpuBudgetKey, ww::kChargerWattsKey, ww::kNeverSlowKey,
                                   ""};
  const auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool isObject = !doc.is_discarded() && doc.is_object();
  if (isObject) {
    for (const auto& item : doc.items()) {
      if (keys.size() >= 16) break;
      keys.push_back(item.key());
    }
  }

  const JsonSettingsStore reader(s.readPath);
  JsonSettingsStore writer(s.writePath);
  for (const std::string& key : keys) {
    const std::optional<ww::Value> value = reader.object(key);
    (void)reader.boolean(key);
    if (!value) continue;
    // Only an object's members are values.
    WW_FUZZ_CHECK(isObject && doc.contains(key));

    if (const auto budget = ww::cpuBudgetFromValue(*value)) {
      WW_FUZZ_CHECK(*budget >= ww::kMinCpuBudgetPercent && *budget <= ww::kMaxCpuBudgetPercent);
    }
    if (const auto watts = ww::chargerWattsFromValue(*value)) {
      WW_FUZZ_CHECK(*watts >= ww::kMinChargerWatts && *watts <= ww::kMaxChargerWatts);
    }

    // The rules read are fit names, each once, and store back as they are.
    const std::vector<std::string> rules = ww::neverSlowFromValue(*value);
    for (size_t i = 0; i < rules.size(); ++i) {
      WW_FUZZ_CHECK(!ww::neverSlowNameError(rules[i]));
      for (size_t j = 0; j < i; ++j) WW_FUZZ_CHECK(rules[i] != rules[j]);
    }

    // Written and read again, the value is the same (JSON has no number
    // beyond the finite doubles, so such a value is refused instead).
    ::unlink(s.writePath.c_str());
    const bool stored = writer.set(key, *value);
    WW_FUZZ_CHECK(stored == finiteEverywhere(*value));
    if (stored) WW_FUZZ_CHECK(writer.object(key) == value);
  }
  return 0;
}
