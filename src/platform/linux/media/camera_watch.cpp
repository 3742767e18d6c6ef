#include "platform/linux/media/camera_watch.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/linux/base/proc_owner.h"

namespace ww::lnx {
namespace {

constexpr uint32_t kNodeEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::optional<int32_t> pidName(const char* name) {
  if (name[0] == '\0') return std::nullopt;
  for (const char* p = name; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
  }
  return static_cast<int32_t>(std::strtol(name, nullptr, 10));
}

}  // namespace

bool isVideoNodeName(const std::string& name) {
  constexpr std::string_view prefix = "video";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

CameraWatch::CameraWatch(const CameraWatchConfig& config)
    : config_(config),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!inotify_ || !stop_) {
    inotify_.reset();
    return;
  }
  dirWatch_ = ::inotify_add_watch(inotify_.get(), config_.devDir.c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  if (dirWatch_ < 0) {
    inotify_.reset();
    return;
  }
  if (DirPtr dir{::opendir(config_.devDir.c_str())}) {
    while (const dirent* e = ::readdir(dir.get())) watchNode(e->d_name);
  }
  // A camera already open when we start.
  pids_ = scan();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "ww-cameras");
    run();
  });
}

CameraWatch::~CameraWatch() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  thread_.join();
}

std::vector<int32_t> CameraWatch::pids() const {
  std::lock_guard lock(mutex_);
  return pids_;
}

void CameraWatch::watchNode(const std::string& name) {
  if (!isVideoNodeName(name)) return;
  const std::string path = config_.devDir + "/" + name;
  const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kNodeEvents);
  if (wd >= 0) nodes_[wd] = name;
}

// The user's processes with a descriptor on one of the watched nodes,
// compared by device and inode (a camera is often opened through a
// /dev/v4l/by-id link).
std::vector<int32_t> CameraWatch::scan() const {
  std::vector<std::pair<dev_t, ino_t>> devices;
  for (const auto& [wd, name] : nodes_) {
    struct stat st {};
    const std::string path = config_.devDir + "/" + name;
    if (::stat(path.c_str(), &st) == 0) devices.emplace_back(st.st_dev, st.st_ino);
  }
  std::vector<int32_t> pids;
  if (devices.empty()) return pids;
  DirPtr proc{::opendir(config_.procRoot.c_str())};
  if (!proc) return pids;
  while (const dirent* e = ::readdir(proc.get())) {
    const auto pid = pidName(e->d_name);
    if (!pid || !processOwnedBy(config_.procRoot, *pid, config_.uid)) continue;
    const std::string fdDir = config_.procRoot + "/" + e->d_name + "/fd";
    DirPtr fds{::opendir(fdDir.c_str())};
    if (!fds) continue;
    while (const dirent* f = ::readdir(fds.get())) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      if (::fstatat(dirfd(fds.get()), f->d_name, &st, 0) != 0) continue;
      if (std::find(devices.begin(), devices.end(), std::make_pair(st.st_dev, st.st_ino)) !=
          devices.end()) {
        pids.push_back(*pid);
        break;
      }
    }
  }
  return pids;
}

// Events are gathered for one settle time from the first of them, then the
// descriptors are looked at once (a device opened and closed over and over
// is looked at once per settle time, never put off).
void CameraWatch::run() {
  using std::chrono::steady_clock;
  bool pending = false;
  steady_clock::time_point scanAt{};
  alignas(inotify_event) char buf[4096];
  for (;;) {
    int timeout = -1;
    if (pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(scanAt - steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && (fds[1].revents & POLLIN) != 0) return;
    if (r > 0 && (fds[0].revents & POLLIN) != 0) {
      bool touched = false;
      for (ssize_t n; (n = ::read(inotify_.get(), buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(p);
          if (ev->wd == dirWatch_ && (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && ev->len > 0) {
            watchNode(ev->name);
          } else if ((ev->mask & IN_IGNORED) != 0) {
            nodes_.erase(ev->wd);  // the node is gone
            touched = true;
          } else if ((ev->mask & kNodeEvents) != 0) {
            touched = true;
          }
          p += sizeof(inotify_event) + ev->len;
        }
      }
      if (touched && !pending) {
        pending = true;
        scanAt = steady_clock::now() + config_.settle;
      }
    }
    if (pending && steady_clock::now() >= scanAt) {
      pending = false;
      std::vector<int32_t> now = scan();
      std::lock_guard lock(mutex_);
      pids_ = std::move(now);
    }
  }
}

}  // namespace ww::lnx
