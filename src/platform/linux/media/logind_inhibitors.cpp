#include "platform/linux/media/logind_inhibitors.h"

#include <pthread.h>

#include <algorithm>
#include <string_view>

namespace ww::lnx {
namespace {

constexpr uint64_t kCallTimeoutUsec = 2 * 1000 * 1000;

bool namesIdle(std::string_view what) {
  while (!what.empty()) {
    const size_t colon = what.find(':');
    if (what.substr(0, colon) == "idle") return true;
    if (colon == std::string_view::npos) break;
    what.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

std::optional<std::vector<Inhibitor>> readInhibitors(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") <= 0) {
    return std::nullopt;
  }
  std::vector<Inhibitor> out;
  const char *what, *who, *why, *mode;
  uint32_t uid, pid;
  int r;
  while ((r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) > 0) {
    out.push_back(Inhibitor{what, who, why, mode, uid, pid});
  }
  if (r < 0 || sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  return out;
}

std::optional<std::vector<Inhibitor>> listInhibitors(sd_bus* bus) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", error.get(), &raw,
                         "") < 0) {
    return std::nullopt;
  }
  MessagePtr reply(raw);
  return readInhibitors(reply.get());
}

std::vector<int32_t> idleInhibitorPids(const std::vector<Inhibitor>& inhibitors, uid_t uid) {
  std::vector<int32_t> pids;
  for (const auto& i : inhibitors) {
    if (i.uid != uid || i.pid == 0 || !namesIdle(i.what)) continue;
    const auto pid = static_cast<int32_t>(i.pid);
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  }
  return pids;
}

BusPtr openInhibitorBus(const std::optional<std::string>& address) {
  sd_bus* raw = nullptr;
  if (address) {
    if (sd_bus_new(&raw) < 0) return nullptr;
    BusPtr bus(raw);
    if (sd_bus_set_address(bus.get(), address->c_str()) < 0 ||
        sd_bus_set_bus_client(bus.get(), 1) < 0 ||
        sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0 ||
        sd_bus_start(bus.get()) < 0) {
      return nullptr;
    }
    return bus;
  }
  if (sd_bus_open_system(&raw) < 0) return nullptr;
  BusPtr bus(raw);
  if (sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0) return nullptr;
  return bus;
}

IdleInhibitorWatch::IdleInhibitorWatch(std::optional<std::string> busAddress, uid_t uid,
                                       Duration interval)
    : address_(std::move(busAddress)), uid_(uid), interval_(interval) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "ww-inhibitors");
    run();
  });
}

IdleInhibitorWatch::~IdleInhibitorWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::vector<int32_t> IdleInhibitorWatch::pids() const {
  std::lock_guard lock(mutex_);
  return pids_;
}

// The bus is this thread's alone; a failed call drops it and the next round
// opens it again.
void IdleInhibitorWatch::run() {
  BusPtr bus;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    if (!bus) bus = openInhibitorBus(address_);
    std::optional<std::vector<Inhibitor>> inhibitors;
    if (bus) inhibitors = listInhibitors(bus.get());
    if (!inhibitors) bus.reset();
    std::vector<int32_t> now = inhibitors ? idleInhibitorPids(*inhibitors, uid_)
                                          : std::vector<int32_t>{};
    lock.lock();
    pids_ = std::move(now);
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

}  // namespace ww::lnx
