// A private Xvfb for tests. It picks a free display number itself (unless
// given one) and tells it through -displayfd once it accepts connections,
// so a test never waits on a socket file that an earlier server, killed
// without cleaning up, may have left for the same number. It is stopped
// with SIGTERM, so it removes its own socket and lock file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "linux_test_support.h"

namespace ww::testenv {

// Reads exactly `size` bytes, waiting at most `waitMs` in all; false on
// timeout or end of file.
inline bool readAll(int fd, void* out, size_t size, int waitMs) {
  auto* p = static_cast<char*>(out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class XvfbServer {
 public:
  static constexpr int kStartWaitMs = 20000;  // generous: the machine is shared

  explicit XvfbServer(std::vector<std::string> extraArgs = {},
                      std::optional<std::string> display = std::nullopt,
                      const std::string& screen = "320x240x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int fd = ::dup(fds[1]);  // without close-on-exec
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<std::string> args = {"Xvfb"};
      if (display) args.push_back(*display);
      for (const std::string& a :
           {std::string("-displayfd"), std::to_string(fd), std::string("-nolisten"),
            std::string("tcp"), std::string("-screen"), std::string("0"), screen}) {
        args.push_back(a);
      }
      args.insert(args.end(), extraArgs.begin(), extraArgs.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[32] = {};
    size_t got = 0;
    // The display number followed by a newline.
    while (got + 1 < sizeof buf && (got == 0 || buf[got - 1] != '\n')) {
      if (!readAll(fds[0], buf + got, 1, kStartWaitMs)) break;
      ++got;
    }
    ::close(fds[0]);
    if (got > 1 && buf[got - 1] == '\n') display_ = ":" + std::string(buf, got - 1);
  }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  void stop() {
    reap(pid_, SIGTERM);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }
  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ww::testenv
