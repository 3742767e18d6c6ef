// Whether a pid is a live process of a given user, from the owner of its
// /proc directory (the kernel gives it the process's effective uid). The
// media watchers count only the user's own processes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ww::lnx {

inline bool processOwnedBy(const std::string& procRoot, int32_t pid, uid_t uid) {
  if (pid <= 0) return false;
  struct stat st {};
  const std::string dir = procRoot + "/" + std::to_string(pid);
  return ::stat(dir.c_str(), &st) == 0 && st.st_uid == uid;
}

}  // namespace ww::lnx
