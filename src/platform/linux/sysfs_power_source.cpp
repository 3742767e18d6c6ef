#include "platform/linux/sysfs_power_source.h"

#include <dirent.h>

#include <algorithm>

#include "platform/linux/unique_fd.h"

namespace ww::lnx {
namespace {

// More supplies than any machine has; a directory with more is not trusted further.
constexpr size_t kMaxSupplies = 64;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class SnapshotBattery : public BatteryService {
 public:
  explicit SnapshotBattery(Value::Dict props) : props_(std::move(props)) {}
  std::optional<Value> property(std::string_view key) override {
    auto it = props_.find(key);
    if (it == props_.end()) return std::nullopt;
    return it->second;
  }

 private:
  Value::Dict props_;
};

// The tree as it was read once, with the number of the telemetry
// publication that reading belongs to.
class FrozenPowerSource : public PowerSource {
 public:
  FrozenPowerSource(PowerSupplySnapshot snap, int64_t publication)
      : snap_(std::move(snap)), publication_(publication) {}
  std::unique_ptr<BatteryService> openBattery() override;
  std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() override {
    return lnx::powerSourceDescriptions(snap_);
  }
  std::optional<Value> adapterDetails() override { return lnx::adapterDetails(snap_); }

 private:
  PowerSupplySnapshot snap_;
  int64_t publication_;
};

Supply readSupply(int dirFd, const std::string& name) {
  Supply s;
  s.name = name;
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

std::unique_ptr<BatteryService> FrozenPowerSource::openBattery() {
  auto props = batteryProperties(snap_);
  if (!props) return nullptr;
  if (auto telemetry = telemetryProperties(snap_)) {
    (*telemetry)["SystemLoadAccumulatorCount"] = Value(publication_);
    (*props)["PowerTelemetryData"] = Value(std::move(*telemetry));
  }
  return std::make_unique<SnapshotBattery>(std::move(*props));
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
    if (names.size() > kMaxSupplies) return snap;
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) snap.supplies.push_back(readSupply(::dirfd(dir.get()), name));
  return snap;
}

SysfsPowerSource::SysfsPowerSource(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

int64_t SysfsPowerSource::publicationOf(const PowerSupplySnapshot& snap) {
  std::string fingerprint = telemetryFingerprint(snap);
  const std::lock_guard lock(mutex_);
  if (publication_ == 0 || fingerprint != fingerprint_) {
    ++publication_;
    fingerprint_ = std::move(fingerprint);
  }
  return publication_;
}

std::unique_ptr<PowerSource> SysfsPowerSource::read() {
  PowerSupplySnapshot snap = readPowerSupplies(sysRoot_);
  const int64_t publication = publicationOf(snap);
  return std::make_unique<FrozenPowerSource>(std::move(snap), publication);
}

std::unique_ptr<BatteryService> SysfsPowerSource::openBattery() { return read()->openBattery(); }

std::optional<std::vector<std::optional<Value>>> SysfsPowerSource::powerSourceDescriptions() {
  return lnx::powerSourceDescriptions(readPowerSupplies(sysRoot_));
}

std::optional<Value> SysfsPowerSource::adapterDetails() {
  return lnx::adapterDetails(readPowerSupplies(sysRoot_));
}

std::unique_ptr<PowerSource> SysfsPowerSource::snapshot() { return read(); }

}  // namespace ww::lnx
