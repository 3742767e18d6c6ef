// A stand-in for the user's systemd manager on a private bus (see
// private_bus.h): it owns org.freedesktop.systemd1, answers the few Manager
// methods and properties the CPU budget uses, keeps a table of units with their
// CPU properties, and records every call it gets, decoded.
//
//   ScratchDir dir;
//   PrivateBus bus(dir.path());
//   FakeSystemdConfig config;
//   config.units["app-foo.scope"].pids = {1234};
//   config.vanishing = {"app-bar.scope"};
//   FakeSystemdManager manager(bus.address(), config);
//   ASSERT_TRUE(manager.ready());
//   ... code under test talks to bus.address() ...
//   manager.callsTo("SetUnitProperties")[0].property("CPUWeight")->u64()
//   manager.unit("app-foo.scope")->weight
//
// What it serves, on /org/freedesktop/systemd1:
//   org.freedesktop.systemd1.Manager
//     properties Version (s), ControlGroup (s)
//     GetUnit(s) -> o                 NoSuchUnit for a unit not in the table
//     GetUnitByPID(u) -> o            the unit whose pids hold it, else NoUnitForPID
//     SetUnitProperties(sba(sv))      applies CPUQuotaPerSecUSec and CPUWeight
//     StartTransientUnit(ssa(sv)a(sa(sv))) -> o (a job path)
//                                     adds the unit with its PIDs, Slice and CPU
//                                     properties; UnitExists if it is there already
//     AttachProcessesToUnit(ssau)     moves the pids into the unit when it is
//                                     delegated; InvalidArgs otherwise, as systemd
//   org.freedesktop.DBus.Properties Get(ss) / GetAll(s)
// and on every unit's object (/org/freedesktop/systemd1/unit/<name as
// sd_bus_path_encode escapes it>, e.g. .../unit/app_2dfoo_2escope):
//   org.freedesktop.DBus.Properties Get/GetAll on the interface of the unit's
//   type (org.freedesktop.systemd1.Scope for .scope, .Service for .service,
//   .Slice for .slice): CPUQuotaPerSecUSec (t), CPUWeight (t). Another
//   interface is UnknownInterface, another property UnknownProperty.
//
// Like systemd (src/core/dbus-cgroup.c), SetUnitProperties and
// StartTransientUnit answer org.freedesktop.DBus.Error.InvalidArgs for
// CPUQuotaPerSecUSec or CPUWeight of another type than 't', a quota of 0, or a
// weight outside 1..10000 that is neither 0 (idle) nor UINT64_MAX (unset).
// Other properties are recorded and otherwise ignored. Error names and
// messages are the ones a systemd 252 user manager gives for the same calls.
//
// Header-only; every member is inline.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace ww::testenv {

inline constexpr const char* kNoSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";
inline constexpr const char* kNoUnitForPid = "org.freedesktop.systemd1.NoUnitForPID";
inline constexpr const char* kUnitExists = "org.freedesktop.systemd1.UnitExists";
inline constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// One unit as the stand-in knows it. UINT64_MAX is systemd's "infinity" for the
// quota and "unset" for the weight; weight 0 is "idle".
struct FakeUnit {
  uint64_t quotaPerSecUSec = UINT64_MAX;  // CPUQuotaPerSecUSec
  uint64_t weight = UINT64_MAX;           // CPUWeight
  std::vector<uint32_t> pids;             // found by GetUnitByPID
  std::string slice;                      // StartTransientUnit's Slice
  std::string description;                // StartTransientUnit's Description
  bool transient = false;                 // made by StartTransientUnit
  // Delegate=: systemd moves processes with AttachProcessesToUnit only into a
  // delegated unit, and ordinary application scopes and services are not.
  bool delegated = false;
};

// A unit with these CPU properties and processes.
inline FakeUnit fakeUnit(uint64_t quotaPerSecUSec, uint64_t weight,
                         std::vector<uint32_t> pids = {}) {
  FakeUnit unit;
  unit.quotaPerSecUSec = quotaPerSecUSec;
  unit.weight = weight;
  unit.pids = std::move(pids);
  return unit;
}

// One value carried in a variant, decoded. Types without a case here are
// skipped and kept as std::monostate (their signature is still in `type`).
struct FakeProperty {
  using Value = std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string,
                             std::vector<uint32_t>>;
  std::string name;
  std::string type;  // the variant's signature: "t", "s", "au", "b", …
  Value value;

