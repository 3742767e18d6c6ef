// What the user is hearing, saying or showing right now: the processes that
// play or capture audio, hold an idle inhibitor, or have a camera open. The
// backend keeps this up to date from the system's own events; reading it is
// cheap (it is asked once a second).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ww {

enum class MediaUse {
  kPlayback,       // a running audio playback stream
  kCapture,        // a running audio capture stream (a microphone)
  kCamera,         // a video capture device is open
  kIdleInhibitor,  // holds an inhibitor of the idle screen (video playing)
};

struct MediaPid {
  int32_t pid = 0;
  MediaUse use = MediaUse::kPlayback;
  bool operator==(const MediaPid&) const = default;
};

class MediaActivity {
 public:
  virtual ~MediaActivity() = default;
  // The processes in media use now, each use once per pid. Never blocks on
  // a daemon: what was last known is given.
  virtual std::vector<MediaPid> active() = 0;
  // Why media use cannot be seen here (e.g. "no PipeWire in this session:
  // calls and media are known by name only"), or nothing while it can.
  virtual std::optional<std::string> notice() { return std::nullopt; }
};

// For machines that cannot tell.
class NoMediaActivity final : public MediaActivity {
 public:
  std::vector<MediaPid> active() override { return {}; }
};

}  // namespace ww
