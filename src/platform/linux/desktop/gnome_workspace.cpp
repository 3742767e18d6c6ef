#include "platform/linux/desktop/gnome_workspace.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/desktop/app_dirs.h"
#include "platform/linux/base/sd_bus_handles.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

constexpr Duration kReconnectSpacing = 1s;
// How long a missing extension is taken as missing before asking again, so
// that enabling it later starts working.
constexpr Duration kMissingRecheck = 3s;
// After a failed call that says nothing about the extension (a timeout).
constexpr Duration kRetrySpacing = 1s;
// The shell answers from its main loop; a busy frame must not hold up a tick long.
constexpr uint64_t kCallTimeoutUsec = 1'000'000;
// More windows than any session has; bounds the work a strange reply causes.
constexpr size_t kMaxWindows = 4096;
// Messages handled in one go before the call returns regardless.
constexpr int kMaxMessagesPerCall = 10'000;

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kObjectPath = "/org/wattwarden/WattWarden/Windows";
constexpr const char* kInterface = "org.wattwarden.WattWarden.Windows1";
constexpr const char* kReplySignature = "(isss)a(isss)";

constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.gnome.Shell'";
// The bus delivers it only while the sender owns org.gnome.Shell.
constexpr const char* kChangedMatch =
    "type='signal',sender='org.gnome.Shell',path='/org/wattwarden/WattWarden/Windows',"
    "interface='org.wattwarden.WattWarden.Windows1',member='Changed'";

std::string_view withoutSuffix(std::string_view s, std::string_view suffix) {
  if (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) {
    s.remove_suffix(suffix.size());
  }
  return s;
}

std::string_view orEmpty(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

bool isMissingObjectError(std::string_view name) {
  return name == "org.freedesktop.DBus.Error.UnknownMethod" ||
         name == "org.freedesktop.DBus.Error.UnknownObject" ||
         name == "org.freedesktop.DBus.Error.UnknownInterface";
}

// One (isss) entry, read from where the message stands.
int readWindow(sd_bus_message* m, WindowOwner* out) {
  int32_t pid = 0;
  const char* appId = nullptr;
  const char* wmClass = nullptr;
  const char* wmInstance = nullptr;
  const int r = sd_bus_message_read(m, "(isss)", &pid, &appId, &wmClass, &wmInstance);
  if (r > 0) *out = gnomeWindowOwner(pid, orEmpty(appId), orEmpty(wmClass), orEmpty(wmInstance));
  return r;
}

}  // namespace

std::string gnomeExtensionUuid(std::string_view shellVersion) {
  int major = 0;
  size_t digits = 0;
  for (const char c : shellVersion) {
    if (c < '0' || c > '9' || digits >= 4) break;
    major = major * 10 + (c - '0');
    ++digits;
  }
  if (digits > 0 && major < 45) return "wattwarden-legacy@wattwarden.org";
  return "wattwarden@wattwarden.org";
}

WindowOwner gnomeWindowOwner(int64_t pid, std::string_view appId, std::string_view wmClass,
                             std::string_view wmInstance) {
  WindowOwner owner;
  owner.pid = validPid(pid);
  const std::string_view id = withoutSuffix(appId, ".desktop");
  if (!id.empty()) {
    owner.appClass = id;
    owner.instance = wmClass;
  } else {
    owner.appClass = wmClass;
    owner.instance = wmInstance;
  }
  return owner;
}

struct GnomeWorkspace::State {
  BusPtr bus;
  std::optional<TimePoint> lastConnect;
  std::optional<std::string> owner;  // org.gnome.Shell's unique name
  bool seenShell = false;
  bool ended = false;
  // The extension: ask again when `dirty`, not before `retryAt`.
  bool dirty = true;
  std::optional<TimePoint> retryAt;
  bool missing = false;
  std::optional<std::string> uuid;  // the fitting extension, read once per shell
  // What it said last.
  std::optional<WindowOwner> focus;
  std::vector<WindowOwner> windows;

  void forgetWindows() {
    focus.reset();
    windows.clear();
  }

  // A new shell or none: nothing of the last one holds.
  void shellChanged(std::optional<std::string> newOwner) {
    owner = std::move(newOwner);
    forgetWindows();
    dirty = true;
    retryAt.reset();
    missing = false;
    uuid.reset();
    if (owner) {
      seenShell = true;
    } else if (seenShell) {
      end();
    }
  }

  void end() {
    ended = true;
    owner.reset();
    missing = false;
    forgetWindows();
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0) return 0;
    if (orEmpty(name) != kShellName) return 0;
    const std::string_view next = orEmpty(newOwner);
    self->shellChanged(next.empty() ? std::nullopt : std::optional<std::string>(next));
    return 0;
  }

  static int onChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    if (self->owner && orEmpty(sd_bus_message_get_sender(m)) == *self->owner) self->dirty = true;
    return 0;
  }
};

