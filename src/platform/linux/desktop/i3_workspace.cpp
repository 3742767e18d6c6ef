/*
 * Answers which application is in front and which are running from a cached window list of an i3
 * or sway session. Each public query except isAppExecutable first goes through sync(), which
 * applies waiting events and reconnects if needed. Focus events replace front_ directly, whereas
 * added, closed or unfamiliar windows only mark the list stale, and running() then fetches the
 * tree again. Windows without a pid are looked up through the X server and remembered by X window
 * id. Once endSession() has run, the object stays ended and no longer connects.
 */
#include "platform/linux/desktop/i3_workspace.h"

#include <chrono>
#include <unordered_set>

#include "platform/linux/desktop/app_dirs.h"
#include "platform/linux/desktop/x11_client_pids.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

constexpr Duration kReconnectSpacing = 1s;
// A tree is a few hundred kilobytes at most; a compositor this slow to
// answer is treated as gone for now and asked again later.
constexpr std::chrono::milliseconds kRequestTimeout = 2000ms;
constexpr std::string_view kEvents = R"(["window","shutdown"])";

}  // namespace

I3Workspace::I3Workspace(Clock& clock, std::string socketPath, std::optional<std::string> xDisplay,
                         const std::string& procRoot, std::vector<std::string> applicationDirs,
                         std::string locale)
    : clock_(clock),
      socketPath_(std::move(socketPath)),
      xDisplay_(std::move(xDisplay)),
      apps_(clock, procRoot, std::move(applicationDirs), std::move(locale)) {
  // An empty display name counts as no display, so later code only has to test whether xDisplay_
  // is set.
  if (xDisplay_ && xDisplay_->empty()) xDisplay_.reset();
}

I3Workspace::~I3Workspace() = default;

void I3Workspace::disconnect() {
  commands_.reset();
  events_.reset();
}

// This is final: sync() tests ended_ before anything else. The caches are cleared too, so no
// window of the finished session can be reported.
void I3Workspace::endSession() {
  ended_ = true;
  disconnect();
  windows_.clear();
  front_.reset();
  pidByX11Window_.clear();
  x11Pids_.reset();
}

bool I3Workspace::connect() {
  const TimePoint now = clock_.now();
  // The first attempt has no earlier time and runs at once. After one at 10.0 s, a call at 10.4 s
  // is refused and one at 11.0 s goes ahead.
  if (lastAttempt_ && now - *lastAttempt_ < kReconnectSpacing) return false;
  lastAttempt_ = now;
  disconnect();
  // Subscribed before the tree is read: no change can fall between the two.
  events_ = I3EventConnection::subscribe(socketPath_, kEvents, kRequestTimeout);
  if (events_) commands_ = I3CommandConnection::connect(socketPath_);
  // The connections are kept only as a pair with a tree already read; if one step fails, both are
  // dropped and a later call starts over.
  if (!events_ || !commands_ || !fetchTree()) {
    disconnect();
    return false;
  }
  connectedOnce_ = true;
  // Cleared only after a full reconnect, so the next end of file counts as the session's end
  // unless another restart is announced.
  restarting_ = false;
  return true;
}

bool I3Workspace::sync() {
  if (ended_) return false;
  if (events_) {
    std::vector<I3Message> arrived;
    const bool open = events_->poll(arrived);
    // The messages are in a local vector because apply() may end the session and destroy events_
    // while this loop is still running.
    for (const I3Message& event : arrived) {
      apply(event);
      if (ended_) return false;
    }
    if (!open) {
      if (!restarting_) {
        endSession();
        return false;
      }
      // i3 replaces itself and listens again on the same path.
      disconnect();
      // Forgetting the last attempt lets connect() below try at once, even if the previous
      // connection was made less than a second ago.
      lastAttempt_.reset();
    }
  }
  // A command connection that timed out is not reused, so both connections are then replaced,
  // subject to the one-second spacing.
  if (events_ && commands_ && !commands_->broken()) return true;
  return connect();
}

bool I3Workspace::fetchTree() {
  if (!commands_) return false;
  ++treeRequests_;
  const std::optional<std::string> answer = commands_->request(i3msg::kGetTree, "", kRequestTimeout);
  if (!answer) return false;
  std::optional<I3Tree> tree = parseI3Tree(*answer);
  if (!tree) return false;
  // The focused value is an index into the tree's windows, so the front window must be copied
  // before the vector is moved away below.
  if (tree->focused) {
    front_ = tree->windows[*tree->focused];
  } else {
    front_.reset();
  }
  windows_ = std::move(tree->windows);
  treeStale_ = false;
  // X window ids are reused once their windows are gone.
  std::unordered_set<uint32_t> present;
  for (const I3Window& w : windows_) {
    if (w.x11Window) present.insert(*w.x11Window);
  }
  std::erase_if(pidByX11Window_, [&](const auto& entry) { return !present.contains(entry.first); });
  return true;
}

