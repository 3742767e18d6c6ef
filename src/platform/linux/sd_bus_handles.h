// Owners of sd-bus messages and errors, shared by the bus clients.
#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

namespace ww::lnx {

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
