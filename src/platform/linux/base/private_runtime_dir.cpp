#include "platform/linux/base/private_runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/base/notice_once.h"

namespace ww::lnx {
namespace {

std::string uidText(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

std::string modeText(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// An absolute $XDG_RUNTIME_DIR without trailing slashes; nothing when it is
// unset, empty or relative.
std::optional<std::string> xdgRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg == nullptr || xdg[0] != '/') return std::nullopt;
  std::string dir = xdg;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// An existing real directory of the effective user (a parent to make ours in).
bool isOwnDirectory(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::optional<std::string> privateDirectoryProblem(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path + " is missing";
    return path + " cannot be examined (" + std::strerror(errno) + ")";
  }
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  if (st.st_uid != ::geteuid()) {
    return path + " belongs to uid " + uidText(st.st_uid) + ", not to uid " + uidText(::geteuid());
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return path + " can be written by others (mode " + modeText(st.st_mode) + ")";
  }
  return std::nullopt;
}

RuntimeDirectory privateRuntimeDirectory() {
  const std::string uid = uidText(::geteuid());
  std::string directory;
  if (const auto runtime = xdgRuntimeDir(); runtime && isOwnDirectory(*runtime)) {
    directory = (*runtime == "/" ? "" : *runtime) + "/wattwarden";
  } else if (const std::string userRun = "/run/user/" + uid; isOwnDirectory(userRun)) {
    directory = userRun + "/wattwarden";
  } else {
    directory = "/tmp/wattwarden-" + uid;
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return {std::nullopt, directory + " cannot be created (" + std::strerror(errno) + ")"};
  }
  // Whether we made it or found it: in /tmp anyone could have made it first.
  if (auto problem = privateDirectoryProblem(directory)) return {std::nullopt, std::move(problem)};
  return {directory, std::nullopt};
}

RuntimeDirectory sessionRuntimeDirectory() {
  const auto runtime = xdgRuntimeDir();
  if (!runtime) return {std::nullopt, std::string("XDG_RUNTIME_DIR is not an absolute path")};
  if (auto problem = privateDirectoryProblem(*runtime)) return {std::nullopt, std::move(problem)};
  return {*runtime, std::nullopt};
}

void reportDirectoryProblemOnce(const std::string& problem, const std::string& consequence) {
  noticeOnce(problem + "; " + consequence);
}

}  // namespace ww::lnx
