/*
 * Turns each request to the user's systemd manager into blocking D-Bus calls and hands the outcome
 * back as a BusStatus or an optional value. A call is built in steps: newCall makes the message,
 * append functions fill in the arguments, and send waits for the answer and translates an error.
 * Property reads go through getProperty, which leaves the reply positioned for its caller to read.
 * The one connection is made ready in connect, before an object exists, and the public methods
 * hold mu_ while they use it.
 */
#include "platform/linux/band/systemd_manager.h"

#include <systemd/sd-bus.h>

#include "platform/linux/base/sd_bus_handles.h"

#include <cerrno>
#include <chrono>
#include <string_view>

namespace ww::lnx {
namespace {

// Long enough for a busy manager, short enough not to hold up a tick.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";



// Copies the D-Bus error's name and text into strings the status owns, since the BusError they
// come from goes away when the caller returns. Without a set error the status carries the code
// alone.
BusStatus statusOf(int r, BusError* error = nullptr) {
  BusStatus status;
  status.error = busFailure(r);
  if (error != nullptr && sd_bus_error_is_set(error->get())) {
    status.name = error->get()->name;
    if (error->get()->message != nullptr) status.message = error->get()->message;
  }
  return status;
}

// The interface that carries a unit's cgroup properties, by the unit's type.
std::optional<std::string> cgroupInterface(std::string_view unit) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".scope", "org.freedesktop.systemd1.Scope"},
      {".service", "org.freedesktop.systemd1.Service"},
      {".slice", "org.freedesktop.systemd1.Slice"},
      {".socket", "org.freedesktop.systemd1.Socket"},
      {".mount", "org.freedesktop.systemd1.Mount"},
      {".swap", "org.freedesktop.systemd1.Swap"},
  };
  for (const auto& [suffix, interface] : kTypes) {
    // The strict size test keeps the subtraction from wrapping and rejects a bare suffix:
    // "app.scope" has 9 characters against 6, so substr(3) is compared, while ".scope" alone does
    // not match.
    if (unit.size() > suffix.size() && unit.substr(unit.size() - suffix.size()) == suffix) {
      return std::string(interface);
    }
  }
  return std::nullopt;
}

// Waits, at most `timeoutUsec`, for the handshake and Hello to finish, so that
// a socket nobody answers on is found out here and not by every later call.
int waitUntilReady(sd_bus* bus, uint64_t timeoutUsec) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUsec);
  for (;;) {
    int r = sd_bus_is_ready(bus);
    if (r != 0) return r > 0 ? 0 : r;
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    // A positive result means some work was done and more may be queued, so readiness is checked
    // again before sleeping.
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // Must be tested before the cast below: a negative remainder would become an enormous unsigned
    // wait. Less than one microsecond truncates to 0 and counts as expired.
    if (left.count() <= 0) return -ETIMEDOUT;
    r = sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
    if (r < 0) return r;
  }
}

// Ownership of the new message passes to `out`. On failure raw is still null, so `out` ends up
// empty and callers must not append to it.
int newCall(sd_bus* bus, const char* path, const char* interface, const char* member,
            MessagePtr* out) {
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_message_new_method_call(bus, &raw, kDestination, path, interface, member);
  out->reset(raw);
  return r;
}

// Blocks for up to kCallTimeoutUsec. `reply` is assigned on success alone; a caller that passes
// none has the answer dropped by `owned`.
BusStatus send(sd_bus* bus, sd_bus_message* message, MessagePtr* reply = nullptr) {
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call(bus, message, kCallTimeoutUsec, error.get(), &raw);
  MessagePtr owned(raw);
  if (r < 0) return statusOf(r, &error);
  if (reply != nullptr) *reply = std::move(owned);
  return {};
}

// org.freedesktop.DBus.Properties.Get(interface, name), the variant entered
// and checked to hold `type`. The reply is left positioned on the value.
BusStatus getProperty(sd_bus* bus, const char* path, const char* interface, const char* name,
                      const char* type, MessagePtr* reply) {
  MessagePtr message;
  int r = newCall(bus, path, kPropertiesInterface, "Get", &message);
  if (r < 0) return statusOf(r);
  r = sd_bus_message_append(message.get(), "ss", interface, name);
  if (r < 0) return statusOf(r);
  BusStatus status = send(bus, message.get(), reply);
  if (!status.ok()) return status;
  r = sd_bus_message_enter_container(reply->get(), SD_BUS_TYPE_VARIANT, type);
  // Zero means there was nothing to enter, which is no errno; it becomes -EBADMSG so that the
  // caller sees a failure.
  if (r <= 0) return statusOf(r < 0 ? r : -EBADMSG);
  return {};
}

