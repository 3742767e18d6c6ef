/*
 * Builds and sends the logind method call that sets a backlight level. Building needs no bus: it
 * only checks the level's range and fills in the device and value. Sending opens a system bus
 * connection, packs the fields into a message and blocks for the reply; a negative sd-bus result
 * at any step ends it through busFailure.
 */
#include "platform/linux/display/logind_brightness.h"

#include <systemd/sd-bus.h>

#include "platform/linux/base/sd_bus_handles.h"

#include <cerrno>
#include <limits>
#include <memory>

namespace ww::lnx {
namespace {

// Long enough for a busy logind, short enough not to freeze the menu.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

}  // namespace

std::optional<LogindBrightnessCall> logindBrightnessCall(std::string_view device, uint64_t value) {
  // Tested before the cast, which would wrap: 4294967296 would turn into level 0.
  if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  LogindBrightnessCall call;
  call.device = std::string(device);
  call.value = static_cast<uint32_t>(value);
  return call;
}

int32_t sendLogindBrightness(const LogindBrightnessCall& call) {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  if (r < 0) return busFailure(r);
  BusPtr bus(raw);

  sd_bus_message* rawMessage = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &rawMessage, call.destination.c_str(),
                                     call.path.c_str(), call.interface.c_str(),
                                     call.member.c_str());
  if (r < 0) return busFailure(r);
  MessagePtr message(rawMessage);
  // "ssu" is two strings and a 32-bit unsigned, so the arguments must keep these types and this
  // order.
  r = sd_bus_message_append(message.get(), "ssu", call.subsystem.c_str(),
                            call.device.c_str(), call.value);
  if (r < 0) return busFailure(r);

  BusError error;
  sd_bus_message* rawReply = nullptr;
  r = sd_bus_call(bus.get(), message.get(), kCallTimeoutUsec, error.get(), &rawReply);
  MessagePtr reply(rawReply);
  if (r < 0) return busFailure(r);
  return 0;
}

}  // namespace ww::lnx
