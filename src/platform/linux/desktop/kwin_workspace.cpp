/*
 * Keeps the window state that a script inside KWin pushes over the session bus, and answers
 * questions from that copy. frontmost(), running() and sessionEnded() pump first: a Session is
 * opened if none is up, waiting bus messages are handled, and the callbacks leave either a newer
 * state or a changed status. A newer state replaces the old one whole, and missing pids are then
 * filled in through the X server. The callbacks run only while the session handles messages on the
 * calling thread, so nothing is locked. Once ended_ is set no further connection is tried.
 */
#include "platform/linux/desktop/kwin_workspace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>

#include "platform/linux/desktop/app_dirs.h"
#include "platform/linux/base/private_runtime_dir.h"
#include "platform/linux/base/sd_bus_handles.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

constexpr Duration kReconnectSpacing = 1s;
// X11 windows still without a pid are asked about again at most this often.
constexpr Duration kResolveSpacing = 1s;
// No call to KWin may hold the application up for long.
constexpr uint64_t kCallTimeoutUsec = 5'000'000;
constexpr uint64_t kUnloadTimeoutUsec = 2'000'000;

constexpr const char* kKWinName = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";

// Tells apart the workspaces of one process (tests make several).
std::atomic<unsigned> gInstances{0};

// Takes the low four bits first, so a value of 0x1a gives "a1" followed by fourteen zeros.
// GRND_NONBLOCK makes getrandom fail instead of waiting for entropy; the clock value then only has
// to make the name differ, as writeScriptFile() refuses a name that is taken.
std::string randomHex() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i, value >>= 4) out += kDigits[value & 0xf];
  return out;
}

}  // namespace

// One connection to the session bus with our script loaded into the KWin
// that owned org.kde.KWin when it was made.
class KWinWorkspace::Session {
 public:
  // A session starts at kUp and leaves it once: kGone when the name lost its owner or the bus
  // failed, kReplaced when another connection took the name.
  enum class Status { kUp, kGone, kReplaced };

  // Gives null when any step of init() fails; destroying the half-made object then undoes the
  // steps that were done.
  static std::unique_ptr<Session> open(const std::string& pluginName) {
    auto s = std::unique_ptr<Session>(new Session(pluginName));
    if (!s->init()) return nullptr;
    return s;
  }

  ~Session() {
    // A KWin that went away took the script with it.
    if (loaded_ && status_ == Status::kUp) {
      // Destruction can happen while the application is waiting, so this call gets the shorter
      // limit; its result is not looked at.
      sd_bus_set_method_call_timeout(bus_.get(), kUnloadTimeoutUsec);
      BusError error;
      sd_bus_message* reply = nullptr;
      sd_bus_call_method(bus_.get(), kKWinName, kScriptingPath, kScriptingInterface,
                         "unloadScript", error.get(), &reply, "s", pluginName_.c_str());
      MessagePtr owned(reply);
    }
    // Does nothing when onState() has removed the file already; it matters when KWin never called
    // back.
    removeScriptFile();
    // The slots carry a pointer to this object, so they are dropped while the bus is still there.
    stateSlot_.reset();
    ownerSlot_.reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles every message waiting, without blocking.
  Status pump() {
    // sd_bus_process handles at most one message a call and returns 0 when none is left. The loop
    // also stops as soon as a callback has changed the status.
    while (status_ == Status::kUp) {
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) {
        // The session bus itself went away, and the session with it.
        status_ = Status::kGone;
        break;
      }
      if (r == 0) break;
    }
    return status_;
  }

  // The state the script sent last since the previous take, if any.
  std::optional<KWinState> takeState() {
    std::optional<KWinState> out = std::move(fresh_);
    // A moved-from optional still counts as holding a value; without the reset the next take would
    // return a hollow state.
    fresh_.reset();
    return out;
  }

 private:
  explicit Session(std::string pluginName) : pluginName_(std::move(pluginName)) {}