GnomeWorkspace::GnomeWorkspace(Clock& clock, const std::string& procRoot,
                               std::vector<std::string> applicationDirs, std::string locale)
    : clock_(clock),
      apps_(clock, procRoot, std::move(applicationDirs), std::move(locale)),
      state_(std::make_unique<State>()) {}

GnomeWorkspace::~GnomeWorkspace() = default;

bool GnomeWorkspace::connect() {
  State& s = *state_;
  const TimePoint now = clock_.now();
  if (s.lastConnect && now - *s.lastConnect < kReconnectSpacing) return false;
  s.lastConnect = now;
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return false;
  BusPtr bus(raw);
  // Both matches are in place before the owner is asked, so no change is missed.
  if (sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0 ||
      sd_bus_add_match(bus.get(), nullptr, kOwnerMatch, &State::onOwnerChanged, &s) < 0 ||
      sd_bus_add_match(bus.get(), nullptr, kChangedMatch, &State::onChanged, &s) < 0) {
    return false;
  }
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetNameOwner", error.get(), &reply,
                                   "s", kShellName);
  MessagePtr owned(reply);
  std::optional<std::string> owner;
  if (r >= 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(owned.get(), "s", &name) > 0 && name != nullptr && *name != '\0') {
      owner = name;
    }
  } else if (!sd_bus_error_has_name(error.get(), "org.freedesktop.DBus.Error.NameHasNoOwner")) {
    return false;
  }
  s.bus = std::move(bus);
  s.shellChanged(std::move(owner));
  return true;
}

void GnomeWorkspace::update() {
  State& s = *state_;
  if (s.ended) return;
  if (!s.bus && !connect()) return;
  for (int i = 0; i < kMaxMessagesPerCall; ++i) {
    const int r = sd_bus_process(s.bus.get(), nullptr);
    if (r == 0) break;
    if (r < 0) {
      // The session bus went away: with it the shell, if there was one.
      s.bus.reset();
      if (s.seenShell) {
        s.end();
      } else {
        s.shellChanged(std::nullopt);
      }
      return;
    }
    if (s.ended) {
      s.bus.reset();
      return;
    }
  }
  if (s.owner && s.dirty && (!s.retryAt || clock_.now() >= *s.retryAt)) refresh();
}

void GnomeWorkspace::refresh() {
  State& s = *state_;
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(s.bus.get(), s.owner->c_str(), kObjectPath, kInterface,
                                   "GetWindows", error.get(), &raw, "");
  MessagePtr reply(raw);
  const TimePoint now = clock_.now();
  if (r < 0) {
    s.forgetWindows();
    if (isMissingObjectError(orEmpty(error.get()->name))) {
      s.missing = true;
      s.retryAt = now + kMissingRecheck;
      if (!s.uuid) {
        char* version = nullptr;
        BusError ignored;
        sd_bus_get_property_string(s.bus.get(), s.owner->c_str(), "/org/gnome/Shell", kShellName,
                                   "ShellVersion", ignored.get(), &version);
        s.uuid = gnomeExtensionUuid(orEmpty(version));
        std::free(version);
      }
    } else {
      s.retryAt = now + kRetrySpacing;
    }
    return;
  }
  s.missing = false;
  s.forgetWindows();
  if (sd_bus_message_has_signature(reply.get(), kReplySignature) <= 0) {
    // Not the extension this program knows; ask again later.
    s.retryAt = now + kMissingRecheck;
    return;
  }
  WindowOwner focus;
  if (readWindow(reply.get(), &focus) <= 0 ||
      sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(isss)") <= 0) {
    s.retryAt = now + kRetrySpacing;
    return;
  }
  if (focus.pid) s.focus = std::move(focus);
  WindowOwner window;
  while (s.windows.size() < kMaxWindows && readWindow(reply.get(), &window) > 0) {
    s.windows.push_back(std::move(window));
  }
  s.dirty = false;
  s.retryAt.reset();
}

std::optional<RunningApp> GnomeWorkspace::frontmost() {
  update();
  if (!state_->focus) return std::nullopt;
  RunningApp app = apps_.describe(*state_->focus);
  app.policy = kRegular;
  return app;
}

std::vector<RunningApp> GnomeWorkspace::running() {
  update();
  return apps_.describeAll(state_->windows);
}

bool GnomeWorkspace::isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) {
  return insideAppDir(path, running);
}

std::optional<std::string> GnomeWorkspace::notice() {
  update();
  if (!state_->missing) return std::nullopt;
  return "the WattWarden GNOME Shell extension is not enabled, so the front application is "
         "unknown (gnome-extensions enable " +
         state_->uuid.value_or(gnomeExtensionUuid("")) + ")";
}

bool GnomeWorkspace::sessionEnded() {
  update();
  return state_->ended;
}

}  // namespace ww::lnx
