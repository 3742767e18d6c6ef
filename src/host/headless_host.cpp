#include "host/headless_host.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "app/warden.h"

namespace ww::host {

HeadlessHost::HeadlessHost(Clock& clock, Wait wait)
    : clock_(clock),
      wait_(wait ? std::move(wait) : pollWait(clock)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HeadlessHost::~HeadlessHost() = default;

std::optional<int> HeadlessHost::run(Warden& warden, const std::vector<std::string>& args,
                                     std::string& error) {
  warden.setTaskQueues(this);
  auto status = runWith([&] { warden.applicationDidFinishLaunching(*this, args); },
                        [&] { warden.applicationWillTerminate(); }, error);
  warden.setTaskQueues(nullptr);
  return status;
}

std::optional<int> HeadlessHost::runWith(const std::function<void()>& launch,
                                         const std::function<void()>& willTerminate,
                                         std::string& error) {
  if (!wake_) {
    error = std::string("cannot create the main loop's wake-up: ") + std::strerror(errno);
    return std::nullopt;
  }
  signals_ = SignalPipe::open(error);
  if (!signals_) return std::nullopt;

  launch();
  const int fds[] = {signals_->fd(), wake_.get()};
  unsigned ready = 0;
  while (!terminating_) {
    if ((ready & 1U) != 0) signals_->dispatch();
    if (terminating_) break;
    if ((ready & 2U) != 0) runTasks();
    if (terminating_) break;
    fireDueTimers();
    if (terminating_) break;
    ready = wait_(nextDeadline(), fds);
  }
  willTerminate();
  return 0;
}

StatusItem HeadlessHost::createStatusItem() {
  StatusItem item;
  item.hasButton = false;  // nothing is shown
  return item;
}

void HeadlessHost::attachMenu(std::vector<MenuEntry> entries) { menu_ = std::move(entries); }

int HeadlessHost::watchSignal(int signo, std::function<void()> handler) {
  if (signals_) signals_->watch(signo, std::move(handler));
  return watched_++;
}

int HeadlessHost::addRepeatingTimer(Duration interval, std::function<void()> tick) {
  timers_.push_back({interval, clock_.now() + interval, std::move(tick)});
  return static_cast<int>(timers_.size()) - 1;
}

HeadlessHost::Timer* HeadlessHost::timer(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= timers_.size()) return nullptr;
  return &timers_[static_cast<size_t>(handle)];
}

void HeadlessHost::setTimerActive(int handle, bool active) {
  Timer* t = timer(handle);
  if (t == nullptr || t->active == active) return;
  t->active = active;
  if (active) t->due = clock_.now() + t->interval;
}

bool HeadlessHost::timerActive(int handle) const {
  if (handle < 0 || static_cast<size_t>(handle) >= timers_.size()) return false;
  return timers_[static_cast<size_t>(handle)].active;
}

void HeadlessHost::runInBackground(std::function<void()> work) {
  host::runInBackground(clock_, worker_, *this, std::move(work));
}

void HeadlessHost::runOnMain(std::function<void()> work) {
  {
    const std::lock_guard lock(tasksMutex_);
    tasks_.push_back(std::move(work));
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void HeadlessHost::runTasks() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(tasksMutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

void HeadlessHost::fireDueTimers() {
  for (Timer& timer : timers_) {
    const TimePoint now = clock_.now();
    if (!timer.active || timer.due > now) continue;
    timer.due += timer.interval;
    // After a stall (a suspend, a slow tick) fire once, not once per
    // missed interval.
    if (timer.due <= now) timer.due = now + timer.interval;
    timer.tick();
    if (terminating_) return;
  }
}

TimePoint HeadlessHost::nextDeadline() const {
  TimePoint next = TimePoint::max();
  for (const Timer& timer : timers_) {
    if (timer.active) next = std::min(next, timer.due);
  }
  return next;
}

HeadlessHost::Wait pollWait(Clock& clock) {
  return [&clock](TimePoint deadline, std::span<const int> fds) {
    pollfd polled[4];
    const size_t count = std::min(fds.size(), std::size(polled));
    for (size_t i = 0; i < count; ++i) polled[i] = {fds[i], POLLIN, 0};
    int timeoutMs = -1;
    if (deadline != TimePoint::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
      timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    }
    const auto before = std::chrono::steady_clock::now();
    const int n = ::poll(polled, count, timeoutMs);
    if (clock.isVirtual()) clock.sleepFor(std::chrono::steady_clock::now() - before);
    unsigned ready = 0;
    for (size_t i = 0; n > 0 && i < count; ++i) {
      if (polled[i].revents != 0) ready |= 1U << i;
    }
    return ready;
  };
}

}  // namespace ww::host
