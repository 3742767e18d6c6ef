// Media use on Linux: PipeWire's running audio streams, logind's idle
// inhibitors and open cameras, each followed by a thread of its own; asking
// copies what they last saw.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/media/camera_watch.h"
#include "platform/linux/media/logind_inhibitors.h"
#include "platform/linux/media/pipewire_streams.h"
#include "platform/media_activity.h"

namespace ww::lnx {

struct LinuxMediaConfig {
  PipewireStreamsConfig pipewire;
  std::optional<std::string> systemBus;  // logind's bus; nothing for the system bus
  Duration inhibitorPoll = std::chrono::seconds(5);
  CameraWatchConfig camera;
};

// The session's own: PipeWire from the environment, the system bus, /dev,
// the processes of the user who runs the program.
LinuxMediaConfig sessionMediaConfig(const std::string& procRoot);

class LinuxMediaActivity final : public MediaActivity {
 public:
  explicit LinuxMediaActivity(const LinuxMediaConfig& config);
  std::vector<MediaPid> active() override;
  std::optional<std::string> notice() override;

 private:
  PipewireStreams streams_;
  IdleInhibitorWatch inhibitors_;
  CameraWatch cameras_;
};

}  // namespace ww::lnx