  // The value when it is of that kind (y q u t as u64; n i x as i64; s o g as text).
  std::optional<uint64_t> u64() const { return get<uint64_t>(); }
  std::optional<int64_t> i64() const { return get<int64_t>(); }
  std::optional<std::string> text() const { return get<std::string>(); }
  std::optional<bool> flag() const { return get<bool>(); }
  std::optional<std::vector<uint32_t>> u32s() const { return get<std::vector<uint32_t>>(); }

 private:
  template <typename T>
  std::optional<T> get() const {
    if (const T* v = std::get_if<T>(&value)) return *v;
    return std::nullopt;
  }
};

// One call as it arrived. Fields a method does not carry stay empty.
struct FakeCall {
  std::string path, interface, member, signature;
  std::string unit;                     // the unit named by the call, or whose object was asked
  std::optional<bool> runtime;          // SetUnitProperties
  std::string mode;                     // StartTransientUnit
  std::string subcgroup;                // AttachProcessesToUnit
  std::vector<uint32_t> pids;           // AttachProcessesToUnit, GetUnitByPID
  std::vector<FakeProperty> properties; // SetUnitProperties, StartTransientUnit
  std::vector<std::string> aux;         // StartTransientUnit: names of the auxiliary units
  std::string propertyInterface;        // Properties.Get / GetAll
  std::string propertyName;             // Properties.Get
  std::string answeredError;            // the D-Bus error sent back, empty after a return

  const FakeProperty* property(const std::string& name) const {
    for (const auto& p : properties) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
};

// A pid moved by AttachProcessesToUnit.
struct FakeMove {
  uint32_t pid = 0;
  std::string from;  // the unit that held it, empty when none did
  std::string to;
  std::string subcgroup;
};

struct FakeSystemdConfig {
  // Manager.Version. Debian 12 ships "252.36-1~deb12u1"-like strings; CPUWeight
  // idle needs 252, so "247.3" stands for a manager without it.
  std::string version = "252.36-1~deb12u1";
  // Manager.ControlGroup: where the manager's own cgroup tree starts.
  std::string controlGroup = "/user.slice/user-1000.slice/user@1000.service";
  // The units the manager knows at start, by name ("app-foo.scope", …).
  std::map<std::string, FakeUnit> units;
  // When set, calls are answered with this D-Bus error name (e.g.
  // kAccessDenied): every call, or only those whose member is in refuseOnly
  // ("SetUnitProperties", "Get", …). Refused calls change nothing.
  std::optional<std::string> refuseWith;
  std::set<std::string> refuseOnly;
  // Units that went away after they were looked up: GetUnit and property reads
  // still find them (they must be in `units`), but SetUnitProperties and
  // AttachProcessesToUnit answer NoSuchUnit.
  std::set<std::string> vanishing;
};

class FakeSystemdManager {
 public:
  static constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
  static constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";
  static constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
  static constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

  FakeSystemdManager(std::string address, FakeSystemdConfig config)
      : address_(std::move(address)), config_(std::move(config)) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    ready_ = started.get();
  }
  FakeSystemdManager(const FakeSystemdManager&) = delete;
  FakeSystemdManager& operator=(const FakeSystemdManager&) = delete;
  ~FakeSystemdManager() {
    stop_ = true;
    thread_.join();
  }

  // Whether it owns org.freedesktop.systemd1 on the bus.
  bool ready() const { return ready_; }

