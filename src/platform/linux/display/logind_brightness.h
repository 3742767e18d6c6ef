// Setting a backlight through logind, for a user who may not write sysfs:
// the caller's session object accepts SetBrightness for devices on its seat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ww::lnx {

// One SetBrightness method call, spelled out so that it can be checked
// without a bus.
struct LogindBrightnessCall {
  std::string destination = "org.freedesktop.login1";
  std::string path = "/org/freedesktop/login1/session/auto";
  std::string interface = "org.freedesktop.login1.Session";
  std::string member = "SetBrightness";
  std::string subsystem = "backlight";
  std::string device;
  uint32_t value = 0;
};

// The call that sets `device` to the raw level `value`; nothing when the level
// does not fit the method's 32-bit argument.
std::optional<LogindBrightnessCall> logindBrightnessCall(std::string_view device, uint64_t value);

// Sends the call on the system bus and waits at most a couple of seconds for
// the answer. Each call opens, uses and closes a connection of its own (an
// sd-bus connection is not safe to share between threads), so any thread may
// call it, several at once.
// 0 on success, otherwise a negative errno: the bus cannot be reached, logind
// refused, or no answer came.
int32_t sendLogindBrightness(const LogindBrightnessCall& call);

}  // namespace ww::lnx
