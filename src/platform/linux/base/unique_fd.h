// Owns one file descriptor and closes it when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ww::lnx {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying short writes and interruptions; false on
// any failure.
inline bool writeFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads a whole (small) file relative to a directory descriptor into `out`;
// false when it cannot be opened or read. `out` keeps its capacity.
inline bool readFileAt(int dirFd, const char* path, std::string& out) {
  UniqueFd fd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1U << 20)) return false;  // nothing we read is this large
  }
  return true;
}

// The whole of a small file; nothing when it cannot be opened or read.
inline std::optional<std::string> readSmallFile(const std::string& path) {
  std::string text;
  if (!readFileAt(AT_FDCWD, path.c_str(), text)) return std::nullopt;
  return text;
}

// One read of a small file relative to a directory descriptor into `buf`
// (kernel text files such as /proc/PID/stat arrive whole in one read); the
// byte count, or nothing when it cannot be opened or read (errno tells why;
// an empty file, a process that has gone, gives ESRCH).
inline std::optional<size_t> readOnceAt(int dirFd, const char* path, char* buf, size_t size) {
  UniqueFd fd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, size);
  } while (n < 0 && errno == EINTR);
  if (n == 0) errno = ESRCH;
  if (n <= 0) return std::nullopt;
  return static_cast<size_t>(n);
}

}  // namespace ww::lnx