  // Connects, watches the name, learns its owner, exports the callback object, writes the script,
  // loads it and starts it. The object must exist before the start, because the script reports at
  // once when it runs. A report that arrives during the blocking calls stays queued until pump().
  bool init() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0 || raw == nullptr) return false;
    bus_.reset(raw);
    sd_bus_set_method_call_timeout(bus_.get(), kCallTimeoutUsec);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_.get(), &unique) < 0 || unique == nullptr) return false;

    // Watch the name before asking who holds it, so no change falls between.
    sd_bus_slot* slot = nullptr;
    const std::string rule = std::string(
                                 "type='signal',sender='org.freedesktop.DBus',"
                                 "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                                 "member='NameOwnerChanged',arg0='") +
                             kKWinName + "'";
    if (sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &Session::onOwnerChanged, this) < 0) {
      return false;
    }
    ownerSlot_.reset(slot);
    // onState() and onOwnerChanged() both compare against owner_, so it must be known before
    // either can run.
    if (!readOwner()) return false;

    slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.get(), &slot, kKWinCallbackPath, kKWinCallbackInterface,
                                 kVtable, this) < 0) {
      return false;
    }
    stateSlot_.reset(slot);

    // The script calls back our unique connection name, so this process needs no well-known name
    // on the bus.
    const std::optional<std::string> text = kwinScript(unique, kKWinCallbackPath);
    if (!text || !writeScriptFile(*text)) return false;

    BusError error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_.get(), kKWinName, kScriptingPath, kScriptingInterface,
                               "loadScript", error.get(), &reply, "ss", scriptPath_.c_str(),
                               pluginName_.c_str());
    MessagePtr loadReply(reply);
    int32_t id = -1;
    // A negative id counts as a failed load; loaded_ then stays false and the destructor does not
    // ask for an unload.
    if (r < 0 || sd_bus_message_read(loadReply.get(), "i", &id) < 0 || id < 0) return false;
    // Set before the start call, so that a script which loads but fails to start is still
    // unloaded.
    loaded_ = true;
    // KWin 5.27 numbers scripts by how many are loaded, so the number can be
    // another script's and "/<id>".run may start the wrong one; start runs
    // every loaded script that is not running, ours among them.
    BusError startError;
    // loadReply owns the first reply by now, so the pointer can be used again.
    reply = nullptr;
    r = sd_bus_call_method(bus_.get(), kKWinName, kScriptingPath, kScriptingInterface, "start",
                           startError.get(), &reply, "");
    MessagePtr startReply(reply);
    return r >= 0;
  }

  // Fetches the unique name behind org.kde.KWin. The bus answers with an error when nobody holds
  // the name, which ends init().
  bool readOwner() {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", error.get(), &reply,
                                     "s", kKWinName);
    MessagePtr owned(reply);
    const char* owner = nullptr;
    if (r < 0 || sd_bus_message_read(owned.get(), "s", &owner) < 0 || owner == nullptr) {
      return false;
    }
    // The string belongs to the reply, which is freed on return, so it is copied.
    owner_ = owner;
    return !owner_.empty();
  }

  bool writeScriptFile(const std::string& text) {
    // KWin reads the script back by path, so it goes only where no one else
    // could replace it before KWin does.
    const RuntimeDirectory runtime = sessionRuntimeDirectory();
    if (!runtime.path) {
      reportDirectoryProblemOnce(*runtime.problem, "the KWin script is not loaded, so the "
                                                   "front application is not known");
      return false;
    }
    const std::string& dir = *runtime.path;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::string path = dir + "/wattwarden-kwin-" +
                               std::to_string(::getpid()) + "-" + randomHex() + ".js";
      // O_EXCL makes open fail on a path that exists, a symbolic link included, so the script goes
      // into a file this call made, readable and writable by its owner only.
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd.valid()) {
        // Only a taken name is worth another try, as the next round draws a new one; other errors
        // would come back.
        if (errno == EEXIST) continue;
        return false;
      }
      // Remembered before the write, so that a partly written file is removed too.
      scriptPath_ = path;
      return writeFully(fd.get(), text);
    }
    return false;
  }

  // Clearing the path makes a second call do nothing; both onState() and the destructor call this.
  void removeScriptFile() {
    if (scriptPath_.empty()) return;
    ::unlink(scriptPath_.c_str());
    scriptPath_.clear();
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Session*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || name == nullptr ||
        before == nullptr || after == nullptr) {
      return 0;
    }
    // A change that happened before readOwner() may still be queued. If :1.7 gave way to :1.9 and
    // owner_ is already ":1.9", the signal's old owner ":1.7" does not match and the session stays
    // up.
    if (std::string_view(name) != kKWinName || self->owner_ != before) return 0;
    if (self->status_ == Status::kUp) {
      // An empty new owner means that nobody holds the name now.
      self->status_ = after[0] == '\0' ? Status::kGone : Status::kReplaced;
    }
    return 0;
  }

  static int onState(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Session*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    // The bus daemon fills in the sender as a unique name, the same form as owner_, so calls from
    // other connections are refused.
    if (sender == nullptr || self->owner_ != sender) {
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin reports its windows");
    }
    const char* text = nullptr;
    const int r = sd_bus_message_read(m, "s", &text);
    if (r < 0 || text == nullptr) return busFailure(r);
    // Each call carries the whole state, so a later one may overwrite one not yet taken. Text that
    // cannot be parsed leaves the earlier state in place.
    if (std::optional<KWinState> state = parseKWinState(text)) self->fresh_ = std::move(state);
    // KWin has read the script once it runs.
    self->removeScriptFile();
    return sd_bus_reply_method_return(m, "");
  }

  static const sd_bus_vtable kVtable[];

  std::string pluginName_;
  // Declared before the slots, so it is destroyed after them.
  BusPtr bus_;
  SlotPtr ownerSlot_;
  SlotPtr stateSlot_;
  std::string owner_;
  std::string scriptPath_;
  bool loaded_ = false;
  Status status_ = Status::kUp;
  std::optional<KWinState> fresh_;
};

