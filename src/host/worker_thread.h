// The one background worker of the application: runs posted work in order
// on its own thread, started on first use. Destroying it waits for the
// work already posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/task_queues.h"

namespace ww::host {

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void post(std::function<void()> work);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// A host's background work: on the worker; on a virtual clock (the
// simulated machine, which is not safe across threads and whose waits take
// no real time) as a turn on the main thread instead.
inline void runInBackground(Clock& clock, WorkerThread& worker, TaskQueues& main,
                            std::function<void()> work) {
  if (clock.isVirtual()) {
    main.runOnMain(std::move(work));
  } else {
    worker.post(std::move(work));
  }
}

}  // namespace ww::host