  std::vector<FakeCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<FakeCall> callsTo(const std::string& member) {
    std::lock_guard lock(mu_);
    std::vector<FakeCall> out;
    for (const auto& c : calls_) {
      if (c.member == member) out.push_back(c);
    }
    return out;
  }
  void clearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  std::vector<FakeMove> moves() {
    std::lock_guard lock(mu_);
    return moves_;
  }
  std::optional<FakeUnit> unit(const std::string& name) {
    std::lock_guard lock(mu_);
    const auto it = config_.units.find(name);
    if (it == config_.units.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, FakeUnit> units() {
    std::lock_guard lock(mu_);
    return config_.units;
  }

  // Changes while running, for tests of what happens when the manager does.
  void setUnit(const std::string& name, const FakeUnit& unit) {
    std::lock_guard lock(mu_);
    config_.units[name] = unit;
  }
  void removeUnit(const std::string& name) {
    std::lock_guard lock(mu_);
    config_.units.erase(name);
  }
  void refuse(std::optional<std::string> errorName, std::set<std::string> only = {}) {
    std::lock_guard lock(mu_);
    config_.refuseWith = std::move(errorName);
    config_.refuseOnly = std::move(only);
  }
  void vanish(const std::string& name) {
    std::lock_guard lock(mu_);
    config_.vanishing.insert(name);
  }

  // The object path systemd gives a unit.
  static std::string unitPath(const std::string& name) {
    char* path = nullptr;
    if (sd_bus_path_encode(kUnitPrefix, name.c_str(), &path) < 0 || path == nullptr) return {};
    std::string out = path;
    ::free(path);
    return out;
  }

 private:
  // The outcome of one call: a D-Bus error, or a reply to fill.
  struct Error {
    std::string name, message;
  };
  using Filler = std::function<int(sd_bus_message*)>;

  static std::string str(const char* s) { return s != nullptr ? s : ""; }

  static std::optional<std::string> typeInterface(const std::string& unit) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".scope", "org.freedesktop.systemd1.Scope"},
        {".service", "org.freedesktop.systemd1.Service"},
        {".slice", "org.freedesktop.systemd1.Slice"},
    };
    for (const auto& [suffix, interface] : kTypes) {
      const std::string s = suffix;
      if (unit.size() > s.size() && unit.compare(unit.size() - s.size(), s.size(), s) == 0) {
        return std::string(interface);
      }
    }
    return std::nullopt;
  }

  // Reads the variant the message is positioned on.
  static int readVariant(sd_bus_message* m, FakeProperty* p) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0 || type != SD_BUS_TYPE_VARIANT || contents == nullptr) return r < 0 ? r : -EBADMSG;
    p->type = contents;
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
    if (r < 0) return r;
    const std::string sig = contents;
    if (sig == "t") {
      uint64_t v = 0;
      r = sd_bus_message_read(m, "t", &v);
      p->value = v;
    } else if (sig == "u") {
      uint32_t v = 0;
      r = sd_bus_message_read(m, "u", &v);
      p->value = uint64_t{v};
    } else if (sig == "q") {
      uint16_t v = 0;
      r = sd_bus_message_read(m, "q", &v);
      p->value = uint64_t{v};
    } else if (sig == "y") {
      uint8_t v = 0;
      r = sd_bus_message_read(m, "y", &v);
      p->value = uint64_t{v};
    } else if (sig == "x") {
      int64_t v = 0;
      r = sd_bus_message_read(m, "x", &v);
      p->value = v;
    } else if (sig == "i") {
      int32_t v = 0;
      r = sd_bus_message_read(m, "i", &v);
      p->value = int64_t{v};
    } else if (sig == "n") {
      int16_t v = 0;
      r = sd_bus_message_read(m, "n", &v);
      p->value = int64_t{v};
    } else if (sig == "d") {
      double v = 0;
      r = sd_bus_message_read(m, "d", &v);
      p->value = v;
    } else if (sig == "b") {
      int v = 0;
      r = sd_bus_message_read(m, "b", &v);
      p->value = v != 0;
    } else if (sig == "s" || sig == "o" || sig == "g") {
      const char* v = nullptr;
      r = sd_bus_message_read_basic(m, sig[0], &v);
      p->value = str(v);
    } else if (sig == "au") {
      const void* data = nullptr;
      size_t size = 0;
      r = sd_bus_message_read_array(m, 'u', &data, &size);
      std::vector<uint32_t> v(size / sizeof(uint32_t));
      if (r >= 0 && size > 0) std::memcpy(v.data(), data, v.size() * sizeof(uint32_t));
      p->value = std::move(v);
    } else {
      r = sd_bus_message_skip(m, contents);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
  }

  // An a(sv) list, read into `out`.
  static int readProperties(sd_bus_message* m, std::vector<FakeProperty>* out) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sv)");
    if (r < 0) return r;
    for (;;) {
      r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sv");
      if (r < 0) return r;
      if (r == 0) break;
      FakeProperty p;
      const char* name = nullptr;
      r = sd_bus_message_read(m, "s", &name);
      if (r < 0) return r;
      p.name = str(name);
      r = readVariant(m, &p);
      if (r < 0) return r;
      r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
      out->push_back(std::move(p));
    }
    return sd_bus_message_exit_container(m);
  }

  // An a(sa(sv)) list: keeps the names, skips the properties.
  static int readAux(sd_bus_message* m, std::vector<std::string>* names) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sa(sv))");
    if (r < 0) return r;
    for (;;) {
      r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sa(sv)");
      if (r < 0) return r;
      if (r == 0) break;
      const char* name = nullptr;
      r = sd_bus_message_read(m, "s", &name);
      if (r < 0) return r;
      names->push_back(str(name));
      r = sd_bus_message_skip(m, "a(sv)");
      if (r < 0) return r;
      r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
    }
    return sd_bus_message_exit_container(m);
  }

  // systemd's checks of the two CPU properties; an error message when refused.
  static std::optional<std::string> checkCpu(const FakeProperty& p) {
    if (p.name != "CPUQuotaPerSecUSec" && p.name != "CPUWeight") return std::nullopt;
    if (p.type != "t") return "Value of " + p.name + " has type " + p.type + ", not t";
    const uint64_t v = *p.u64();
    if (p.name == "CPUQuotaPerSecUSec" && v == 0) return "CPUQuotaPerSecUSec= value out of range";
    if (p.name == "CPUWeight" && !(v == UINT64_MAX || v == 0 || (v >= 1 && v <= 10000))) {
      return "Value specified in CPUWeight is out of range";
    }
    return std::nullopt;
  }
  static void applyCpu(const std::vector<FakeProperty>& props, FakeUnit* unit) {
    for (const auto& p : props) {
      if (p.name == "CPUQuotaPerSecUSec" && p.u64()) unit->quotaPerSecUSec = *p.u64();
      if (p.name == "CPUWeight" && p.u64()) unit->weight = *p.u64();
    }
  }

  bool refused(const std::string& member) const {
    return config_.refuseWith &&
           (config_.refuseOnly.empty() || config_.refuseOnly.count(member) > 0);
  }

  // Decodes the call into `call` and decides the answer (under mu_).
  std::variant<Error, Filler> answer(sd_bus_message* m, FakeCall& call) {
    const bool onManager = call.path == kManagerPath;
    if (!onManager) {
      char* unit = nullptr;
      if (sd_bus_path_decode(call.path.c_str(), kUnitPrefix, &unit) > 0 && unit != nullptr) {
        call.unit = unit;
      }
      ::free(unit);
    }

    // Decode first so that even a refused call is on record.
    int r = 0;
    if (call.interface == kPropertiesInterface && call.member == "Get" && call.signature == "ss") {
      const char* interface = nullptr;
      const char* name = nullptr;
      r = sd_bus_message_read(m, "ss", &interface, &name);
      call.propertyInterface = str(interface);
      call.propertyName = str(name);
    } else if (call.interface == kPropertiesInterface && call.member == "GetAll" &&
               call.signature == "s") {
      const char* interface = nullptr;
      r = sd_bus_message_read(m, "s", &interface);
      call.propertyInterface = str(interface);
    } else if (onManager && call.interface == kManagerInterface) {
      const char* name = nullptr;
      if (call.member == "GetUnit" && call.signature == "s") {
        r = sd_bus_message_read(m, "s", &name);
        call.unit = str(name);
      } else if (call.member == "GetUnitByPID" && call.signature == "u") {
        uint32_t pid = 0;
        r = sd_bus_message_read(m, "u", &pid);
        call.pids = {pid};
      } else if (call.member == "SetUnitProperties" && call.signature == "sba(sv)") {
        int runtime = 0;
        r = sd_bus_message_read(m, "sb", &name, &runtime);
        call.unit = str(name);
        call.runtime = runtime != 0;
        if (r >= 0) r = readProperties(m, &call.properties);
      } else if (call.member == "StartTransientUnit" && call.signature == "ssa(sv)a(sa(sv))") {
        const char* mode = nullptr;
        r = sd_bus_message_read(m, "ss", &name, &mode);
        call.unit = str(name);
        call.mode = str(mode);
        if (r >= 0) r = readProperties(m, &call.properties);
        if (r >= 0) r = readAux(m, &call.aux);
      } else if (call.member == "AttachProcessesToUnit" && call.signature == "ssau") {
        const char* sub = nullptr;
        r = sd_bus_message_read(m, "ss", &name, &sub);
        call.unit = str(name);
        call.subcgroup = str(sub);
        const void* data = nullptr;
        size_t size = 0;
        if (r >= 0) r = sd_bus_message_read_array(m, 'u', &data, &size);
        if (r >= 0 && size > 0) {
          call.pids.resize(size / sizeof(uint32_t));
          std::memcpy(call.pids.data(), data, call.pids.size() * sizeof(uint32_t));
        }
      } else {
        return Error{"org.freedesktop.DBus.Error.UnknownMethod",
                     "Unknown method " + call.member + " or signature " + call.signature + "."};
      }
    } else {
      return Error{"org.freedesktop.DBus.Error.UnknownMethod",
                   "Unknown method " + call.member + " on " + call.interface + "."};
    }
    if (r < 0) return Error{kInvalidArgs, "Could not read the arguments."};

    if (refused(call.member)) return Error{*config_.refuseWith, "Refused by the stand-in."};

    if (call.interface == kPropertiesInterface) return answerProperties(call);

    auto& units = config_.units;
    const auto found = units.find(call.unit);
    if (call.member == "GetUnit") {
      if (found == units.end()) return Error{kNoSuchUnit, "Unit " + call.unit + " not loaded."};
      return objectPath(unitPath(call.unit));
    }
    if (call.member == "GetUnitByPID") {
      for (const auto& [name, unit] : units) {
        for (const uint32_t pid : unit.pids) {
          if (pid == call.pids[0]) return objectPath(unitPath(name));
        }
      }
      return Error{kNoUnitForPid,
                   "PID " + std::to_string(call.pids[0]) + " does not belong to any loaded unit."};
    }
    if (call.member == "SetUnitProperties") {
      if (found == units.end() || config_.vanishing.count(call.unit) > 0) {
        return Error{kNoSuchUnit, "Unit " + call.unit + " not found."};
      }
      for (const auto& p : call.properties) {
        if (auto bad = checkCpu(p)) return Error{kInvalidArgs, *bad};
      }
      applyCpu(call.properties, &found->second);
      return Filler{};
    }
    if (call.member == "StartTransientUnit") {
      if (found != units.end()) {
        return Error{kUnitExists,
                     "Unit " + call.unit + " was already loaded or has a fragment file."};
      }
      if (!typeInterface(call.unit)) {
        return Error{kInvalidArgs, "Unit type of " + call.unit + " does not support transient units."};
      }
      FakeUnit unit;
      unit.transient = true;
      for (const auto& p : call.properties) {
        if (auto bad = checkCpu(p)) return Error{kInvalidArgs, *bad};
        if (p.name == "PIDs" && p.u32s()) unit.pids = *p.u32s();
        if (p.name == "Slice" && p.text()) unit.slice = *p.text();
        if (p.name == "Description" && p.text()) unit.description = *p.text();
        if (p.name == "Delegate" && p.flag()) unit.delegated = *p.flag();
      }
      applyCpu(call.properties, &unit);
      for (const uint32_t pid : unit.pids) takePid(pid);
      units[call.unit] = unit;
      return objectPath(std::string(kManagerPath) + "/job/" + std::to_string(++jobs_));
    }
    if (call.member == "AttachProcessesToUnit") {
      if (found == units.end() || config_.vanishing.count(call.unit) > 0) {
        return Error{kNoSuchUnit, "Unit " + call.unit + " not loaded."};
      }
      if (!found->second.delegated) {
        return Error{kInvalidArgs, "Process migration not available on non-delegated units."};
      }
      for (const uint32_t pid : call.pids) {
        moves_.push_back({pid, takePid(pid), call.unit, call.subcgroup});
        found->second.pids.push_back(pid);
      }
      return Filler{};
    }
    return Error{"org.freedesktop.DBus.Error.UnknownMethod", "Unknown method."};
  }

  std::variant<Error, Filler> answerProperties(const FakeCall& call) {
    const bool onManager = call.path == kManagerPath;
    const FakeUnit* unit = nullptr;
    if (!onManager) {
      const auto it = config_.units.find(call.unit);
      if (it == config_.units.end()) {
        return Error{"org.freedesktop.DBus.Error.UnknownObject",
                     "Unknown object '" + call.path + "'."};
      }
      unit = &it->second;
      if (call.propertyInterface != typeInterface(call.unit)) {
        return Error{"org.freedesktop.DBus.Error.UnknownInterface",
                     "Unknown interface '" + call.propertyInterface + "'."};
      }
    } else if (call.propertyInterface != kManagerInterface) {
      return Error{"org.freedesktop.DBus.Error.UnknownInterface",
                   "Unknown interface '" + call.propertyInterface + "'."};
    }
    if (call.member == "Get") {
      const std::string& name = call.propertyName;
      // The value as it is now, copied into the reply's filler.
      if (onManager && (name == "Version" || name == "ControlGroup")) {
        const std::string value = name == "Version" ? config_.version : config_.controlGroup;
        return Filler{[value](sd_bus_message* reply) {
          return sd_bus_message_append(reply, "v", "s", value.c_str());
        }};
      }
      if (!onManager && (name == "CPUQuotaPerSecUSec" || name == "CPUWeight")) {
        const uint64_t value = name == "CPUWeight" ? unit->weight : unit->quotaPerSecUSec;
        return Filler{[value](sd_bus_message* reply) {
          return sd_bus_message_append(reply, "v", "t", value);
        }};
      }
      return Error{"org.freedesktop.DBus.Error.UnknownProperty",
                   "Unknown property '" + name + "'."};
    }
    // GetAll
    const FakeUnit snapshot = unit != nullptr ? *unit : FakeUnit{};
    const std::string version = config_.version;
    const std::string controlGroup = config_.controlGroup;
    return Filler{[=](sd_bus_message* reply) {
      int rr = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
      if (onManager) {
        if (rr >= 0) rr = sd_bus_message_append(reply, "{sv}", "Version", "s", version.c_str());
        if (rr >= 0) {
          rr = sd_bus_message_append(reply, "{sv}", "ControlGroup", "s", controlGroup.c_str());
        }
      } else {
        if (rr >= 0) {
          rr = sd_bus_message_append(reply, "{sv}", "CPUQuotaPerSecUSec", "t", snapshot.quotaPerSecUSec);
        }
        if (rr >= 0) rr = sd_bus_message_append(reply, "{sv}", "CPUWeight", "t", snapshot.weight);
      }
      if (rr >= 0) rr = sd_bus_message_close_container(reply);
      return rr;
    }};
  }

  static Filler objectPath(std::string path) {
    return [path](sd_bus_message* reply) { return sd_bus_message_append(reply, "o", path.c_str()); };
  }

  // Takes a pid out of whichever unit holds it; that unit's name, or "".
  std::string takePid(uint32_t pid) {
    for (auto& [name, unit] : config_.units) {
      for (auto it = unit.pids.begin(); it != unit.pids.end(); ++it) {
        if (*it == pid) {
          unit.pids.erase(it);
          return name;
        }
      }
    }
    return {};
  }

  static int onMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<FakeSystemdManager*>(self)->handle(m);
  }

  int handle(sd_bus_message* m) {
    uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    FakeCall call;
    call.path = str(sd_bus_message_get_path(m));
    call.interface = str(sd_bus_message_get_interface(m));
    call.member = str(sd_bus_message_get_member(m));
    call.signature = str(sd_bus_message_get_signature(m, 1));
    std::variant<Error, Filler> outcome;
    {
      std::lock_guard lock(mu_);
      outcome = answer(m, call);
      if (const auto* error = std::get_if<Error>(&outcome)) call.answeredError = error->name;
      calls_.push_back(call);
    }
    if (const auto* error = std::get_if<Error>(&outcome)) {
      sd_bus_reply_method_errorf(m, error->name.c_str(), "%s", error->message.c_str());
      return 1;
    }
    const Filler& fill = std::get<Filler>(outcome);
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return 1;
    if (!fill || fill(reply) >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }

  void serve(std::promise<bool>& ready) {
    sd_bus* bus = nullptr;
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
              sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) >= 0 &&
              sd_bus_add_object(bus, nullptr, kManagerPath, &onMessage, this) >= 0 &&
              sd_bus_add_fallback(bus, nullptr, kUnitPrefix, &onMessage, this) >= 0;
    ready.set_value(ok);
    while (ok && !stop_) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      if (r == 0) sd_bus_wait(bus, 50'000);
    }
    sd_bus_flush_close_unref(bus);
  }

  std::string address_;
  std::atomic<bool> stop_{false};
  bool ready_ = false;
  std::mutex mu_;
  FakeSystemdConfig config_;
  std::vector<FakeCall> calls_;
  std::vector<FakeMove> moves_;
  uint64_t jobs_ = 0;
  std::thread thread_;
};

}  // namespace ww::testenv
