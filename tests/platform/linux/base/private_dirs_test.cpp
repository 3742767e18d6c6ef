// Directories that are not ours: the runtime directory of the band's journal
// and of the KWin script, and the settings directory, on the real file
// system, through the functions and through the program itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/json_settings_store.h"
#include "platform/linux/base/private_runtime_dir.h"
#include "platform/linux/settings_owner.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::ScopedEnv;
using testenv::ScratchDir;

const std::string kUid = std::to_string(::geteuid());

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Runs the program with the environment changed as given (a value of
// nothing unsets the variable); standard error goes to a file so that the
// two streams cannot block each other.
Outcome runProgram(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                   const std::string& prefix = "") {
  ScratchDir spool;
  const fs::path errPath = spool.path() / "err";
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, 2);
    ::unsetenv("WATTWARDEN_PLATFORM");
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::string command = prefix.empty() ? "exec" : prefix;
    for (const auto& a : argv) command += " '" + a + "'";
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  Outcome r;
  r.out = drain(out[0]);
  ::close(out[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = testenv::readText(errPath);
  return r;
}

std::string lastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// ---- the check itself ----

TEST(PrivateDirectoryProblem, SaysWhyEachDirectoryIsNotPrivate) {
  ScratchDir scratch;
  const fs::path mine = scratch.path() / "mine";
  const fs::path open = scratch.path() / "open";
  const fs::path group = scratch.path() / "group";
  const fs::path file = scratch.path() / "file";
  const fs::path link = scratch.path() / "link";
  for (const auto& d : {mine, open, group}) fs::create_directory(d);
  fs::permissions(mine, fs::perms::owner_all);
  fs::permissions(open, fs::perms::all);
  fs::permissions(group, fs::perms::owner_all | fs::perms::group_all);
  testenv::writeText(file, "x");
  fs::create_directory_symlink(mine, link);
  std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
      {mine, std::nullopt},
      {open, open.string() + " can be written by others (mode 0777)"},
      {group, group.string() + " can be written by others (mode 0770)"},
      {file, file.string() + " is not a directory"},
      {link, link.string() + " is a symbolic link"},
      {scratch.path() / "missing", (scratch.path() / "missing").string() + " is missing"},
  };
  if (::geteuid() == 0) {
    const fs::path theirs = scratch.path() / "theirs";
    fs::create_directory(theirs);
    fs::permissions(theirs, fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), testenv::kNobodyUid, testenv::kNobodyGid), 0);
    cases.emplace_back(theirs, theirs.string() + " belongs to uid 65534, not to uid 0");
  }
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(privateDirectoryProblem(path.string()), expected) << path;
  }
}

TEST(SessionRuntimeDirectory, UsesOnlyAPrivateXdgRuntimeDir) {
  ScratchDir scratch;
  const fs::path mine = scratch.path() / "run";
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms::owner_all);
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", mine.string() + "/");
    EXPECT_EQ(sessionRuntimeDirectory().path, mine.string());
    EXPECT_EQ(sessionRuntimeDirectory().problem, std::nullopt);
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(sessionRuntimeDirectory().path, std::nullopt);
    EXPECT_EQ(sessionRuntimeDirectory().problem, "XDG_RUNTIME_DIR is not an absolute path");
  }
  fs::permissions(mine, fs::perms::all);
  ScopedEnv xdg("XDG_RUNTIME_DIR", mine.string());
  EXPECT_EQ(sessionRuntimeDirectory().path, std::nullopt);
  EXPECT_EQ(sessionRuntimeDirectory().problem,
            mine.string() + " can be written by others (mode 0777)");
}

// A journal directory someone else made first (or left open to others) is
// neither used nor changed, and the band says why it has no budget.
TEST(PrivateRuntimeDirectory, APlantedJournalDirectoryTurnsTheBudgetOffAndSaysWhy) {
  ScratchDir scratch;
  fs::permissions(scratch.path(), fs::perms::owner_all);
  const fs::path planted = scratch.path() / "wattwarden";
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::all);
  ScopedEnv xdg("XDG_RUNTIME_DIR", scratch.path().string());
  const std::string problem = planted.string() + " can be written by others (mode 0777)";

  const RuntimeDirectory found = privateRuntimeDirectory();
  EXPECT_EQ(found.path, std::nullopt);
  EXPECT_EQ(found.problem, problem);
  EXPECT_EQ(fs::status(planted).permissions(), fs::perms::all);

  BudgetEnvironment env;
  env.cgroupTop = "/wattwarden-test-small";
  BandBudget budget(env);
  budget.configure({25, BandHolder::kCommand});
  const BandMechanism mechanism = budget.mechanism();
  EXPECT_FALSE(mechanism.capsCpu);
  EXPECT_EQ(mechanism.journalProblem, problem);
  EXPECT_TRUE(fs::is_empty(planted));
}

// The program: --dump ends with the reason, the lines before it unchanged.
TEST(PrivateRuntimeDirectory, DumpSaysWhyTheBandHasNoJournal) {
  ScratchDir scratch;
  fs::permissions(scratch.path(), fs::perms::owner_all);
  const fs::path planted = scratch.path() / "wattwarden";
  fs::create_directory(planted);
  std::string problem;
  if (::geteuid() == 0) {
    fs::permissions(planted, fs::perms::owner_all);
    ASSERT_EQ(::chown(planted.c_str(), testenv::kNobodyUid, testenv::kNobodyGid), 0);
    problem = planted.string() + " belongs to uid 65534, not to uid 0";
  } else {
    fs::permissions(planted, fs::perms::all);
    problem = planted.string() + " can be written by others (mode 0777)";
  }
  const Outcome dump = runProgram({WW_BINARY, "--dump"}, {{"XDG_RUNTIME_DIR", scratch.path().string()}});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(lastLine(dump.out),
            "band journal: no journal and no CPU budget: " + problem +
                " (remove it, or set XDG_RUNTIME_DIR to a directory of your own)");
  EXPECT_NE(dump.out.find("\nbackground band: priority only "), std::string::npos) << dump.out;
  EXPECT_TRUE(fs::is_empty(planted));

  // Where the directory is ours, there is no such line.
  ScratchDir good;
  fs::permissions(good.path(), fs::perms::owner_all);
  const Outcome fine = runProgram({WW_BINARY, "--dump"}, {{"XDG_RUNTIME_DIR", good.path().string()}});
  ASSERT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.out.find("band journal:"), std::string::npos) << fine.out;
}

