// Small fixtures of the power-history tests: a scratch directory, a
// size-limited tmpfs, and points made to order.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_point.h"

namespace ww::testing {

class HistoryDir {
 public:
  HistoryDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ww-history-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  HistoryDir(const HistoryDir&) = delete;
  HistoryDir& operator=(const HistoryDir&) = delete;
  ~HistoryDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "/wattwarden/history.sqlite"; }

 private:
  std::string path_;
};

// A tmpfs mounted on a fresh directory for the life of the object; `error`
// says why when it could not be (mounting needs root).
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& options) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount -t tmpfs -o ") + options + ": " + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return dir_.path(); }
  bool remount(const std::string& options, unsigned long flags = 0) {
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
  }

 private:
  HistoryDir dir_;
  bool mounted_ = false;
  std::string error_;
};

// A point of a charger that cannot carry the load, ending at `time`.
inline HistoryPoint samplePoint(int64_t time, double batteryW = -4.0) {
  HistoryPoint p;
  p.time = time;
  p.intervalS = kPointSeconds;
  p.batteryW = batteryW;
  p.socPct = 80;
  p.onCharger = true;
  p.chargerInW = 27.5;
  p.chargerRatedW = 30;
  p.loadW = 31.5;
  p.cpuW = 12.25;
  p.eco = false;
  p.match = true;
  p.capW = 27.6;
  p.duty = 0.35;
  p.bandCount = 2;
  p.topApps = {{"Firefox", 50.0}, {"rustc", 20.0}};
  return p;
}

// Points every 10 s from `from` up to and including `to`.
inline std::vector<HistoryPoint> pointsBetween(int64_t from, int64_t to) {
  std::vector<HistoryPoint> points;
  for (int64_t t = from; t <= to; t += kPointSeconds) points.push_back(samplePoint(t));
  return points;
}

}  // namespace ww::testing