void I3Workspace::apply(const I3Message& event) {
  if (event.type == i3msg::kShutdownEvent) {
    const std::optional<std::string> change = parseShutdownChange(event.payload);
    // A payload that cannot be parsed gives an empty optional, which differs from "restart" and
    // therefore ends the session.
    if (change == "restart") {
      restarting_ = true;
    } else {
      endSession();
    }
    return;
  }
  if (event.type != i3msg::kWindowEvent) return;
  const std::optional<WindowEvent> parsed = parseWindowEvent(event.payload);
  if (!parsed) return;
  const std::optional<I3Window>& window = parsed->window;
  I3Window* known = nullptr;
  if (window) {
    for (I3Window& w : windows_) {
      if (w.conId == window->conId) known = &w;
    }
  }
  switch (parsed->change) {
    case WindowChange::kNew:
      // The event does not tell where the window belongs in the tree's order, so nothing is
      // inserted here; running() fetches the tree when it next needs the list.
      treeStale_ = true;
      return;
    case WindowChange::kClose:
      treeStale_ = true;
      // Clearing the front window at once keeps frontmost() from naming a closed window until the
      // next focus event. The cached pid goes too, because the X server may give the id to a new
      // window.
      if (window && front_ && front_->conId == window->conId) front_.reset();
      if (window && window->x11Window) pidByX11Window_.erase(*window->x11Window);
      return;
    case WindowChange::kFocus:
      // An event without a container leaves front_ empty, so frontmost() then reports nothing.
      front_ = window;
      break;
    case WindowChange::kOther:
      if (window && front_ && front_->conId == window->conId) {
        // Overwriting the window would also replace its dock flag, so the value already held is
        // saved and put back; the cached list entry below gets the same treatment.
        const bool dock = front_->dock;
        front_ = window;
        front_->dock = dock;
      }
      break;
  }
  if (known != nullptr) {
    // The event's container is the window as it is now (a class set late,
    // a pid sway learnt); where it sits in the tree changes nothing here.
    const bool dock = known->dock;
    *known = *window;
    known->dock = dock;
    // Focus is tracked in front_ alone after the tree is read, so list entries do not keep a flag
    // that would go out of date.
    known->focused = false;
  } else if (window) {
    treeStale_ = true;  // a window the cached tree does not hold
  }
}

// Sources are tried from cheapest to dearest: the window's own pid, the cache, then the X server.
// A failed lookup is not cached, so the next call asks again.
std::optional<int32_t> I3Workspace::pidOf(const I3Window& window) {
  if (window.pid) return window.pid;
  if (!window.x11Window || !xDisplay_) return std::nullopt;
  if (const auto it = pidByX11Window_.find(*window.x11Window); it != pidByX11Window_.end()) {
    return it->second;
  }
  if (!x11Pids_) x11Pids_ = std::make_unique<X11ClientPids>(clock_, *xDisplay_);
  const std::vector<std::optional<int32_t>> pids = x11Pids_->pidsOf({*window.x11Window});
  if (pids.empty() || !pids.front()) return std::nullopt;
  pidByX11Window_[*window.x11Window] = *pids.front();
  return pids.front();
}

// Unknown ids are gathered into one X request instead of one per window. For three windows, one
// with a pid and one cached, only the third is asked about, and the second loop fills both missing
// pids.
void I3Workspace::fillX11Pids(std::vector<I3Window>& windows) {
  if (!xDisplay_) return;
  std::vector<uint32_t> ask;
  for (const I3Window& w : windows) {
    if (!w.pid && w.x11Window && !pidByX11Window_.contains(*w.x11Window)) {
      ask.push_back(*w.x11Window);
    }
  }
  if (!ask.empty()) {
    if (!x11Pids_) x11Pids_ = std::make_unique<X11ClientPids>(clock_, *xDisplay_);
    const std::vector<std::optional<int32_t>> pids = x11Pids_->pidsOf(ask);
    for (size_t i = 0; i < ask.size() && i < pids.size(); ++i) {
      if (pids[i]) pidByX11Window_[ask[i]] = *pids[i];
    }
  }
  for (I3Window& w : windows) {
    if (w.pid || !w.x11Window) continue;
    if (const auto it = pidByX11Window_.find(*w.x11Window); it != pidByX11Window_.end()) {
      w.pid = it->second;
    }
  }
}

std::optional<RunningApp> I3Workspace::frontmost() {
  // A stale tree does not matter here, since front_ follows the events; this path avoids fetching
  // the whole layout.
  if (!sync() || !front_) return std::nullopt;
  const std::optional<int32_t> pid = pidOf(*front_);
  if (!pid) return std::nullopt;
  RunningApp app = apps_.describe(ownerOf(*front_, pid));
  app.policy = kRegular;
  return app;
}

std::vector<RunningApp> I3Workspace::running() {
  if (!sync()) return {};
  // Should the tree not come, the last one known stands until the next try.
  if (treeStale_) fetchTree();
  // Pids are filled into a copy, so windows_ keeps what the window manager reported and looked-up
  // pids live only in pidByX11Window_.
  std::vector<I3Window> windows = windows_;
  fillX11Pids(windows);
  std::vector<WindowOwner> owners;
  owners.reserve(windows.size());
  for (const I3Window& w : windows) owners.push_back(ownerOf(w, w.pid));
  return apps_.describeAll(owners);
}

bool I3Workspace::isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) {
  return insideAppDir(path, running);
}

bool I3Workspace::sessionEnded() {
  // The result is ignored because false also covers a connection that is merely down; only ended_
  // tells that the session is over.
  sync();
  return ended_;
}

}  // namespace ww::lnx
