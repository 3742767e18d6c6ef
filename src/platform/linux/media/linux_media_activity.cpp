#include "platform/linux/media/linux_media_activity.h"

#include <unistd.h>

#include <algorithm>

namespace ww::lnx {

LinuxMediaConfig sessionMediaConfig(const std::string& procRoot) {
  LinuxMediaConfig config;
  config.pipewire.procRoot = procRoot;
  config.pipewire.uid = ::getuid();
  config.camera.procRoot = procRoot;
  config.camera.uid = ::getuid();
  return config;
}

LinuxMediaActivity::LinuxMediaActivity(const LinuxMediaConfig& config)
    : streams_(config.pipewire),
      inhibitors_(config.systemBus, config.pipewire.uid, config.inhibitorPoll),
      cameras_(config.camera) {}

std::vector<MediaPid> LinuxMediaActivity::active() {
  std::vector<MediaPid> out = streams_.active();
  auto add = [&](int32_t pid, MediaUse use) {
    const MediaPid entry{pid, use};
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  };
  for (int32_t pid : inhibitors_.pids()) add(pid, MediaUse::kIdleInhibitor);
  for (int32_t pid : cameras_.pids()) add(pid, MediaUse::kCamera);
  return out;
}

std::optional<std::string> LinuxMediaActivity::notice() { return streams_.notice(); }

}  // namespace ww::lnx
