// The background-state call of the system WattWarden was first written for:
// setpriority(PRIO_DARWIN_PROCESS, pid, PRIO_DARWIN_BG) moves a process into
// the background band, the value 0 in place of PRIO_DARWIN_BG takes it out;
// 0 is success, anything else the error number. A backend for that system
// makes the call; the simulated laptop answers it, so the selector and the
// values the call carries stay exercised, and its log records them.
#pragma once

#include <cstdint>

#include "platform/process_source.h"

namespace ww::dict {

// The selector of a process's background state (the system's
// PRIO_DARWIN_PROCESS; named apart from its macro).
inline constexpr int32_t kBackgroundStateSelector = 4;
// The value that puts a process into the background band (PRIO_DARWIN_BG,
// hexadecimal 1000).
inline constexpr int32_t kBackgroundStateOn = 0x1000;
// The value that takes it out.
inline constexpr int32_t kBackgroundStateOff = 0;

// What the call carries for one direction.
constexpr int32_t backgroundStateValue(bool on) {
  return on ? kBackgroundStateOn : kBackgroundStateOff;
}

// Whatever answers the keyed call: pid 0 is the calling process.
class KeyedBackgroundState {
 public:
  virtual ~KeyedBackgroundState() = default;
  virtual SysResult setBackgroundState(int32_t which, int32_t pid, int32_t value) = 0;
};

// ProcessSource::setInBand spoken as the keyed call: nothing else, no retry
// and no record of the change.
inline SysResult setInBandByKeyedCall(KeyedBackgroundState& keyed, int32_t pid, bool on) {
  return keyed.setBackgroundState(kBackgroundStateSelector, pid, backgroundStateValue(on));
}

}  // namespace ww::dict
