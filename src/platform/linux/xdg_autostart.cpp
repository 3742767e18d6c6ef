#include "platform/linux/xdg_autostart.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

std::optional<std::string> homeDirectory() {
  if (auto home = env("HOME"); home && !home->empty()) return std::string(*home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::optional<std::string> readLink(const char* path) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(path, buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa{};
  struct stat sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::optional<std::string> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoText(errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// A temporary file next to its target, removed unless renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) path_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes the descriptor; false when the close reports a lost write.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Moves the file over `target`; from then on it is no longer removed.
  bool renameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

std::optional<std::string> makeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
  return "cannot create " + dir + ": " + errnoText(errno);
}

}  // namespace

std::optional<std::string> autostartDirectory(std::optional<std::string_view> xdgConfigHome,
                                              std::optional<std::string_view> home) {
  if (xdgConfigHome && !xdgConfigHome->empty() && xdgConfigHome->front() == '/') {
    return std::string(*xdgConfigHome) + "/autostart";
  }
  if (home && !home->empty() && home->front() == '/') {
    return std::string(*home) + "/.config/autostart";
  }
  return std::nullopt;
}

AutostartEntry autostartEntry(std::string_view executable) {
  const DesktopValue exec = execValueForProgram(executable);
  if (!exec.text) return {std::nullopt, exec.problem};
  const DesktopValue tryExec = desktopString(executable);
  if (!tryExec.text) return {std::nullopt, tryExec.problem};
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=WattWarden\n"
      "Comment=Eco Mode and Match Charger for the laptop's battery\n";
  text += "Exec=" + *exec.text + "\n";
  text += "TryExec=" + *tryExec.text + "\n";
  text +=
      "Icon=wattwarden\n"
      "Terminal=false\n"
      "NoDisplay=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return {std::move(text), {}};
}

XdgAutostart::XdgAutostart(std::string appId, std::optional<std::string> executable)
    : appId_(std::move(appId)), executable_(std::move(executable)) {}

std::optional<std::string> XdgAutostart::executable() const {
  if (executable_) return executable_;
  auto path = readLink("/proc/self/exe");
  // A binary replaced while running reads as "<path> (deleted)"; the entry
  // should start whatever now lives at <path>.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path && path->ends_with(kDeleted) && ::access(path->c_str(), F_OK) != 0) {
    path->resize(path->size() - kDeleted.size());
  }
  return path;
}

std::optional<std::string> XdgAutostart::entryPath() const {
  auto home = env("HOME");
  std::optional<std::string> passwdHome;
  if (!home || home->empty()) {
    passwdHome = homeDirectory();
    if (passwdHome) home = *passwdHome;
  }
  auto dir = autostartDirectory(env("XDG_CONFIG_HOME"), home);
  if (!dir) return std::nullopt;
  return *dir + "/" + appId_ + ".desktop";
}

LoginItemStatus XdgAutostart::status() {
  const auto path = entryPath();
  std::string text;
  if (!path || !readFileAt(AT_FDCWD, path->c_str(), text)) return LoginItemStatus::kNotRegistered;
  const DesktopKeys keys = desktopEntryKeys(text);
  const auto value = [&keys](std::string_view key) -> std::string_view {
    const auto it = keys.find(key);
    return it == keys.end() ? std::string_view{} : std::string_view(it->second);
  };
  if (value("Type") != "Application" || value("Hidden") == "true" ||
      value("X-GNOME-Autostart-enabled") == "false") {
    return LoginItemStatus::kNotRegistered;
  }
  const auto args = splitExec(value("Exec"));
  if (!args || args->empty()) return LoginItemStatus::kNotRegistered;
  // Only an entry that starts this program is ours; one left behind by a
  // copy that has moved is replaced by the next registration.
  const auto self = executable();
  if (self && !sameFile(args->front(), *self)) return LoginItemStatus::kNotRegistered;
  return LoginItemStatus::kEnabled;
}

std::optional<std::string> XdgAutostart::registerApp() {
  const auto self = executable();
  if (!self) return "cannot tell where this program lives (/proc/self/exe is unreadable)";
  const AutostartEntry entry = autostartEntry(*self);
  if (!entry.text) {
    return "this program's path cannot be written into an autostart entry: " + entry.problem;
  }
  const auto path = entryPath();
  if (!path) return "no configuration directory: neither XDG_CONFIG_HOME nor HOME is absolute";
  const std::string dir = path->substr(0, path->rfind('/'));
  const std::string configHome = dir.substr(0, dir.rfind('/'));
  // The configuration directory itself may be missing too; a failure there
  // shows up as the autostart directory's error.
  if (!configHome.empty()) makeDirectory(configHome);
  if (auto error = makeDirectory(dir)) return error;

  TempFile temp(dir + "/." + appId_ + ".desktop.XXXXXX");
  const auto fail = [&path](const char* what, const std::string& why) {
    return std::string("cannot ") + what + " " + *path + ": " + why;
  };
  if (!temp.valid()) return fail("write", errnoText(errno));
  if (auto error = writeAll(temp.fd(), *entry.text)) return fail("write", *error);
  if (::fchmod(temp.fd(), 0644) != 0) return fail("write", errnoText(errno));
  if (::fsync(temp.fd()) != 0) return fail("write", errnoText(errno));
  if (!temp.close()) return fail("write", errnoText(errno));
  if (!temp.renameTo(*path)) return fail("replace", errnoText(errno));
  // The rename itself reaches the disk with the directory.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd) ::fsync(dirFd.get());
  return std::nullopt;
}

std::optional<std::string> XdgAutostart::unregisterApp() {
  const auto path = entryPath();
  if (!path) return std::nullopt;  // nowhere an entry could be
  // ENOTDIR: a file stands where a directory of the path should be, so no
  // entry can exist either.
  if (::unlink(path->c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return "cannot remove " + *path + ": " + errnoText(errno);
}

}  // namespace ww::lnx
