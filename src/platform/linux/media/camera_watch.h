// The processes that have a camera (a /dev/video* node) open. inotify tells
// when a video node appears and when one is opened or closed; only then, a
// moment later, are the user's processes' descriptors looked through for it.
// Nothing is scanned while no camera is touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

struct CameraWatchConfig {
  std::string devDir = "/dev";  // where the video nodes are
  std::string procRoot = "/proc";
  uid_t uid = 0;  // whose processes count
  // How long after an open or close the descriptors are looked at: the
  // kernel tells of an open before the opener holds the descriptor.
  Duration settle = std::chrono::milliseconds(100);
};

// Whether a name in the device directory is a video node ("video0", …).
bool isVideoNodeName(const std::string& name);

class CameraWatch {
 public:
  explicit CameraWatch(const CameraWatchConfig& config);
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;
  ~CameraWatch();
  // The user's processes that held a video node open when last looked.
  std::vector<int32_t> pids() const;
  // Whether the device directory could be watched at all.
  bool watching() const { return inotify_.valid(); }

 private:
  void watchNode(const std::string& name);
  void run();
  std::vector<int32_t> scan() const;

  CameraWatchConfig config_;
  UniqueFd inotify_;
  UniqueFd stop_;
  int dirWatch_ = -1;
  std::map<int, std::string> nodes_;  // watch descriptor → node name; the thread's
  mutable std::mutex mutex_;
  std::vector<int32_t> pids_;
  std::thread thread_;
};

}  // namespace ww::lnx
