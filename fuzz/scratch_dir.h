// A private directory for targets whose code under test reads or writes
// only files: made once per process in /dev/shm where it can be (so that
// the fsync of an atomic write costs nothing), else in $TMPDIR or /tmp, and
// removed with what it holds when the process ends normally.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"

namespace ww::fuzz {

namespace detail {
inline std::string& scratchPath() {
  static std::string path;
  return path;
}
inline void removeScratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratchPath(), ec);
}
}  // namespace detail

inline const std::string& scratchDirectory() {
  std::string& path = detail::scratchPath();
  if (!path.empty()) return path;
  struct stat st {};
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
    base = "/dev/shm";
  }
  std::string pattern = base + "/wattwarden-fuzz-XXXXXX";
  WW_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  path = pattern;
  std::atexit(detail::removeScratch);
  return path;
}

}  // namespace ww::fuzz
