// Owners of sd-bus connections, slots, messages and errors, shared by the
// bus clients.
#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

namespace ww::lnx {

// Closes without a flush: every call waits for its reply, so nothing is left
// to send, and a flush on a bus that never got through its handshake would
// block until sd-bus gives up on the handshake by itself.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// sd-bus returns negative errno values; keep a failure non-zero whatever it says.
inline int busFailure(int r) { return r < 0 ? r : -EIO; }

}  // namespace ww::lnx
