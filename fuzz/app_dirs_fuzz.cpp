// Where an application is installed, from the path the kernel gives for its
// executable (/proc/PID/exe, any bytes): the directory is the path's own
// parent, never a directory many programs share, and the path lies inside it.
//
// Input: the executable's path.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/desktop/app_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto dir = appDirForExecutable(text);

  std::string_view path = text;
  if (path.ends_with(" (deleted)")) path.remove_suffix(10);
  if (!dir) {
    // Refused, an absolute path lies in a shared directory (the slashes
    // before its name aside).
    if (path.starts_with('/') && !path.ends_with('/')) {
      std::string_view parent = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
      while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
      WW_FUZZ_CHECK(isSharedProgramDir(parent));
    }
    return 0;
  }
  // The parent of the path: absolute, and not a shared one.
  WW_FUZZ_CHECK(!dir->empty() && dir->front() == '/');
  WW_FUZZ_CHECK(!isSharedProgramDir(*dir));
  WW_FUZZ_CHECK(*dir != "/" && !dir->ends_with('/'));
  WW_FUZZ_CHECK(path.starts_with(*dir + "/"));
  // After it, only the slashes that end it and the executable's name.
  std::string_view name = path.substr(dir->size());
  while (name.starts_with('/')) name.remove_prefix(1);
  WW_FUZZ_CHECK(!name.empty() && name.find('/') == std::string_view::npos);
  // The same program deleted meanwhile has the same directory.
  WW_FUZZ_CHECK(appDirForExecutable(std::string(path) + " (deleted)") == dir);

  // The executable lies inside its application's directory, and the
  // directory is not inside itself.
  ww::RunningApp app;
  app.pid = 1;
  app.appDir = *dir;
  const std::vector<ww::RunningApp> running = {app};
  WW_FUZZ_CHECK(insideAppDir(path, running));
  WW_FUZZ_CHECK(!insideAppDir(*dir, running));
  WW_FUZZ_CHECK(!insideAppDir(*dir + "x/" + std::string(name), running));
  return 0;
}
