// Launch at login through an XDG autostart entry: any program path this
// program can write into an entry registers, reads back as enabled and
// unregisters; an entry file of any content is read without harm and
// counts as enabled only when its Exec runs this program.
//
// Input: the program's path, and also the text of an entry file found in
// the autostart directory.
//
// The entry is found only through files, so XDG_CONFIG_HOME points at a
// scratch directory (scratch_dir.h) and the entry is written and read there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/xdg_autostart.h"
#include "scratch_dir.h"

namespace {

constexpr const char* kAppId = "wattwarden-fuzz";
// A program that does not exist, so that only its very path names it.
constexpr const char* kProgram = "/nonexistent/wattwarden-fuzz/wattwarden";

const std::string& entryPath() {
  static const std::string path = [] {
    const std::string& home = ww::fuzz::scratchDirectory();
    WW_FUZZ_CHECK(::setenv("XDG_CONFIG_HOME", home.c_str(), 1) == 0);
    return home + "/autostart/" + kAppId + ".desktop";
  }();
  return path;
}

void writeEntry(std::string_view text) {
  const std::string dir = entryPath().substr(0, entryPath().rfind('/'));
  ::mkdir(dir.c_str(), 0700);
  const int fd = ::open(entryPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  WW_FUZZ_CHECK(fd >= 0);
  WW_FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  using ww::LoginItemStatus;
  const std::string_view text = ww::fuzz::asText(data, size);
  entryPath();

  // The input as the program's path.
  XdgAutostart asInput(kAppId, std::string(text));
  const AutostartEntry entry = autostartEntry(text);
  WW_FUZZ_CHECK(entry.text.has_value() == entry.problem.empty());
  const auto registered = asInput.registerApp();
  WW_FUZZ_CHECK(registered.has_value() == !entry.text.has_value());
  if (entry.text) {
    const DesktopKeys keys = desktopEntryKeys(*entry.text);
    WW_FUZZ_CHECK(keys.count("TryExec") == 1 && keys.at("TryExec") == text);
    WW_FUZZ_CHECK(asInput.status() == LoginItemStatus::kEnabled);
  }
  WW_FUZZ_CHECK(!asInput.unregisterApp());
  WW_FUZZ_CHECK(asInput.status() == LoginItemStatus::kNotRegistered);

  // The input as an entry file someone left there.
  writeEntry(text);
  XdgAutostart program(kAppId, std::string(kProgram));
  if (program.status() == LoginItemStatus::kEnabled) {
    const DesktopKeys keys = desktopEntryKeys(text);
    const auto exec = keys.find("Exec");
    WW_FUZZ_CHECK(exec != keys.end());
    const auto args = splitExec(exec->second);
    WW_FUZZ_CHECK(args && !args->empty() && args->front() == kProgram);
    const auto type = keys.find("Type");
    WW_FUZZ_CHECK(type != keys.end() && type->second == "Application");
  }
  WW_FUZZ_CHECK(!program.unregisterApp());
  WW_FUZZ_CHECK(::access(entryPath().c_str(), F_OK) != 0);

  // The directory follows the environment's values: absolute ones only.
  const size_t nul = text.find('\0');
  const std::string_view first = text.substr(0, nul);
  const std::optional<std::string_view> second =
      nul == std::string_view::npos ? std::nullopt : std::optional(text.substr(nul + 1));
  const auto dir = autostartDirectory(first, second);
  if (dir) {
    WW_FUZZ_CHECK(dir->front() == '/' && dir->ends_with("/autostart"));
  } else {
    WW_FUZZ_CHECK(!first.starts_with('/') && !(second && second->starts_with('/')));
  }
  return 0;
}
