/*
 * Reads per-process and cgroup files and writes single values, turning failures into results: an
 * error number from the writer, nothing from the readers. The /proc readers build their path with
 * pidPath and leave the text to the parsers. stampOf gives a process an identity that isAlive
 * later compares with a fresh reading.
 */
#include "platform/linux/band/budget_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/base/proc_parse.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

std::string pidPath(const std::string& procRoot, int32_t pid, const char* leaf) {
  return procRoot + "/" + std::to_string(pid) + "/" + leaf;
}

}  // namespace

int writeSmallFile(const std::string& path, std::string_view text) {
  // Without O_CREAT a missing file gives ENOENT instead of being created, and O_NOFOLLOW refuses a
  // symlink as the last component.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd) return errno;
  ssize_t n;
  do {
    n = ::write(fd.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  // A short write is reported as EIO and not continued, since the remainder would reach a cgroup
  // file as a separate value.
  return static_cast<size_t>(n) == text.size() ? 0 : EIO;
}

std::optional<ProcessStamp> stampOf(const std::string& procRoot, int32_t pid) {
  const auto text = readSmallFile(pidPath(procRoot, pid, "stat"));
  if (!text) return std::nullopt;
  const auto stat = parseStat(*text);
  const auto times = parseProcTimes(*text);
  // A zombie keeps its stat file until it is reaped, so a readable file alone does not prove a
  // live process.
  if (!stat || !times || stat->pid != pid || stat->state == 'Z' || stat->state == 'X') {
    return std::nullopt;
  }
  return ProcessStamp{pid, times->startTime};
}

std::optional<int32_t> parentOf(const std::string& procRoot, int32_t pid) {
  const auto text = readSmallFile(pidPath(procRoot, pid, "stat"));
  if (!text) return std::nullopt;
  const auto stat = parseStat(*text);
  if (!stat || stat->pid != pid) return std::nullopt;
  return stat->ppid;
}

bool isAlive(const std::string& procRoot, const ProcessStamp& stamp) {
  const auto now = stampOf(procRoot, stamp.pid);
  return now && *now == stamp;
}

std::optional<std::vector<CgroupMembership>> membershipsOf(const std::string& procRoot,
                                                            int32_t pid) {
  const auto text = readSmallFile(pidPath(procRoot, pid, "cgroup"));
  if (!text) return std::nullopt;
  return parseProcCgroup(*text);
}

std::optional<std::vector<int32_t>> procsIn(const std::string& dir) {
  const auto text = readSmallFile(dir + "/cgroup.procs");
  if (!text) return std::nullopt;
  return parseCgroupProcs(*text);
}

}  // namespace ww::lnx
