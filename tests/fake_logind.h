// A stand-in for logind's Manager on a private bus (see private_bus.h): it
// owns org.freedesktop.login1 and answers ListInhibitors() with a table the
// test sets, from a thread of its own.
//
//   PrivateBus bus(dir.path());
//   FakeLogind logind(bus.address());
//   logind.setInhibitors({{"idle", "mpv", "playing", "block", 1000, 4242}});
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/media/logind_inhibitors.h"

namespace ww::testenv {

// Once the constructor has started the thread, that thread alone uses the bus connection until the
// destructor joins it. Tests share only the inhibitor table with it, under the mutex.
class FakeLogind {
 public:
  // Any failed step returns early with ready() false and no thread running, so a test should check
  // ready() first. The name is requested last, so the object already exists when clients can see
  // the name.
  explicit FakeLogind(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return;
    bus_ = raw;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        // Waits at most 50 ms (the argument is in microseconds), so a stop request is noticed even
        // on a quiet bus.
        sd_bus_wait(bus_, 50 * 1000);
      }
    });
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;
  ~FakeLogind() {
    // The thread must have ended before the connection is closed, since it uses the connection
    // without a lock.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }
  // Replaces the whole table; calls answered afterwards see the new one.
  void setInhibitors(std::vector<lnx::Inhibitor> inhibitors) {
    std::lock_guard lock(mutex_);
    inhibitors_ = std::move(inhibitors);
  }

 private:
  // Runs on the serving thread, with data being the object registered alongside the vtable. A
  // negative return makes sd-bus answer the caller with an error.
  static int listInhibitors(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(data);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)");
    {
      // The lock covers only the copying of rows into the message, not the sending. An empty table
      // still yields a valid empty array.
      std::lock_guard lock(self->mutex_);
      for (const auto& i : self->inhibitors_) {
        if (r < 0) break;
        r = sd_bus_message_append(reply, "(ssssuu)", i.what.c_str(), i.who.c_str(),
                                  i.why.c_str(), i.mode.c_str(), i.uid, i.pid);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", &FakeLogind::listInhibitors, 0),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<lnx::Inhibitor> inhibitors_;
  std::thread thread_;
};

}  // namespace ww::testenv
