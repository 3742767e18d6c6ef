// The session's running audio streams, from PipeWire's registry: the
// processes that play (Stream/Output/Audio) or capture (Stream/Input/Audio)
// now. PipeWire's own thread follows the registry and keeps a snapshot;
// reading it never waits for the daemon. When the daemon goes away the
// snapshot empties and the thread tries to connect again every retry
// interval until it is back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/media_activity.h"

namespace ww::lnx {

struct PipewireStreamsConfig {
  // The daemon's socket: a name in $XDG_RUNTIME_DIR or an absolute path;
  // nothing for the session's own (PIPEWIRE_REMOTE, else pipewire-0).
  std::optional<std::string> remote;
  std::string procRoot = "/proc";
  uid_t uid = 0;  // whose processes count
  Duration retry = std::chrono::seconds(3);
  // How long the constructor waits for the first full view of the registry.
  Duration firstLook = std::chrono::milliseconds(500);
};

class PipewireStreams {
 public:
  explicit PipewireStreams(const PipewireStreamsConfig& config);
  PipewireStreams(const PipewireStreams&) = delete;
  PipewireStreams& operator=(const PipewireStreams&) = delete;
  ~PipewireStreams();

  // Each running stream's process (the client's application.process.id, else
  // the node's), once per pid and use; only the user's own processes.
  std::vector<MediaPid> active() const;
  // Why the streams cannot be seen now; nothing while connected.
  std::optional<std::string> notice() const;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

inline constexpr const char* kNoPipewireNotice =
    "no PipeWire in this session: calls and media are known by their names only";
inline constexpr const char* kPipewireGoneNotice =
    "PipeWire went away: calls and media are known by their names only until it is back";

}  // namespace ww::lnx