// ---- settings ----

// A root run with another user's configuration directory (sudo -E) writes
// nothing there: not the file, not a directory.
TEST(SettingsOwner, NothingIsWrittenIntoAnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  ScratchDir home;
  const fs::path config = home.path() / ".config";
  const fs::path suite = config / "org.wattwarden.WattWarden";
  const fs::path file = suite / "settings.json";
  fs::create_directories(suite);
  testenv::writeText(file, "{\"ecoMode\": true}\n");
  for (const auto& p : {home.path(), config, suite, file}) {
    ASSERT_EQ(::chown(p.c_str(), testenv::kNobodyUid, testenv::kNobodyGid), 0);
  }
  const std::string theirs = ", not to uid 0";
  // The directory that holds the file, and, while that is missing, the
  // nearest one that exists.
  JsonSettingsStore store(file.string());
  EXPECT_EQ(store.writeProblem(), suite.string() + " belongs to uid 65534" + theirs);
  EXPECT_FALSE(store.set("ecoMode", Value(false)));
  EXPECT_EQ(testenv::readText(file), "{\"ecoMode\": true}\n");
  EXPECT_EQ(store.object("ecoMode"), Value(true));  // reading stays as it was

  JsonSettingsStore fresh((config / "other" / "deeper" / "settings.json").string());
  EXPECT_EQ(fresh.writeProblem(), config.string() + " belongs to uid 65534" + theirs);
  EXPECT_FALSE(fresh.set("ecoMode", Value(true)));
  EXPECT_FALSE(fs::exists(config / "other"));

  // The program: the command that would save fails with the reason, status 1.
  const Outcome saved = runProgram({WW_BINARY, "--cpu-budget", "40"},
                                   {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(saved.status, 1);
  EXPECT_EQ(saved.err, "wattwarden: the CPU budget could not be saved: the settings cannot be "
                       "written: " + suite.string() + " belongs to uid 65534" + theirs + "\n");
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(testenv::readText(file), "{\"ecoMode\": true}\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testenv::kNobodyUid);
}

// A directory of our own stays writable, missing ones are made.
TEST(SettingsOwner, OwnDirectoriesAreWritten) {
  ScratchDir home;
  const fs::path file = home.path() / "a" / "b" / "settings.json";
  JsonSettingsStore store(file.string());
  EXPECT_EQ(store.writeProblem(), std::nullopt);
  EXPECT_TRUE(store.set("ecoMode", Value(true)));
  EXPECT_EQ(store.object("ecoMode"), Value(true));
}

// A settings directory of our own without write permission (as a user
// whose rights file permissions really limit): said, nothing written.
TEST(SettingsOwner, AnOwnDirectoryWeMayNotWriteIsSaidSo) {
  const auto result = testenv::runUnprivileged([] {
    std::string dir = (fs::temp_directory_path() / "ww-ro-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return std::string("mkdtemp failed");
    ::chmod(dir.c_str(), 0555);
    JsonSettingsStore store(dir + "/settings.json");
    const auto problem = store.writeProblem();
    const bool stored = store.set("ecoMode", Value(true));
    const bool created = fs::exists(dir + "/settings.json");
    ::chmod(dir.c_str(), 0700);
    ::rmdir(dir.c_str());
    return problem.value_or("(none)") + "|" + (stored ? "stored" : "refused") + "|" +
           (created ? "created" : "absent") + "|" + dir;
  });
  ASSERT_TRUE(result.has_value());
  const std::string dir = result->substr(result->rfind('|') + 1);
  EXPECT_EQ(*result, dir + " cannot be written (Permission denied)|refused|absent|" + dir);
}

// The settings directory on a read-only mount (a bind mount in a mount
// namespace of the command's own): the command fails with the reason and
// the file is as it was.
TEST(SettingsOwner, ReadOnlySettingsDirectoryFailsTheCommandWithTheReason) {
  if (::geteuid() != 0 || !testenv::findProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  ScratchDir config;
  const fs::path suite = config.path() / "org.wattwarden.WattWarden";
  fs::create_directories(suite);
  const std::string before = "{\n  \"cpuBudgetPercent\": 25\n}\n";
  testenv::writeText(suite / "settings.json", before);
  const std::string mount = "unshare -m --propagation private sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"' '" +
                            suite.string() + "'";
  for (const auto& [argv, what] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{WW_BINARY, "--cpu-budget", "40"}, "the CPU budget"},
           {{WW_BINARY, "--never-slow", "Firefox"}, "the rules"},
           {{WW_BINARY, "--charger-watts", "65"}, "the charger rating"},
       }) {
    const Outcome r = runProgram(argv, {{"XDG_CONFIG_HOME", config.path().string()}}, mount);
    EXPECT_EQ(r.status, 1) << what << r.err;
    EXPECT_EQ(r.err, "wattwarden: " + what + " could not be saved: the settings cannot be written: " +
                         suite.string() + " cannot be written (Read-only file system)\n");
  }
  EXPECT_EQ(testenv::readText(suite / "settings.json"), before);
}

}  // namespace
}  // namespace ww::lnx
