#include "host/signal_pipe.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ww::host {
namespace {

std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onSignal(int signo) {
  const int saved = errno;
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signo);
    // A full pipe drops the byte: enough signals are already waiting.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

std::unique_ptr<SignalPipe> SignalPipe::open(std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
    return nullptr;
  }
  lnx::UniqueFd read(fds[0]);
  lnx::UniqueFd write(fds[1]);
  int expected = -1;
  if (!gWriteFd.compare_exchange_strong(expected, write.get())) {
    error = "a signal pipe is already open";
    return nullptr;
  }
  return std::unique_ptr<SignalPipe>(new SignalPipe(std::move(read), std::move(write)));
}

SignalPipe::SignalPipe(lnx::UniqueFd read, lnx::UniqueFd write)
    : read_(std::move(read)), write_(std::move(write)) {}

SignalPipe::~SignalPipe() {
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
    ::sigaction(it->first, &it->second, nullptr);
  }
  gWriteFd.store(-1);
}

bool SignalPipe::watch(int signo, std::function<void()> handler) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction before {};
  if (::sigaction(signo, &action, &before) != 0) return false;
  previous_.emplace_back(signo, before);
  handlers_.emplace_back(signo, std::move(handler));
  return true;
}

void SignalPipe::dispatch() {
  unsigned char arrived[64];
  for (;;) {
    const ssize_t n = ::read(read_.get(), arrived, sizeof arrived);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      for (auto& [signo, handler] : handlers_) {
        if (signo == arrived[i]) handler();
      }
    }
  }
}

}  // namespace ww::host
