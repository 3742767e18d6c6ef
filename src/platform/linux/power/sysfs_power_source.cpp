/*
 * Takes one snapshot of the power supplies and the platform profile under a sysfs root and derives
 * the battery, charger and summary from it, so one call's answers agree with each other. Battery
 * readings also pass through a numbering step that compares the snapshot's telemetry fingerprint
 * with the last one kept. The mutex covers only that comparison, not the file reads. What cannot
 * be read is left out of the snapshot and raises no error.
 */
#include "platform/linux/power/sysfs_power_source.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

// More supplies than any machine has; a directory with more is not trusted further.
constexpr size_t kMaxSupplies = 64;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

Supply readSupply(int dirFd, const std::string& name) {
  Supply s;
  s.name = name;
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A supply whose directory or type cannot be read stays in the list with its name and no
  // attributes.
  if (!fd) return s;
  std::string text;
  if (!readFileAt(fd.get(), "type", text)) return s;
  s.attrs.emplace("type", text);
  const bool contract = reportsContract(name);
  for (const char* attr : attributesFor(text)) {
    // A port manager's "now" figures are its contract, never read as a measurement.
    if (contract && std::string_view(attr).ends_with("_now")) continue;
    if (readFileAt(fd.get(), attr, text)) s.attrs.emplace(attr, text);
  }
  return s;
}

}  // namespace

PowerSupplySnapshot readPowerSupplies(const std::string& sysRoot) {
  PowerSupplySnapshot snap;
  std::string profile;
  if (readFileAt(AT_FDCWD, (sysRoot + "/firmware/acpi/platform_profile").c_str(), profile)) {
    snap.platformProfile = std::move(profile);
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir((sysRoot + "/class/power_supply").c_str()));
  if (!dir) return snap;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
    // 64 names pass; the 65th returns a snapshot with no supplies at all, though the platform
    // profile stays.
    if (names.size() > kMaxSupplies) return snap;
  }
  // readdir promises no order, so sorting keeps the supplies in the same sequence from one reading
  // to the next.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) snap.supplies.push_back(readSupply(::dirfd(dir.get()), name));
  return snap;
}

SysfsPowerSource::SysfsPowerSource(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

int64_t SysfsPowerSource::publicationOf(const PowerSupplySnapshot& snap) {
  std::string fingerprint = telemetryFingerprint(snap);
  const std::lock_guard lock(mutex_);
  // The zero test gives the first reading number 1 whatever its fingerprint. Fingerprints A, A, B,
  // A are numbered 1, 1, 2, 3, since only the latest one is compared.
  if (publication_ == 0 || fingerprint != fingerprint_) {
    ++publication_;
    fingerprint_ = std::move(fingerprint);
  }
  return publication_;
}

std::optional<BatteryReading> SysfsPowerSource::batteryOf(const PowerSupplySnapshot& snap) {
  // Every reading of the tree counts toward the numbering, battery or not.
  const int64_t publication = publicationOf(snap);
  std::optional<BatteryReading> battery = batteryReading(snap);
  if (battery && battery->gauge) battery->gauge->publication = publication;
  return battery;
}

PowerReadings SysfsPowerSource::read() {
  const PowerSupplySnapshot snap = readPowerSupplies(sysRoot_);
  PowerReadings r;
  r.battery = batteryOf(snap);
  r.summary = powerSourceSummary(snap);
  r.charger = chargerReading(snap);
  return r;
}

std::optional<BatteryReading> SysfsPowerSource::readBattery() {
  return batteryOf(readPowerSupplies(sysRoot_));
}

}  // namespace ww::lnx
