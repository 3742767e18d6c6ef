// The process behind an X11 window, asked of the X server itself through the
// X-Resource extension (1.2 and later), for window systems that name an
// XWayland window without its process: a client that does not set
// _NET_WM_PID still has a connection the server knows the pid of. The
// connection opens on the first question and again after it broke, at most
// once a second. Used from one thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace ww::lnx {

class X11ClientPids {
 public:
  // `display`: the X display name; nothing reads $DISPLAY when connecting.
  X11ClientPids(Clock& clock, std::string display);
  ~X11ClientPids();
  X11ClientPids(const X11ClientPids&) = delete;
  X11ClientPids& operator=(const X11ClientPids&) = delete;

  // One answer per window, in order: nothing where the server cannot tell
  // (no such window, no X-Resource 1.2, no server).
  std::vector<std::optional<int32_t>> pidsOf(const std::vector<uint32_t>& windows);

 private:
  struct Connection;
  Connection* connection();

  Clock& clock_;
  std::string display_;
  std::unique_ptr<Connection> conn_;
  std::optional<TimePoint> lastAttempt_;
};

}  // namespace ww::lnx