std::optional<std::string> stringProperty(sd_bus* bus, const char* path, const char* interface,
                                          const char* name) {
  MessagePtr reply;
  if (!getProperty(bus, path, interface, name, "s", &reply).ok()) return std::nullopt;
  const char* value = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &value) <= 0 || value == nullptr) return std::nullopt;
  // The pointer leads into the reply message, which is released on return, hence the copy.
  return std::string(value);
}

BusStatus u64Property(sd_bus* bus, const char* path, const char* interface, const char* name,
                      uint64_t* value) {
  MessagePtr reply;
  BusStatus status = getProperty(bus, path, interface, name, "t", &reply);
  if (!status.ok()) return status;
  const int r = sd_bus_message_read(reply.get(), "t", value);
  if (r <= 0) return statusOf(r < 0 ? r : -EBADMSG);
  return {};
}

// One (sv) entry of an a(sv) property list.
int appendU64(sd_bus_message* m, const char* name, uint64_t value) {
  // After the name, the variant takes its own signature "t" and then the value, which must be
  // passed as 64 bits because varargs are not converted to fit the signature.
  return sd_bus_message_append(m, "(sv)", name, "t", value);
}
int appendString(sd_bus_message* m, const char* name, const std::string& value) {
  return sd_bus_message_append(m, "(sv)", name, "s", value.c_str());
}
// Both properties are sent even at their defaults, so a default UnitCpu lifts an existing quota
// and resets the weight. The a(sv) array must already be open in `m`.
int appendCpu(sd_bus_message* m, const UnitCpu& cpu) {
  const int r = appendU64(m, "CPUQuotaPerSecUSec", cpu.quotaPerSecUSec);
  if (r < 0) return r;
  return appendU64(m, "CPUWeight", cpu.weight);
}

// pid 0 means "the caller" to systemd: never let a bad value move us.
BusStatus invalidPid() {
  BusStatus status;
  status.error = -EINVAL;
  status.message = "no such process id";
  return status;
}

}  // namespace

struct SystemdUserManager::Bus {
  BusPtr bus;
};

