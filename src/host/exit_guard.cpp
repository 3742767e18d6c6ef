#include "host/exit_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ww::host {
namespace {

// In the forked child: only async-signal-safe calls from here on.
[[noreturn]] void guard(int readEnd, const char* program) {
  ::signal(SIGINT, SIG_IGN);  // the terminal's signals are the application's to act on
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  // Keep nothing of the application open but the pipe: above all not its
  // write end, whose closing is the news this waits for.
  if (readEnd != 3 && ::dup2(readEnd, 3) < 0) ::_exit(1);
  ::close_range(4, ~0U, 0);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(3, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) ::_exit(0);  // disarmed: the application restored and ended
  ::close(3);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::execl(program, "wattwarden", "--restore-all", static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

std::optional<ExitGuard> ExitGuard::start(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  lnx::UniqueFd readEnd(fds[0]);
  lnx::UniqueFd writeEnd(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) guard(readEnd.get(), program.c_str());
  return ExitGuard(std::move(writeEnd), pid);
}

ExitGuard::~ExitGuard() {
  if (writeEnd_) (void)lnx::writeFully(writeEnd_.get(), "x");
}

}  // namespace ww::host