// The method name and the "s" signature must agree with what the script calls and what onState()
// reads. The unprivileged flag leaves the decision about callers to the sender check there.
const sd_bus_vtable KWinWorkspace::Session::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("State", "s", "", &KWinWorkspace::Session::onState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

KWinWorkspace::KWinWorkspace(Clock& clock, std::optional<std::string> xDisplay,
                             const std::string& procRoot,
                             std::vector<std::string> applicationDirs, std::string locale)
    : clock_(clock),
      xDisplay_(std::move(xDisplay)),
      apps_(clock, procRoot, std::move(applicationDirs), std::move(locale)) {}

KWinWorkspace::~KWinWorkspace() = default;

bool KWinWorkspace::connect() {
  if (ended_) return false;
  if (session_) return true;
  const TimePoint now = clock_.now();
  if (lastAttempt_ && now - *lastAttempt_ < kReconnectSpacing) return false;
  // Noted before the attempt, so failures are spaced too: after a try at 10.0 s, calls before 11.0
  // s return false at once.
  lastAttempt_ = now;
  // The counter moves on with each attempt, so a reconnecting process never loads under a name it
  // used before.
  const std::string name = "wattwarden-" + std::to_string(::getpid()) + "-" +
                           std::to_string(gInstances.fetch_add(1));
  session_ = Session::open(name);
  if (!session_) return false;
  pluginName_ = name;
  connectedOnce_ = true;
  return true;
}

bool KWinWorkspace::pump() {
  if (!connect()) return false;
  switch (session_->pump()) {
    case Session::Status::kUp:
      break;
    case Session::Status::kGone:
      session_.reset();
      // Set only here, and connect() refuses from then on. A failure to connect in the first place
      // does not end the session.
      ended_ = connectedOnce_;
      windows_.clear();
      active_.reset();
      x11Pids_.clear();
      return false;
    case Session::Status::kReplaced:
      // Another KWin took the name over: load the script into it.
      session_.reset();
      windows_.clear();
      active_.reset();
      // Without this the spacing could hold back the move to the new KWin. If that open fails,
      // connect() notes the new attempt, the nested pump() returns false, and ended_ stays unset
      // so later calls try again.
      lastAttempt_.reset();
      return pump();
  }
  if (std::optional<KWinState> state = session_->takeState()) adopt(*state);
  resolvePids();
  return true;
}

void KWinWorkspace::adopt(const KWinState& state) {
  windows_ = state.windows;
  active_ = state.active;
  // Forget the pids of X windows that are gone: their ids may come back.
  std::set<uint32_t> present;
  for (const KWinWindow& w : windows_) {
    if (w.x11Window) present.insert(*w.x11Window);
  }
  // The active window is counted separately, since nothing here requires it to be in the list.
  if (active_ && active_->x11Window) present.insert(*active_->x11Window);
  for (auto it = x11Pids_.begin(); it != x11Pids_.end();) {
    it = present.count(it->first) != 0 ? std::next(it) : x11Pids_.erase(it);
  }
  lastResolve_.reset();  // new windows are asked about at once
}

// Fills pids from the cache, asks the X server about what is left, then fills again. It runs on
// each successful pump, and returns before any X request when no pid is missing.
void KWinWorkspace::resolvePids() {
  auto fill = [this](KWinWindow& w) {
    if (w.pid || !w.x11Window) return;
    if (const auto it = x11Pids_.find(*w.x11Window); it != x11Pids_.end()) w.pid = it->second;
  };
  for (KWinWindow& w : windows_) fill(w);
  if (active_) fill(*active_);

  std::vector<uint32_t> unknown;
  for (const KWinWindow& w : windows_) {
    if (!w.pid && w.x11Window) unknown.push_back(*w.x11Window);
  }
  if (active_ && !active_->pid && active_->x11Window) unknown.push_back(*active_->x11Window);
  if (unknown.empty() || !xDisplay_) return;
  const TimePoint now = clock_.now();
  if (lastResolve_ && now - *lastResolve_ < kResolveSpacing) return;
  lastResolve_ = now;
  // The X client is made on first need, so a session whose windows all report pids never creates
  // one.
  if (!xPids_) xPids_ = std::make_unique<X11ClientPids>(clock_, *xDisplay_);
  const std::vector<std::optional<int32_t>> pids = xPids_->pidsOf(unknown);
  // Answers are matched to ids by position; an id without an answer stays out of the cache and is
  // asked about again later.
  for (size_t i = 0; i < unknown.size() && i < pids.size(); ++i) {
    if (pids[i]) x11Pids_[unknown[i]] = *pids[i];
  }
  for (KWinWindow& w : windows_) fill(w);
  if (active_) fill(*active_);
}

namespace {

WindowOwner ownerOf(const KWinWindow& w) {
  WindowOwner o;
  o.pid = w.pid;
  o.instance = w.resourceName;
  o.appClass = w.resourceClass;
  o.panel = w.dock || w.desktop;
  return o;
}

}  // namespace

std::optional<RunningApp> KWinWorkspace::frontmost() {
  if (!pump() || !active_ || !active_->pid) return std::nullopt;
  RunningApp app = apps_.describe(ownerOf(*active_));
  // Whatever is in front counts as an ordinary application, even when its window is a dock or the
  // desktop.
  app.policy = kRegular;
  return app;
}

std::vector<RunningApp> KWinWorkspace::running() {
  if (!pump()) return {};
  std::vector<WindowOwner> owners;
  owners.reserve(windows_.size());
  for (const KWinWindow& w : windows_) {
    // Docks and the desktop are marked special as well, so the test below needs the panel flag to
    // keep them.
    const WindowOwner o = ownerOf(w);
    // Splash screens, notifications and on-screen displays are no application's face.
    if (w.special && !o.panel) continue;
    owners.push_back(o);
  }
  return apps_.describeAll(owners);
}

bool KWinWorkspace::isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) {
  return insideAppDir(path, running);
}

bool KWinWorkspace::sessionEnded() {
  // ended_ changes only while pumping, so the bus is read before answering.
  pump();
  return ended_;
}

}  // namespace ww::lnx