SystemdUserManager::SystemdUserManager(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
SystemdUserManager::~SystemdUserManager() = default;

std::unique_ptr<SystemdUserManager> SystemdUserManager::connect(
    const std::optional<std::string>& address) {
  sd_bus* raw = nullptr;
  BusPtr bus;
  if (address) {
    if (sd_bus_new(&raw) < 0) return nullptr;
    bus.reset(raw);
    // Address and client role have to be set before the connection starts, so sd_bus_start comes
    // last. The client role makes sd-bus send the Hello that a message bus expects first.
    if (sd_bus_set_address(bus.get(), address->c_str()) < 0 ||
        sd_bus_set_bus_client(bus.get(), 1) < 0 ||
        sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0 ||
        sd_bus_start(bus.get()) < 0) {
      return nullptr;
    }
  } else {
    if (sd_bus_open_user(&raw) < 0) return nullptr;
    bus.reset(raw);
    if (sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0) return nullptr;
  }
  // Starting a connection does not wait for the handshake. A bus that does not answer within the
  // limit gives no object at all.
  if (waitUntilReady(bus.get(), kCallTimeoutUsec) < 0) return nullptr;
  auto owned = std::make_unique<Bus>();
  owned->bus = std::move(bus);
  return std::unique_ptr<SystemdUserManager>(new SystemdUserManager(std::move(owned)));
}

std::optional<std::string> SystemdUserManager::version() {
  std::lock_guard lock(mu_);
  return stringProperty(bus_->bus.get(), kManagerPath, kManagerInterface, "Version");
}

std::optional<std::string> SystemdUserManager::controlGroup() {
  std::lock_guard lock(mu_);
  return stringProperty(bus_->bus.get(), kManagerPath, kManagerInterface, "ControlGroup");
}

std::optional<UnitCpu> SystemdUserManager::unitCpu(const std::string& unit, BusStatus* status) {
  BusStatus ignored;
  BusStatus& out = status != nullptr ? *status : ignored;
  const auto interface = cgroupInterface(unit);
  if (!interface) {
    out = BusStatus{-EINVAL, "", "a " + unit + " has no CPU properties"};
    return std::nullopt;
  }

  std::lock_guard lock(mu_);
  sd_bus* bus = bus_->bus.get();
  MessagePtr message;
  // The properties live on the unit's own object, so its path has to be asked for first. GetUnit
  // finds units that systemd has loaded; for others the status carries the manager's error.
  int r = newCall(bus, kManagerPath, kManagerInterface, "GetUnit", &message);
  if (r >= 0) r = sd_bus_message_append(message.get(), "s", unit.c_str());
  if (r < 0) {
    out = statusOf(r);
    return std::nullopt;
  }
  MessagePtr reply;
  out = send(bus, message.get(), &reply);
  if (!out.ok()) return std::nullopt;
  const char* path = nullptr;
  r = sd_bus_message_read(reply.get(), "o", &path);
  if (r <= 0 || path == nullptr) {
    out = statusOf(r < 0 ? r : -EBADMSG);
    return std::nullopt;
  }
  const std::string unitPath = path;

  // Two separate reads; if either fails the result is nothing rather than a half-filled UnitCpu,
  // whose untouched field would pass for kSystemdUnset.
  UnitCpu cpu;
  out = u64Property(bus, unitPath.c_str(), interface->c_str(), "CPUQuotaPerSecUSec",
                    &cpu.quotaPerSecUSec);
  if (!out.ok()) return std::nullopt;
  out = u64Property(bus, unitPath.c_str(), interface->c_str(), "CPUWeight", &cpu.weight);
  if (!out.ok()) return std::nullopt;
  return cpu;
}

BusStatus SystemdUserManager::setUnitCpu(const std::string& unit, const UnitCpu& cpu) {
  std::lock_guard lock(mu_);
  sd_bus* bus = bus_->bus.get();
  MessagePtr message;
  // Each step runs only while r is not negative, so a failed newCall, which leaves `message`
  // empty, skips the appends, and the first error is the one returned.
  int r = newCall(bus, kManagerPath, kManagerInterface, "SetUnitProperties", &message);
  if (r >= 0) r = sd_bus_message_append(message.get(), "sb", unit.c_str(), 1);
  if (r >= 0) r = sd_bus_message_open_container(message.get(), SD_BUS_TYPE_ARRAY, "(sv)");
  if (r >= 0) r = appendCpu(message.get(), cpu);
  if (r >= 0) r = sd_bus_message_close_container(message.get());
  if (r < 0) return statusOf(r);
  return send(bus, message.get());
}

BusStatus SystemdUserManager::setUnitQuota(const std::string& unit, uint64_t quotaPerSecUSec) {
  std::lock_guard lock(mu_);
  sd_bus* bus = bus_->bus.get();
  MessagePtr message;
  int r = newCall(bus, kManagerPath, kManagerInterface, "SetUnitProperties", &message);
  if (r >= 0) r = sd_bus_message_append(message.get(), "sb", unit.c_str(), 1);
  if (r >= 0) r = sd_bus_message_open_container(message.get(), SD_BUS_TYPE_ARRAY, "(sv)");
  // The value is CPU time in microseconds per second of wall time: half a CPU is 500000. With
  // CPUWeight left out of the list, systemd keeps the weight it has.
  if (r >= 0) r = appendU64(message.get(), "CPUQuotaPerSecUSec", quotaPerSecUSec);
  if (r >= 0) r = sd_bus_message_close_container(message.get());
  if (r < 0) return statusOf(r);
  return send(bus, message.get());
}

BusStatus SystemdUserManager::startScope(const std::string& name,
                                         const std::optional<std::string>& slice, int32_t pid,
                                         const UnitCpu& cpu) {
  if (pid <= 0) return invalidPid();
  std::lock_guard lock(mu_);
  sd_bus* bus = bus_->bus.get();
  MessagePtr message;
  sd_bus_message* m = nullptr;
  int r = newCall(bus, kManagerPath, kManagerInterface, "StartTransientUnit", &message);
  if (r >= 0) {
    m = message.get();
    // Mode "fail" makes systemd refuse the job if it conflicts with one already queued, instead of
    // replacing that one.
    r = sd_bus_message_append(m, "ss", name.c_str(), "fail");
  }
  if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sv)");
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "PIDs", "au", 1, static_cast<uint32_t>(pid));
  if (r >= 0 && slice) r = appendString(m, "Slice", *slice);
  if (r >= 0) {
    r = appendString(m, "Description",
                     "WattWarden background budget for pid " + std::to_string(pid));
  }
  if (r >= 0) r = appendCpu(m, cpu);
  if (r >= 0) r = sd_bus_message_close_container(m);
  // No auxiliary units.
  if (r >= 0) r = sd_bus_message_append(m, "a(sa(sv))", 0);
  if (r < 0) return statusOf(r);
  // A good status means that systemd accepted the job; the job path in the reply is not read and
  // its completion is not awaited.
  return send(bus, m);
}

BusStatus SystemdUserManager::attach(const std::string& unit, int32_t pid) {
  if (pid <= 0) return invalidPid();
  std::lock_guard lock(mu_);
  sd_bus* bus = bus_->bus.get();
  MessagePtr message;
  int r = newCall(bus, kManagerPath, kManagerInterface, "AttachProcessesToUnit", &message);
  if (r >= 0) {
    // The empty string selects the unit's own cgroup rather than one below it; the array that
    // follows has a count of 1 and the pid.
    r = sd_bus_message_append(message.get(), "ssau", unit.c_str(), "", 1,
                              static_cast<uint32_t>(pid));
  }
  if (r < 0) return statusOf(r);
  return send(bus, message.get());
}

}  // namespace ww::lnx
