// The user's systemd manager over D-Bus (sd-bus): the few calls that give an
// application's unit a CPU budget at run time and take it back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ww::lnx {

// systemd's "infinity" (no quota) and "unset" (the default weight).
inline constexpr uint64_t kSystemdUnset = UINT64_MAX;
// CPUWeight=idle on the bus (since systemd 252).
inline constexpr uint64_t kSystemdWeightIdle = 0;

// A unit's CPU properties as the bus carries them.
struct UnitCpu {
  uint64_t quotaPerSecUSec = kSystemdUnset;  // CPUQuotaPerSecUSec
  uint64_t weight = kSystemdUnset;           // CPUWeight
  bool operator==(const UnitCpu&) const = default;
};

// Outcome of one call: 0 or a negative errno, and the D-Bus error's name
// ("org.freedesktop.systemd1.NoSuchUnit", "org.freedesktop.DBus.Error.AccessDenied", …).
struct BusStatus {
  int error = 0;
  std::string name;
  std::string message;
  bool ok() const { return error == 0; }
};

// One connection to the manager, org.freedesktop.systemd1 at
// /org/freedesktop/systemd1. Calls wait at most a couple of seconds. Safe to
// share between threads (calls are serialised).
class SystemdUserManager {
 public:
  // The user's bus (sd_bus_open_user: DBUS_SESSION_BUS_ADDRESS, else
  // $XDG_RUNTIME_DIR/bus), or the bus at `address`. Nothing when it cannot be
  // reached.
  static std::unique_ptr<SystemdUserManager> connect(
      const std::optional<std::string>& address = std::nullopt);
  ~SystemdUserManager();

  // Manager properties: Version, ControlGroup. Nothing when there is no
  // manager on the bus or it does not answer.
  std::optional<std::string> version();
  std::optional<std::string> controlGroup();

  // The unit's CPUQuotaPerSecUSec and CPUWeight (GetUnit, then Get on the
  // unit type's interface, org.freedesktop.systemd1.Scope or .Service).
  std::optional<UnitCpu> unitCpu(const std::string& unit, BusStatus* status = nullptr);
  // SetUnitProperties(unit, runtime=true, [CPUQuotaPerSecUSec t, CPUWeight t]).
  BusStatus setUnitCpu(const std::string& unit, const UnitCpu& cpu);
  // SetUnitProperties(unit, runtime=true, [CPUQuotaPerSecUSec t]): the quota
  // alone, the weight as it is.
  BusStatus setUnitQuota(const std::string& unit, uint64_t quotaPerSecUSec);
  // StartTransientUnit(name, "fail", [PIDs au [pid], Slice s (when given),
  // Description s, CPUQuotaPerSecUSec t, CPUWeight t], []) for a ".scope".
  BusStatus startScope(const std::string& name, const std::optional<std::string>& slice,
                       int32_t pid, const UnitCpu& cpu);
  // AttachProcessesToUnit(unit, "", [pid]): back into the unit it came from.
  BusStatus attach(const std::string& unit, int32_t pid);

 private:
  struct Bus;
  explicit SystemdUserManager(std::unique_ptr<Bus> bus);
  std::mutex mu_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace ww::lnx
