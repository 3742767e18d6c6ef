/*
 * Finds a backlight device under sysfs and hands out functions that read and set its level. getter
 * and setter each call chooseDevice once and capture the resulting paths by value, so the returned
 * functions do not depend on this object's lifetime. They stay with that device; a device that
 * appears later is seen only by asking for a new entry point. Setting writes sysfs first and turns
 * to logind only when that write is refused.
 */
#include "platform/linux/display/backlight.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/linux/display/backlight_select.h"
#include "platform/linux/display/logind_brightness.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

// More backlights than any machine has; a directory with more is not trusted.
constexpr size_t kMaxDevices = 32;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::optional<std::string> readAttr(int dirFd, const char* name) {
  std::string text;
  if (!readFileAt(dirFd, name, text)) return std::nullopt;
  return text;
}

// Call it straight after the failure, before another call can change errno. The -EIO fallback
// keeps a failure from being returned as 0, which means success.
int32_t errnoStatus() { return errno > 0 ? -errno : -EIO; }

// 0 when written; -EACCES-like when sysfs refuses us (then logind may help);
// another negative errno for any other failure.
int32_t writeSysfs(const std::string& file, uint64_t raw) {
  // O_TRUNC means nothing to sysfs but keeps a plain file (a recorded tree)
  // from holding the tail of a longer earlier number.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (!fd) return errnoStatus();
  const std::string text = std::to_string(raw) + "\n";
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  if (n < 0) return errnoStatus();
  // A short write may have passed on only part of the number, so it counts as a failure.
  if (static_cast<size_t>(n) != text.size()) return -EIO;
  return 0;
}

// Read-only sysfs counts as a refusal as well, since logind writes from its own process. Other
// errors go back to the caller unchanged.
bool deniedToUs(int32_t status) {
  return status == -EACCES || status == -EPERM || status == -EROFS;
}

}  // namespace

BacklightDisplay::BacklightDisplay(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

std::optional<std::string> BacklightDisplay::chooseDevice() const {
  std::unique_ptr<DIR, DirCloser> dir(::opendir((sysRoot_ + "/class/backlight").c_str()));
  if (!dir) return std::nullopt;
  std::vector<BacklightCandidate> candidates;
  while (const dirent* e = ::readdir(dir.get())) {
    // Skips "." and "..", along with any hidden entry.
    if (e->d_name[0] == '.') continue;
    // The 33rd entry gives up the whole choice instead of choosing among the first 32.
    if (candidates.size() >= kMaxDevices) return std::nullopt;
    BacklightCandidate c;
    c.name = e->d_name;
    UniqueFd dev(::openat(::dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A device that cannot be opened stays a candidate without a maximum, and chooseBacklight
    // passes over it.
    if (dev) {
      c.type = readAttr(dev.get(), "type");
      c.maxBrightness = readAttr(dev.get(), "max_brightness");
    }
    candidates.push_back(std::move(c));
  }
  return chooseBacklight(candidates);
}

std::optional<BrightnessGetter> BacklightDisplay::getter() {
  const auto device = chooseDevice();
  if (!device) return std::nullopt;
  const std::string dir = sysRoot_ + "/class/backlight/" + *device + "/";
  return BrightnessGetter([dir](uint32_t) -> std::optional<float> {
    std::string level;
    std::string max;
    if (!readFileAt(AT_FDCWD, (dir + "brightness").c_str(), level)) return std::nullopt;
    if (!readFileAt(AT_FDCWD, (dir + "max_brightness").c_str(), max)) return std::nullopt;
    return brightnessFraction(level, max);
  });
}

std::optional<BrightnessSetter> BacklightDisplay::setter() {
  const auto device = chooseDevice();
  if (!device) return std::nullopt;
  const std::string dir = sysRoot_ + "/class/backlight/" + *device + "/";
  return BrightnessSetter([dir, name = *device](uint32_t, float value) -> int32_t {
    std::string maxText;
    if (!readFileAt(AT_FDCWD, (dir + "max_brightness").c_str(), maxText)) return errnoStatus();
    const auto max = parseSysfsUnsigned(maxText);
    // The maximum is read again on each call, so it can be missing or zero here even though the
    // device was usable when chosen.
    if (!max || *max == 0) return -EINVAL;
    const auto raw = rawBrightness(value, *max);
    if (!raw) return -EINVAL;
    const int32_t status = writeSysfs(dir + "brightness", *raw);
    // Success returns here too, since 0 is not a refusal.
    if (!deniedToUs(status)) return status;
    const auto call = logindBrightnessCall(name, *raw);
    if (!call) return -ERANGE;
    return sendLogindBrightness(*call);
  });
}

}  // namespace ww::lnx
