// Launch at login through an XDG autostart entry, in a scratch
// XDG_CONFIG_HOME: the Exec quoting, the status rules and the file handling.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup/globals.h"
#include "linux_test_support.h"
#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/xdg_autostart.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::runUnprivileged;
using testenv::ScopedEnv;
using testenv::ScratchDir;

using Args = std::vector<std::string>;

using testenv::readText;
using testenv::writeText;

// How a launcher reads an Exec value, written apart from the code under test
// and stricter than it: string escapes are undone first, then the quoting;
// a reserved character outside quotes, a bare ", ` or $ inside them, an
// unknown backslash escape or any field code other than %% is an error.
std::optional<Args> launcherArgs(std::string_view raw) {
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      value += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 's': value += ' '; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case '\\': value += '\\'; break;
      default: value += '\\'; value += raw[i];
    }
  }
  const std::string_view reserved = "\t\n\"'\\><~|&;$*?#()`";
  Args args;
  std::optional<std::string> arg;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%') {
      if (i + 1 == value.size() || value[i + 1] != '%') return std::nullopt;
      arg = arg.value_or("") + '%';
      ++i;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        const std::string_view escapable = "\"`$\\";
        if (i + 1 == value.size() || escapable.find(value[i + 1]) == std::string_view::npos) {
          return std::nullopt;
        }
        *arg += value[++i];
      } else if (c == '`' || c == '$') {
        return std::nullopt;
      } else {
        *arg += c;
      }
    } else if (c == ' ') {
      if (arg) args.push_back(*arg);
      arg.reset();
    } else if (c == '"') {
      quoted = true;
      arg = arg.value_or("");
    } else if (reserved.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      arg = arg.value_or("") + c;
    }
  }
  if (quoted) return std::nullopt;
  if (arg) args.push_back(*arg);
  return args;
}

// ---------------------------------------------------------------------------
// Exec quoting

