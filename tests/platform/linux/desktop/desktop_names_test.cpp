// Application names from desktop entries: how a WM_CLASS finds an entry,
// which Name a locale picks, and files no reader should trip over.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "platform/linux/desktop/desktop_names.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testenv::ScopedEnv;
using testenv::ScratchDir;

// Every lookup in the WM_CLASS table below reads this one fixture directory, so its files and that
// table's expected names have to be changed together.
const std::string kFixtureApps = std::string(WW_FIXTURES) + "/applications";

// Binary mode and an explicit length put the bytes on disk exactly as given, including NUL bytes,
// "\r\n" and invalid UTF-8. The stream closes when the function returns, so the whole text is in
// the file before a following refresh() reads it.
void writeFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// One WM_CLASS, split into instance and class, with the locale to look it up in. A name of nullopt
// means the lookup must find nothing.
struct LookupCase {
  const char* what;
  std::string instance;
  std::string wmClass;
  std::string locale;
  std::optional<std::string> name;
};

TEST(LinuxDesktopNames, FindsEntriesThroughWmClass) {
  // Letter case matters for StartupWMClass but not for file names: "Fancyterm-x" gets nothing
  // although "FancyTerm-X" matches, while "LEDGER" still finds Ledger Book. The last four rows ask
  // for one entry in different locales: de_AT has a translation of its own, de_CH.UTF-8@euro loses
  // its encoding, modifier and country and falls back to de, and fr_FR and C end at the plain
  // Name.
  const std::vector<LookupCase> cases = {
      {"StartupWMClass equals the class", "fancyterm", "FancyTerm-X", "", "Fancy Terminal"},
      {"StartupWMClass is compared exactly", "fancyterm-x", "Fancyterm-x", "", std::nullopt},
      {"StartupWMClass equals the instance", "crx_notes", "Browser", "", "Notes (web)"},
      {"file name equals the class, any case", "main", "LEDGER", "", "Ledger Book"},
      {"file name equals the instance", "ledger", "Accounts", "", "Ledger Book"},
      {"last part of a reverse-DNS file name", "viewer", "Viewer", "", "Picture Viewer"},
      {"whole reverse-DNS file name", "x", "org.Example.viewer", "", "Picture Viewer"},
      {"NoDisplay entries still name", "bgsync", "Bgsync", "", "Background Sync"},
      {"Hidden entries still name", "retired", "Retired", "", "Retired Tool"},
      {"entries in subdirectories", "gadget", "Gadget", "", "Gadget"},
      {"subdirectory id", "x", "vendor-gadget", "", "Gadget"},
      {"a link is no application", "webpage", "Webpage", "", std::nullopt},
      {"no entry", "mystery", "Mystery", "", std::nullopt},
      {"empty WM_CLASS", "", "", "", std::nullopt},
      {"language and country", "fancyterm", "FancyTerm-X", "de_AT.UTF-8", "Feines Terminal"},
      {"language only", "fancyterm", "FancyTerm-X", "de_CH.UTF-8@euro", "Schickes Terminal"},
      {"untranslated language", "fancyterm", "FancyTerm-X", "fr_FR.UTF-8", "Fancy Terminal"},
      {"C locale", "fancyterm", "FancyTerm-X", "C", "Fancy Terminal"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The locale is fixed at construction, so each row builds its own reader.
    DesktopNames names({kFixtureApps}, c.locale);
    names.refresh();
    // Both sides are optionals, so a row that expects nullopt fails if any name comes back, even
    // an empty one.
    EXPECT_EQ(names.lookup(c.instance, c.wmClass), c.name);
  }
}

// The text is a std::string and not a C string because one row carries a NUL byte in the middle of
// its name.
struct FileCase {
  const char* what;
  std::string text;
  std::string locale;
  std::optional<std::string> name;
};

// Each file is installed as probe.desktop and looked up by the class "Probe".
TEST(LinuxDesktopNames, OddAndHostileFiles) {
  // One line of 1 MiB plus 9 bytes: "Comment=" has 8, the filler 1048576, the newline 1. Placed
  // after a Name it must not harm it; placed before one, it pushes that Name beyond what is read.
  const std::string longLine = "Comment=" + std::string(1 << 20, 'x') + "\n";
  std::string junk;
  // 131 is odd, so the sequence runs through all 256 byte values before it repeats: 7, 138, 13 and
  // so on, 16 rounds in 4096 bytes. The junk therefore holds newlines, brackets and NULs, and is
  // the same on every run.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
  // Two rows depend on how their literals are written. "Bad\xff" is split from "Byte" because the
  // B would otherwise be read as another hex digit of the escape. The NUL row uses the sv suffix,
  // since a plain C string would end at the NUL and never reach "Byte". For the overlong name,
  // 10000 characters go in and exactly 256 must come out.
  const std::vector<FileCase> cases = {
      {"plain", "[Desktop Entry]\nName=Probe App\n", "", "Probe App"},
      {"no group", "Name=Nope\n", "", std::nullopt},
      {"another group first", "[Desktop Action new]\nName=Wrong\n[Desktop Entry]\nName=Right\n",
       "", "Right"},
      {"name only in a later group", "[Desktop Entry]\nType=Application\n[X-Extra]\nName=Wrong\n",
       "", std::nullopt},
      {"group name with different case", "[desktop entry]\nName=Wrong\n", "", std::nullopt},
      {"first of repeated keys", "[Desktop Entry]\nName=First\nName=Second\n", "", "First"},
      {"empty name", "[Desktop Entry]\nName=\n", "", std::nullopt},
      {"empty translation falls back", "[Desktop Entry]\nName=Plain\nName[fr]=\n", "fr_FR",
       "Plain"},
      {"country beats language", "[Desktop Entry]\nName=P\nName[fr]=F\nName[fr_CA]=FC\n",
       "fr_CA.UTF-8", "FC"},
      {"modifier", "[Desktop Entry]\nName=P\nName[sr]=S\nName[sr@latin]=SL\n", "sr_RS@latin",
       "SL"},
      {"Windows line ends", "[Desktop Entry]\r\nName=Crlf\r\n", "", "Crlf"},
      {"spaces around the key", "[Desktop Entry]\n  Name  =  Spaced  \n", "", "Spaced"},
      {"escaped control character", "[Desktop Entry]\nName=Tab\\tName\n", "", "Tab Name"},
      {"invalid UTF-8", "[Desktop Entry]\nName=Bad\xff" "Byte\n", "", "Bad\xEF\xBF\xBD" "Byte"},
      {"name before an overlong line", "[Desktop Entry]\nName=Long\n" + longLine, "", "Long"},
      {"name after the size cap", "[Desktop Entry]\n" + longLine + "Name=Late\n", "",
       std::nullopt},
      {"overlong name is cut", "[Desktop Entry]\nName=" + std::string(10000, 'n') + "\n", "",
       std::string(256, 'n')},
      {"binary junk", junk, "", std::nullopt},
      {"junk then an entry", junk + "\n[Desktop Entry]\nName=After Junk\n", "", "After Junk"},
      {"NUL inside the name", std::string("[Desktop Entry]\nName=Nul\0Byte\n"sv), "",
       "Nul Byte"},
      {"unterminated group line", "[Desktop Entry\nName=Open\n", "", std::nullopt},
      {"no newline at the end", "[Desktop Entry]\nName=End", "", "End"},
      {"empty file", "", "", std::nullopt},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row keeps the previous row's probe.desktop from answering for this
    // one.
    ScratchDir dir;
    writeFile(dir.path() / "probe.desktop", c.text);
    DesktopNames names({dir.path().string()}, c.locale);
    names.refresh();
    EXPECT_EQ(names.lookup("probe", "Probe"), c.name);
  }
}

// A reader that opened or read one of these files carelessly would hang here rather than fail an
// expectation, so a test run that stops in this test points at refresh().
TEST(LinuxDesktopNames, SpecialFilesAreSkippedWithoutBlocking) {
  ScratchDir dir;
  // Opening a FIFO for reading would wait for a writer forever.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.desktop").c_str(), 0644), 0);
  // The name ends in .desktop, so the suffix alone does not tell an entry from a directory.
  fs::create_directory(dir.path() / "folder.desktop");
  // The link leads to a device that never reports an end of file. Reading it to the end would not
  // finish, and looking at the link alone would not show what it points to.
  fs::create_symlink("/dev/zero", dir.path() / "zero.desktop");
  // An ordinary entry beside the odd ones shows that they are passed over one by one and do not
  // end the scan of the directory.
  writeFile(dir.path() / "real.desktop", "[Desktop Entry]\nName=Real\n");
  DesktopNames names({dir.path().string()}, "");
  names.refresh();
  EXPECT_EQ(names.lookup("fifo", "Fifo"), std::nullopt);
  EXPECT_EQ(names.lookup("folder", "Folder"), std::nullopt);
  EXPECT_EQ(names.lookup("zero", "Zero"), std::nullopt);
  EXPECT_EQ(names.lookup("real", "Real"), "Real");
}

// The two directories share one file name, editor.desktop, and differ in player.desktop, so both
// the overriding and the merging can be seen in a single lookup table.
TEST(LinuxDesktopNames, EarlierDirectoryWinsAndLaterOnesStillCount) {
  ScratchDir user;
  ScratchDir system;
  writeFile(user.path() / "editor.desktop", "[Desktop Entry]\nName=My Editor\n");
  writeFile(system.path() / "editor.desktop", "[Desktop Entry]\nName=Editor\n");
  // The lookup for this entry uses "main" and "PlayerMain", neither of which is its file name, so
  // StartupWMClass is what has to find it in the second directory.
  writeFile(system.path() / "player.desktop",
            "[Desktop Entry]\nName=Player\nStartupWMClass=PlayerMain\n");
  // The order of the list is the precedence: the user's directory comes first, so its
  // editor.desktop hides the system's.
  DesktopNames names({user.path().string(), system.path().string()}, "");
  names.refresh();
  EXPECT_EQ(names.lookup("editor", "Editor"), "My Editor");
  EXPECT_EQ(names.lookup("main", "PlayerMain"), "Player");
  // Three files but two ids: the hidden editor.desktop is not counted.
  EXPECT_EQ(names.entryCount(), 2U);
}

// One object lives through all the steps, because the point is what a repeated refresh() notices.
// No pause separates the steps, so a change has to be seen even when the directory's timestamps
// lie very close together.
TEST(LinuxDesktopNames, ReadsAgainWhenADirectoryChanges) {
  ScratchDir data;
  const fs::path apps = data.path() / "applications";
  // The directory does not exist yet. A missing one must give no names and still be looked for at
  // the next refresh().
  DesktopNames names({apps.string()}, "");
  names.refresh();
  EXPECT_EQ(names.lookup("tool", "Tool"), std::nullopt);

  // The directory appears.
  fs::create_directory(apps);
  writeFile(apps / "tool.desktop", "[Desktop Entry]\nName=Tool\n");
  names.refresh();
  EXPECT_EQ(names.lookup("tool", "Tool"), "Tool");

  // An entry is replaced the way installers do it: written aside, renamed over.
  writeFile(apps / ".tool.tmp", "[Desktop Entry]\nName=Tool 2\n");
  // A rename within one directory swaps the file in a single step, so a reader finds the old entry
  // or the new one, not a half-written file. The temporary name does not end in .desktop.
  fs::rename(apps / ".tool.tmp", apps / "tool.desktop");
  names.refresh();
  EXPECT_EQ(names.lookup("tool", "Tool"), "Tool 2");

  // The name learned earlier has to be forgotten along with its file.
  fs::remove(apps / "tool.desktop");
  names.refresh();
  EXPECT_EQ(names.lookup("tool", "Tool"), std::nullopt);
}

// For both variables nullopt and an empty string are separate inputs; the table expects the
// defaults from either.
struct DirsCase {
  const char* what;
  std::optional<std::string> dataHome;
  std::optional<std::string> dataDirs;
  std::vector<std::string> dirs;
};

TEST(LinuxDesktopNames, XdgApplicationDirectories) {
  // The data home comes first, then the data directories in their order. In the last row "rel" is
  // dropped with no default put in its place, and ":x/y::/c:/c" splits into "", "x/y", "", "/c"
  // and "/c", of which the one absolute path stays, once. In "/b/" the trailing slash must not
  // lead to a double one.
  const std::vector<DirsCase> cases = {
      {"defaults", std::nullopt, std::nullopt,
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"set", "/data/home", "/a:/b/",
       {"/data/home/applications", "/a/applications", "/b/applications"}},
      {"empty values mean the defaults", "", "",
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"relative and empty entries are ignored", "rel", ":x/y::/c:/c",
       {"/c/applications"}},
  };
  // The default data home is built from HOME, so a fixed value makes the expected paths
  // independent of who runs the test.
  const ScopedEnv home("HOME", "/home/u");
  for (const DirsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv dh("XDG_DATA_HOME", c.dataHome);
    const ScopedEnv dd("XDG_DATA_DIRS", c.dataDirs);
    EXPECT_EQ(xdgApplicationDirs(), c.dirs);
  }
}

// The first variable with a non-empty value wins: LC_ALL, then LC_MESSAGES, then LANG. Each block
// takes one more variable out of the running.
TEST(LinuxDesktopNames, MessagesLocaleFollowsThePosixOrder) {
  {
    // Three different values, so the answer shows which variable it came from.
    const ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    const ScopedEnv msg("LC_MESSAGES", "fr_FR.UTF-8");
    const ScopedEnv lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(messagesLocale(), "de_DE.UTF-8");
  }
  {
    // An empty LC_ALL counts as not set and must not be returned as an empty locale.
    const ScopedEnv all("LC_ALL", "");
    const ScopedEnv msg("LC_MESSAGES", "fr_FR.UTF-8");
    const ScopedEnv lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(messagesLocale(), "fr_FR.UTF-8");
  }
  {
    const ScopedEnv all("LC_ALL", std::nullopt);
    const ScopedEnv msg("LC_MESSAGES", std::nullopt);
    const ScopedEnv lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(messagesLocale(), "en_GB.UTF-8");
  }
}

}  // namespace
}  // namespace ww::lnx
