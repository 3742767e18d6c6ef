// Inputs the fuzz targets (fuzz/) found mishandled, each kept as it was
// found and fed to the parser it broke, with the answer it must give now.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/desktop/app_dirs.h"
#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/xdg_autostart.h"

namespace ww::lnx {
namespace {

using namespace std::string_view_literals;

// app_dirs_fuzz: the directory of an executable whose path has an empty
// component before its name kept a trailing slash, so it did not hold the
// executable by insideAppDir's rule ("/a/" + "/" is no prefix of "/a//b").
struct ExecutableCase {
  std::string_view exe;
  std::optional<std::string> dir;
};

TEST(FuzzRegressions, ApplicationDirectoryHasNoTrailingSlash) {
  const std::vector<ExecutableCase> cases = {
      {"/opt/Ve//\0\0ppbin-app"sv, "/opt/Ve"},
      {"/opt/vendor///app/app"sv, "/opt/vendor///app"},
      {"/usr/bin//tool"sv, std::nullopt},  // still the shared /usr/bin
      {"//tool"sv, std::nullopt},          // still the root
  };
  for (const ExecutableCase& c : cases) {
    SCOPED_TRACE(std::string(c.exe));
    const auto dir = appDirForExecutable(c.exe);
    EXPECT_EQ(dir, c.dir);
    if (!dir) continue;
    RunningApp app;
    app.pid = 1;
    app.appDir = *dir;
    EXPECT_TRUE(insideAppDir(c.exe, {app}));
  }
}

// xdg_autostart_fuzz: a program path ending in a space was written as a
// TryExec value that reads back without it (readers trim values), so the
// desktop would look for another file and skip the entry.
TEST(FuzzRegressions, AutostartEntryKeepsSpacesAtTheEndsOfTheProgramPath) {
  for (const std::string_view exe :
       {"/op)/Watt Warden/`bin/eta\" 10t "sv, " /leading/space"sv, "/both/ends "sv, "/x/ "sv}) {
    SCOPED_TRACE(std::string(exe));
    const AutostartEntry entry = autostartEntry(exe);
    ASSERT_TRUE(entry.text) << entry.problem;
    const DesktopKeys keys = desktopEntryKeys(*entry.text);
    EXPECT_EQ(keys.at("TryExec"), exe);
    EXPECT_EQ(splitExec(keys.at("Exec")), std::vector<std::string>{std::string(exe)});
  }
  // Spaces inside a value stay as they are.
  EXPECT_EQ(desktopString("a b").text, "a b");
  EXPECT_EQ(desktopString(" a b ").text, "\\sa b\\s");
}

}  // namespace
}  // namespace ww::lnx