TEST(AutostartExec, ProgramPathsAreQuotedSoTheyComeBackAsOneArgument) {
  struct Case {
    std::string path;
    std::string exec;  // exactly as written after "Exec="
  };
  const Case cases[] = {
      {"/usr/bin/wattwarden", "/usr/bin/wattwarden"},
      {"/opt/Watt Warden/wattwarden", R"("/opt/Watt Warden/wattwarden")"},
      {R"(/tmp/a"b/w)", R"("/tmp/a\\"b/w")"},
      {R"(/tmp/a\b/w)", R"("/tmp/a\\\\b/w")"},
      {"/tmp/$HOME/w", R"("/tmp/\\$HOME/w")"},
      {"/tmp/`id`/w", R"("/tmp/\\`id\\`/w")"},
      {"/tmp/100%/w", "/tmp/100%%/w"},
      {"/tmp/50% off/w", R"("/tmp/50%% off/w")"},
      {"/tmp/%U/w", "/tmp/%%U/w"},
      {"/tmp/it's/w", R"("/tmp/it's/w")"},
      {"/tmp/x;rm -rf ~/w", R"("/tmp/x;rm -rf ~/w")"},
      {"/tmp/a>b|c&d<e*f?g#h(i)/w", R"("/tmp/a>b|c&d<e*f?g#h(i)/w")"},
      {R"(/tmp/"; touch /tmp/owned; "/w)", R"("/tmp/\\"; touch /tmp/owned; \\"/w")"},
      {"/tmp/über/w", "/tmp/über/w"},
      {"/tmp/a=b/w", "/tmp/a=b/w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DesktopValue exec = execValueForProgram(c.path);
    ASSERT_TRUE(exec.text) << exec.problem;
    EXPECT_EQ(*exec.text, c.exec);
    EXPECT_EQ(launcherArgs(*exec.text), Args{c.path});
    // Our own reader agrees, through the whole file.
    const auto keys = desktopEntryKeys("[Desktop Entry]\nExec=" + *exec.text + "\n");
    ASSERT_EQ(keys.count("Exec"), 1U);
    EXPECT_EQ(splitExec(keys.at("Exec")), Args{c.path});
  }
}

TEST(AutostartExec, PathsThatCannotBeWrittenSafelyAreRefused) {
  const std::string refused[] = {
      "/tmp/a\nb/w", "/tmp/a\tb/w", "/tmp/a\rb/w", "/tmp/a\x7f" "b/w",
      std::string("/tmp/a\0b/w", 10), "/tmp/\xff\xfe/w", "/tmp/\xc3/w", "",
  };
  for (const auto& path : refused) {
    const DesktopValue exec = execValueForProgram(path);
    EXPECT_FALSE(exec.text) << path;
    EXPECT_FALSE(exec.problem.empty()) << path;
  }
}

TEST(AutostartExec, ExecValuesWrittenByOthersSplitIntoArguments) {
  struct Case {
    std::string_view exec;
    std::optional<Args> args;
  };
  const Case cases[] = {
      {"wattwarden", Args{"wattwarden"}},
      {"wattwarden --hidden %U", Args{"wattwarden", "--hidden"}},
      {R"("/opt/W W/ww" %f --x)", Args{"/opt/W W/ww", "--x"}},
      {"  /usr/bin/ww   -v ", Args{"/usr/bin/ww", "-v"}},
      {R"(ww "" end)", Args{"ww", "", "end"}},
      {R"(ww "a"b"c")", Args{"ww", "abc"}},
      {R"(ww "\"\`\$\\")", Args{"ww", R"("`$\)"}},
      {"ww 100%%", Args{"ww", "100%"}},
      {"ww %", Args{"ww", "%"}},
      {"", Args{}},
      {R"("/opt/unterminated)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(splitExec(c.exec), c.args) << c.exec;
}

TEST(AutostartEntryFile, KeysComeFromTheDesktopEntryGroupOnly) {
  const auto keys = desktopEntryKeys(
      "# written by hand\n"
      "[Desktop Action quit]\n"
      "Exec=other --quit\n"
      "[Desktop Entry]\n"
      "  Type = Application  \n"
      "Name[de]=WattWächter\n"
      "Name=WattWarden\n"
      "Name=Second\n"
      "Comment=two\\sspaces\\\\ and\\ttab\n"
      "no equals sign here\n"
      "=no key\n"
      "[Other]\n"
      "Hidden=true\n");
  const DesktopKeys expected = {
      {"Type", "Application"},
      {"Name[de]", "WattWächter"},
      {"Name", "WattWarden"},
      {"Comment", "two spaces\\ and\ttab"},
  };
  EXPECT_EQ(keys, expected);
}

// ---------------------------------------------------------------------------
// The entry on disk

struct AutostartHome {
  ScratchDir scratch;
  fs::path config = scratch.path() / "config";
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.string()};
  fs::path entry = config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
};

TEST(AutostartDirectory, FollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string_view> xdg, home;
    std::optional<std::string> dir;
  };
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config/autostart"},
      {std::nullopt, "/home/u", "/home/u/.config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},
      {"relative/config", "/home/u", "/home/u/.config/autostart"},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(autostartDirectory(c.xdg, c.home), c.dir);
}

TEST(AutostartFile, RegisterStatusUnregisterRoundTrip) {
  AutostartHome home;
  const std::string exe = R"(/opt/Watt "Warden" $1/100%/wattwarden)";
  XdgAutostart login(kAppIdentifier, exe);

  EXPECT_EQ(login.status(), LoginItemStatus::kNotRegistered);
  EXPECT_EQ(login.registerApp(), std::nullopt);
  EXPECT_EQ(login.status(), LoginItemStatus::kEnabled);

  // Missing directories were made private; nothing but the entry is left.
  for (const fs::path& dir : {home.config, home.config / "autostart"}) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700U) << dir;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(home.config / "autostart")) files.push_back(e.path());
  EXPECT_EQ(files, std::vector<fs::path>{home.entry});

  const auto keys = desktopEntryKeys(readText(home.entry));
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("Name"), "WattWarden");
  EXPECT_EQ(keys.at("X-GNOME-Autostart-enabled"), "true");
  EXPECT_EQ(keys.at("TryExec"), exe);
  std::string execLine;
  for (std::istringstream in(readText(home.entry)); std::getline(in, execLine);) {
    if (execLine.starts_with("Exec=")) break;
  }
  EXPECT_EQ(launcherArgs(std::string_view(execLine).substr(5)), Args{exe});

  EXPECT_EQ(login.unregisterApp(), std::nullopt);
  EXPECT_FALSE(fs::exists(home.entry));
  EXPECT_EQ(login.status(), LoginItemStatus::kNotRegistered);
  EXPECT_EQ(login.unregisterApp(), std::nullopt) << "a missing entry is already unregistered";
}

TEST(AutostartFile, TheRunningExecutableIsTheDefaultProgram) {
  AutostartHome home;
  XdgAutostart login(kAppIdentifier);
  ASSERT_EQ(login.registerApp(), std::nullopt);
  const auto keys = desktopEntryKeys(readText(home.entry));
  EXPECT_EQ(splitExec(keys.at("Exec")), Args{fs::read_symlink("/proc/self/exe").string()});
  EXPECT_EQ(login.status(), LoginItemStatus::kEnabled);
}

TEST(AutostartFile, WithoutXdgConfigHomeTheEntryLivesUnderHome) {
  ScratchDir scratch;
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv homeEnv("HOME", scratch.path().string());
  XdgAutostart login(kAppIdentifier, "/usr/bin/wattwarden");
  ASSERT_EQ(login.registerApp(), std::nullopt);
  const std::string name = std::string(kAppIdentifier) + ".desktop";
  EXPECT_TRUE(fs::exists(scratch.path() / ".config/autostart" / name));
}

