// Termination signals as events: the handler only writes the signal's
// number to a pipe, and the main loop reads it when it next looks, so the
// work a signal asks for runs on the main thread between ticks.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace ww::host {

class SignalPipe {
 public:
  // Only one can exist at a time (the handler has one pipe to write to);
  // nullptr with a reason when another exists or no pipe can be made.
  static std::unique_ptr<SignalPipe> open(std::string& error);
  // Puts back the dispositions found before watch.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // From now on the signal no longer ends the process; each arrival runs
  // the handler at the next dispatch.
  bool watch(int signo, std::function<void()> handler);
  // Readable when a signal has arrived.
  int fd() const { return read_.get(); }
  // Runs the handlers of the signals that arrived since the last call, in
  // order of arrival, on the calling (main) thread.
  void dispatch();

 private:
  SignalPipe(lnx::UniqueFd read, lnx::UniqueFd write);
  lnx::UniqueFd read_;
  lnx::UniqueFd write_;
  std::vector<std::pair<int, struct sigaction>> previous_;
  std::vector<std::pair<int, std::function<void()>>> handlers_;
};

}  // namespace ww::host
