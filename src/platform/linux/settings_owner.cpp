#include "platform/linux/settings_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ww::lnx {
namespace {

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string uidText(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

}  // namespace

std::optional<std::string> settingsWriteProblem(const std::string& file) {
  std::string dir = parentOf(file);
  struct stat st{};
  while (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || dir == "/" || dir == ".") {
      return dir + " cannot be examined (" + std::strerror(errno) + ")";
    }
    dir = parentOf(dir);
  }
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::geteuid()) {
    return dir + " belongs to uid " + uidText(st.st_uid) + ", not to uid " + uidText(::geteuid());
  }
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return dir + " cannot be written (" + std::strerror(errno) + ")";
  }
  return std::nullopt;
}

}  // namespace ww::lnx