TEST(AutostartFile, OnlyAnEnabledEntryForThisProgramCounts) {
  ScratchDir outside;
  const fs::path program = outside.path() / "wattwarden";
  writeText(program, "");
  fs::create_symlink(program, outside.path() / "ww-link");
  const std::string exe = program.string();
  const std::string link = (outside.path() / "ww-link").string();

  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no entry at all
    LoginItemStatus status;
  };
  const std::string base = "[Desktop Entry]\nType=Application\nName=WattWarden\n";
  const Case cases[] = {
      {"no entry", std::nullopt, LoginItemStatus::kNotRegistered},
      {"plain", base + "Exec=" + exe + "\n", LoginItemStatus::kEnabled},
      {"with arguments and comments", "# mine\n" + base + "Exec = " + exe + " --quiet %U\n",
       LoginItemStatus::kEnabled},
      {"through a link to this program", base + "Exec=" + link + "\n", LoginItemStatus::kEnabled},
      {"hidden", base + "Exec=" + exe + "\nHidden=true\n", LoginItemStatus::kNotRegistered},
      {"switched off", base + "Exec=" + exe + "\nX-GNOME-Autostart-enabled=false\n",
       LoginItemStatus::kNotRegistered},
      {"another program", base + "Exec=/usr/bin/other\n", LoginItemStatus::kNotRegistered},
      {"not an application", "[Desktop Entry]\nType=Link\nExec=" + exe + "\n",
       LoginItemStatus::kNotRegistered},
      {"no Exec", base, LoginItemStatus::kNotRegistered},
      {"Exec in another group", base + "[Desktop Action x]\nExec=" + exe + "\n",
       LoginItemStatus::kNotRegistered},
      {"open quote", base + "Exec=\"" + exe + "\n", LoginItemStatus::kNotRegistered},
      {"not a desktop entry", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10),
       LoginItemStatus::kNotRegistered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AutostartHome home;
    if (c.file) {
      fs::create_directories(home.entry.parent_path());
      writeText(home.entry, *c.file);
    }
    XdgAutostart login(kAppIdentifier, exe);
    EXPECT_EQ(login.status(), c.status);
    // Registering always ends enabled, replacing whatever stood there.
    EXPECT_EQ(login.registerApp(), std::nullopt);
    EXPECT_EQ(login.status(), LoginItemStatus::kEnabled);
  }
}

TEST(AutostartFile, AProgramPathThatCannotBeQuotedIsRefusedWithoutWriting) {
  AutostartHome home;
  XdgAutostart login(kAppIdentifier, "/tmp/evil\nX-Injected=true/wattwarden");
  const auto error = login.registerApp();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("control character"), std::string::npos) << *error;
  EXPECT_EQ(error->find('\n'), std::string::npos) << "the error is one log line";
  EXPECT_FALSE(fs::exists(home.config / "autostart"));
  EXPECT_EQ(login.status(), LoginItemStatus::kNotRegistered);
}

TEST(AutostartFile, AFileWhereTheDirectoryShouldBeIsAnErrorNotACrash) {
  ScratchDir scratch;
  writeText(scratch.path() / "config", "not a directory");
  ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "config").string());
  XdgAutostart login(kAppIdentifier, "/usr/bin/wattwarden");
  const auto error = login.registerApp();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Not a directory"), std::string::npos) << *error;
  EXPECT_EQ(login.status(), LoginItemStatus::kNotRegistered);
  EXPECT_EQ(login.unregisterApp(), std::nullopt) << "no entry can exist there";
}

TEST(AutostartFile, ADirectoryWeMayNotWriteGivesErrorTexts) {
  AutostartHome home;
  XdgAutostart login(kAppIdentifier, "/usr/bin/wattwarden");
  ASSERT_EQ(login.registerApp(), std::nullopt);
  fs::permissions(home.config,
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home.config / "autostart",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                      fs::perms::others_exec);
  const auto texts = runUnprivileged([&] {
    const auto reg = login.registerApp();
    const auto unreg = login.unregisterApp();
    const bool enabled = login.status() == LoginItemStatus::kEnabled;
    return (reg ? *reg : "<none>") + "\n" + (unreg ? *unreg : "<none>") + "\n" +
           (enabled ? "enabled" : "not enabled");
  });
  ASSERT_TRUE(texts) << "could not run as an unprivileged user";
  std::istringstream lines(*texts);
  std::string reg, unreg, status;
  std::getline(lines, reg);
  std::getline(lines, unreg);
  std::getline(lines, status);
  EXPECT_NE(reg.find("Permission denied"), std::string::npos) << reg;
  EXPECT_NE(unreg.find("Permission denied"), std::string::npos) << unreg;
  EXPECT_NE(unreg.find(home.entry.string()), std::string::npos) << unreg;
  EXPECT_EQ(status, "enabled") << "a failed unregistration leaves the entry in place";
  EXPECT_TRUE(fs::exists(home.entry));
}

}  // namespace
}  // namespace ww::lnx
