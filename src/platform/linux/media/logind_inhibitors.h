// The processes that hold logind's idle inhibitors: a video player, or a
// browser playing video, keeps the screen on this way. logind tells them by
// ListInhibitors() on the system bus; a thread of ours asks every few
// seconds and keeps the last answer.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/base/sd_bus_handles.h"

namespace ww::lnx {

// One entry of ListInhibitors' a(ssssuu).
struct Inhibitor {
  std::string what;  // colon-separated: "idle", "sleep:idle", "handle-lid-switch", …
  std::string who;
  std::string why;
  std::string mode;  // "block" or "delay"
  uint32_t uid = 0;
  uint32_t pid = 0;
};

// The entries of a ListInhibitors reply; nothing when it is not one.
std::optional<std::vector<Inhibitor>> readInhibitors(sd_bus_message* reply);
// Asks logind on `bus`; nothing when the call fails.
std::optional<std::vector<Inhibitor>> listInhibitors(sd_bus* bus);
// The pids of `uid`'s inhibitors of the idle screen, each once.
std::vector<int32_t> idleInhibitorPids(const std::vector<Inhibitor>& inhibitors, uid_t uid);
// The system bus, or the bus at `address`; nothing when it cannot be reached.
BusPtr openInhibitorBus(const std::optional<std::string>& address);

class IdleInhibitorWatch {
 public:
  IdleInhibitorWatch(std::optional<std::string> busAddress, uid_t uid, Duration interval);
  IdleInhibitorWatch(const IdleInhibitorWatch&) = delete;
  IdleInhibitorWatch& operator=(const IdleInhibitorWatch&) = delete;
  ~IdleInhibitorWatch();
  // The pids of the last answer.
  std::vector<int32_t> pids() const;

 private:
  void run();

  std::optional<std::string> address_;
  uid_t uid_;
  Duration interval_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<int32_t> pids_;
  std::thread thread_;
};

}  // namespace ww::lnx
