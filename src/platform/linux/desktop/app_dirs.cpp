#include "platform/linux/desktop/app_dirs.h"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "util/path_within.h"

namespace ww::lnx {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string_view lastComponent(std::string_view dir) {
  const size_t slash = dir.rfind('/');
  return slash == std::string_view::npos ? dir : dir.substr(slash + 1);
}

std::string_view parentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// A Debian multiarch tuple such as x86_64-linux-gnu, arm-linux-gnueabihf,
// aarch64-linux-musl or i386-gnu (the Hurd).
bool isMultiarchTuple(std::string_view name) {
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  const std::string_view rest = name.substr(dash + 1);
  return rest.starts_with("linux-") || rest.starts_with("kfreebsd-") || rest == "gnu";
}

}  // namespace

bool isSharedProgramDir(std::string_view dir) {
  static constexpr std::array<std::string_view, 4> kProgramDirNames = {"bin", "sbin", "games",
                                                                      "libexec"};
  // Library directories, and the tops of trees that hold many programs' own
  // directories: a program lying loose there owns none of its neighbours.
  static constexpr std::array<std::string_view, 13> kLibraryDirs = {
      "/",     "/usr/lib", "/usr/lib64", "/lib",     "/lib64", "/usr/local/lib", "/opt",
      "/usr",  "/usr/local", "/tmp",     "/var/tmp", "/home",  "/root"};
  for (const std::string_view name : kProgramDirNames) {
    if (lastComponent(dir) == name) return true;
  }
  for (const std::string_view lib : kLibraryDirs) {
    if (dir == lib) return true;
  }
  const std::string_view parent = parentOf(dir);
  if (parent == "/home") return true;  // a home directory
  return (parent == "/usr/lib" || parent == "/lib") && isMultiarchTuple(lastComponent(dir));
}

std::optional<std::string> appDirForExecutable(std::string_view exePath) {
  if (exePath.ends_with(kDeletedSuffix)) exePath.remove_suffix(kDeletedSuffix.size());
  if (exePath.empty() || exePath.front() != '/' || exePath.back() == '/') return std::nullopt;
  std::string_view dir = parentOf(exePath);
  // "/a//b" lies in "/a" (a path the kernel would not write, but a
  // directory with a trailing slash would claim too little).
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (isSharedProgramDir(dir)) return std::nullopt;
  return std::string(dir);
}

std::optional<std::string> appDirOfProcess(int procDirFd, int32_t pid) {
  if (procDirFd < 0 || pid < 1) return std::nullopt;
  char link[32];
  std::snprintf(link, sizeof link, "%d/exe", static_cast<int>(pid));
  char target[4096];
  const ssize_t n = ::readlinkat(procDirFd, link, target, sizeof target);
  // A full buffer may be a cut path.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  return appDirForExecutable(std::string_view(target, static_cast<size_t>(n)));
}

bool insideAppDir(std::string_view path, const std::vector<RunningApp>& running) {
  for (const RunningApp& app : running) {
    if (app.appDir && isWithinDirectory(path, *app.appDir)) return true;
  }
  return false;
}

}  // namespace ww::lnx
