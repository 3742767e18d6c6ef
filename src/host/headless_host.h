// The application without a desktop: the same launch sequence, timers,
// signals and menu model on a plain poll loop, with no icon. It is what runs
// as a user service or on a machine without a tray, and what the tests of
// the application's life drive on the simulated machine.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/app_host.h"
#include "host/signal_pipe.h"
#include "host/worker_thread.h"
#include "platform/clock.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/task_queues.h"

namespace ww {
class Warden;
}

namespace ww::host {

class HeadlessHost : public AppHost, public TaskQueues {
 public:
  // Blocks until the deadline (read on the clock) or until one of the file
  // descriptors is readable, whichever comes first. Returns a bit per
  // descriptor that may be readable (bit i for fds[i]).
  using Wait = std::function<unsigned(TimePoint deadline, std::span<const int> fds)>;

  // Without a wait, the host polls in real time and moves a virtual clock
  // along with the real time that passed.
  explicit HeadlessHost(Clock& clock, Wait wait = {});
  ~HeadlessHost() override;

  // Runs the application until something ends it; returns its exit status,
  // or nothing with a reason when the loop cannot be set up.
  std::optional<int> run(Warden& warden, const std::vector<std::string>& args, std::string& error);
  // The loop itself: launch once it is set up, willTerminate once it ends.
  std::optional<int> runWith(const std::function<void()>& launch,
                             const std::function<void()>& willTerminate, std::string& error);

  // AppHost
  StatusItem createStatusItem() override;
  void attachMenu(std::vector<MenuEntry> entries) override;
  int watchSignal(int signo, std::function<void()> handler) override;
  int addRepeatingTimer(Duration interval, std::function<void()> tick) override;
  void setTimerActive(int handle, bool active) override;
  void terminate() override { terminating_ = true; }

  // TaskQueues
  void runInBackground(std::function<void()> work) override;
  void runOnMain(std::function<void()> work) override;

  const std::vector<MenuEntry>& menu() const { return menu_; }
  // Whether the timer runs; false for a paused timer or an unknown handle.
  bool timerActive(int handle) const;

 private:
  struct Timer {
    Duration interval;
    TimePoint due;
    std::function<void()> tick;
    bool active = true;  // a paused timer has no deadline
  };
  Timer* timer(int handle);
  void runTasks();
  void fireDueTimers();
  TimePoint nextDeadline() const;

  Clock& clock_;
  Wait wait_;
  std::unique_ptr<SignalPipe> signals_;
  int watched_ = 0;
  std::vector<Timer> timers_;
  std::vector<MenuEntry> menu_;
  bool terminating_ = false;

  lnx::UniqueFd wake_;  // eventfd: work was posted to the main thread
  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  WorkerThread worker_;
};

// The real-time wait: poll, then advance a virtual clock by what passed.
HeadlessHost::Wait pollWait(Clock& clock);

}  // namespace ww::host
