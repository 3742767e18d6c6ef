// The main thread and the one background worker, as the application host
// provides them.
#pragma once

#include <functional>

namespace ww {

class TaskQueues {
 public:
  virtual ~TaskQueues() = default;
  // Runs work on the shared background worker.
  virtual void runInBackground(std::function<void()> work) = 0;
  // Runs work on the main thread, after what it is doing now.
  virtual void runOnMain(std::function<void()> work) = 0;
};

}  // namespace ww
