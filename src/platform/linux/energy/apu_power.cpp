#include "platform/linux/energy/apu_power.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/base/proc_parse.h"
#include "util/text.h"

namespace ww::lnx {
namespace {

constexpr std::string_view kHwmonPrefix = "hwmon";
// Preferred first: the SMU's own average where the kernel offers it.
constexpr const char* kPowerFiles[] = {"power1_average", "power1_input"};

// The trimmed text of a small attribute; nothing when it cannot be read.
std::optional<std::string> readAttribute(const std::filesystem::path& path) {
  std::string text;
  if (!readFileAt(AT_FDCWD, path.c_str(), text) || text.size() > 256) return std::nullopt;
  return std::string(trimmed(text));
}

// The N of "hwmonN"; nothing for any other name.
std::optional<uint64_t> hwmonNumber(std::string_view name) {
  if (!name.starts_with(kHwmonPrefix)) return std::nullopt;
  return parseDecimal(name.substr(kHwmonPrefix.size()));
}

bool isApuHwmon(const std::filesystem::path& dir) {
  return readAttribute(dir / "name") == "amdgpu" && readAttribute(dir / "in1_label") == "vddnb";
}

}  // namespace

std::optional<ApuPowerSensor> findApuPowerSensor(const std::string& sysRoot) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(sysRoot) / "class" / "hwmon";
  std::vector<std::pair<uint64_t, std::string>> dirs;
  std::error_code ec;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (const auto n = hwmonNumber(name)) dirs.emplace_back(*n, std::move(name));
  }
  std::sort(dirs.begin(), dirs.end());
  for (const auto& [number, name] : dirs) {
    const fs::path dir = base / name;
    if (!isApuHwmon(dir)) continue;
    for (const char* file : kPowerFiles) {
      ApuPowerSensor sensor{
          name, file, UniqueFd(::open((dir / file).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY))};
      if (sensor.power && readApuWatts(sensor)) return sensor;
    }
  }
  return std::nullopt;
}

std::optional<double> readApuWatts(const ApuPowerSensor& sensor) {
  if (!sensor.power) return std::nullopt;
  char buf[32];
  ssize_t n;
  do {
    n = ::pread(sensor.power.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  // A failed read is the driver's answer while the device cannot be asked
  // (suspended, in reset); a full buffer is no number the kernel writes.
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return std::nullopt;
  const auto microwatts = parseDecimal(trimmed(std::string_view(buf, static_cast<size_t>(n))));
  if (!microwatts) return std::nullopt;
  const double watts = static_cast<double>(*microwatts) / 1e6;
  if (watts < kApuMinPlausibleWatts) return std::nullopt;
  return watts;
}

ApuSocketEnergy::ApuSocketEnergy(const std::string& sysRoot)
    : sensor_(findApuPowerSensor(sysRoot)) {}

std::optional<double> ApuSocketEnergy::joulesSincePrevious(TimePoint now) {
  const auto last = std::exchange(previous_, std::nullopt);
  if (!sensor_) return std::nullopt;
  const auto watts = readApuWatts(*sensor_);
  if (!watts) return std::nullopt;
  previous_ = std::make_pair(now, *watts);
  if (!last || now <= last->first) return std::nullopt;
  return (last->second + *watts) / 2 * seconds(now - last->first);
}

}  // namespace ww::lnx
