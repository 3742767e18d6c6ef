// The tray module: the real program on the simulated laptop, with its
// module beside it, elsewhere, absent or broken; what each run maps is read
// from the kernel (/proc/<pid>/maps) and the dynamic loader's own trace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/warden.h"
#include "history/history_store.h"
#include "host/tray_module.h"
#include "linux_test_support.h"
#include "recorded_history.h"

extern char** environ;

namespace ww::host {
namespace {

namespace fs = std::filesystem;

// The environment of a run on the simulated laptop without a desktop, plus
// `extra` ("NAME=value").
std::vector<std::string> simEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const bool ours = entry.starts_with("WATTWARDEN_PLATFORM=") || entry.starts_with("QT_QPA_PLATFORM=") ||
                      entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                      entry.starts_with("LD_DEBUG") || entry.starts_with("XDG_STATE_HOME=");
    if (!ours) env.emplace_back(entry);
  }
  env.emplace_back("WATTWARDEN_PLATFORM=sim");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The program running with its standard streams in files; killed and
// reaped if the test leaves it running.
class Program {
 public:
  Program(const fs::path& binary, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv, const fs::path& outputDir)
      : out_(outputDir / "stdout"), err_(outputDir / "stderr") {
    std::vector<std::string> argStore{binary.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = simEnvironment(extraEnv);
    // The application's power history goes to the run's own directory,
    // never the home of whoever runs the tests.
    if (std::none_of(extraEnv.begin(), extraEnv.end(),
                     [](const std::string& e) { return e.starts_with("XDG_STATE_HOME="); })) {
      envStore.push_back("XDG_STATE_HOME=" + (outputDir / "state").string());
    }
    std::vector<char*> argv, envp;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) testenv::reap(pid_, SIGKILL);
  }

  pid_t pid() const { return pid_; }
  // Its exit status; nothing when a signal ended it.
  std::optional<int> wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }
  std::string out() const { return testenv::readText(out_); }
  std::string err() const { return testenv::readText(err_); }
  std::string maps() const { return testenv::readText("/proc/" + std::to_string(pid_) + "/maps"); }

  // Whether it has a handler for SIGTERM: the application's loop is set up.
  bool catchesSigterm() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:")) {
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1) & 1U) != 0;
      }
    }
    return false;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

fs::path builtModule() { return fs::path(WW_BINARY).parent_path() / trayModuleFileName(); }

// A real shared object that is not the tray module: the maths library this
// test process runs with.
std::optional<fs::path> someOtherSharedObject() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.find("/libm.so") != std::string::npos) {
      return line.substr(slash);
    }
  }
  return std::nullopt;
}

constexpr const char* kCannotLoad = "wattwarden: the tray module cannot be loaded (";

TEST(TrayModuleCommands, MapNoQtLibrary) {
  testenv::ScratchDir dir;
  for (const char* option : {"--power", "--dump", "--version"}) {
    SCOPED_TRACE(option);
    Program p(WW_BINARY, {option}, {"LD_DEBUG=files"}, dir.path());
    ASSERT_GT(p.pid(), 0);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_FALSE(p.out().empty());
    const std::string trace = p.err();
    // The loader's trace is there, so the absence below means something.
    EXPECT_NE(trace.find("file=libstdc++"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("libQt"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(trayModuleFileName()), std::string::npos) << trace;
  }
}

TEST(TrayModuleApplication, WithItsModuleShowsTheTrayAndEndsOnSigterm) {
  testenv::ScratchDir dir;
  // An explicit platform means a tray is wanted; offscreen needs no display.
  Program p(WW_BINARY, {}, {"QT_QPA_PLATFORM=offscreen"}, dir.path());
  ASSERT_GT(p.pid(), 0);
  ASSERT_TRUE(testenv::waitFor([&] {
    return p.maps().find("libQt6Widgets") != std::string::npos && p.catchesSigterm();
  })) << p.err();
  EXPECT_NE(p.maps().find(builtModule().filename().string()), std::string::npos);
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_EQ(p.err().find(kCannotLoad), std::string::npos) << p.err();
  EXPECT_EQ(p.out(), "");
}

// --history --plot through the module, without a display: a PNG of the
// chart's size and an SVG drawing of it.
TEST(TrayModuleCommands, PlotDrawsThePowerHistoryIntoAPngOrAnSvgFile) {
  testenv::ScratchDir dir;
  constexpr int64_t kSimNow = 1767225600;  // the simulated laptop's wall clock at time zero
  std::string error;
  ASSERT_TRUE(makePrivateDirectories((dir.path() / "wattwarden").string(), error)) << error;
  {
    auto store = HistoryStore::openForWriting((dir.path() / "wattwarden/history.sqlite").string(),
                                              kSimNow, [](const std::string&) {}, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->write(testing::recordedHistory(kSimNow), std::nullopt, {}, error)) << error;
  }
  const std::string xdg = "XDG_STATE_HOME=" + dir.path().string();
  for (const char* name : {"chart.png", "chart.svg"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir.path() / name;
    Program p(WW_BINARY, {"--history", "--since", "6h", "--plot", file.string()}, {xdg}, dir.path());
    ASSERT_GT(p.pid(), 0);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.out(), "");
    const std::string drawn = testenv::readText(file);
    if (fs::path(name).extension() == ".png") {
      ASSERT_GT(drawn.size(), 24U);
      EXPECT_EQ(drawn.substr(0, 8), "\x89PNG\r\n\x1a\n");
      // The header's width and height, big-endian.
      const auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(drawn[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(drawn[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(drawn[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(drawn[at + 3]));
      };
      EXPECT_EQ(be32(16), 1200U);
      EXPECT_EQ(be32(20), 600U);
    } else {
      EXPECT_NE(drawn.find("<svg"), std::string::npos);
      EXPECT_NE(drawn.find("viewBox=\"0 0 1200 600\""), std::string::npos) << drawn.substr(0, 400);
      EXPECT_NE(drawn.find("Power (W)"), std::string::npos);
    }
  }
}

// The program copied into a directory of its own, with or without a module
// beside it or where an installation puts it.
TEST(TrayModuleApplication, RunsHeadlessWhenTheModuleIsAbsentOrBrokenAndFindsAnInstalledOne) {
  const std::optional<fs::path> otherLibrary = someOtherSharedObject();
  ASSERT_TRUE(otherLibrary) << "no shared object to stand in for a wrong module";
  enum class Put { kNothing, kGarbage, kOtherLibrary, kModule };
  struct Case {
    const char* name;
    Put beside;
    Put installed;
    bool tray;
    const char* why;  // in the notice when there is no tray
  };
  const Case cases[] = {
      {"no module anywhere", Put::kNothing, Put::kNothing, false, "found neither "},
      {"garbage beside", Put::kGarbage, Put::kNothing, false, ""},
      {"another library beside", Put::kOtherLibrary, Put::kNothing, false,
       "has no wattwarden_tray_module"},
      {"garbage beside wins over a good installed one", Put::kGarbage, Put::kModule, false, ""},
      {"the module where an installation puts it", Put::kNothing, Put::kModule, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::ScratchDir dir;
    const fs::path binary = dir.path() / "bin" / "wattwarden";
    fs::create_directories(binary.parent_path());
    fs::copy_file(WW_BINARY, binary);
    const std::vector<fs::path> candidates = trayModuleCandidates(binary);
    ASSERT_EQ(candidates.size(), 2U);
    const std::pair<Put, fs::path> places[] = {{c.beside, candidates[0]}, {c.installed, candidates[1]}};
    for (const auto& [put, place] : places) {
      if (put == Put::kNothing) continue;
      fs::create_directories(place.parent_path());
      if (put == Put::kGarbage) testenv::writeText(place, std::string(4096, '\x7f') + "not a module");
      if (put == Put::kOtherLibrary) fs::copy_file(*otherLibrary, place);
      if (put == Put::kModule) fs::copy_file(builtModule(), place);
    }

    Program p(binary, {}, {"QT_QPA_PLATFORM=offscreen"}, dir.path());
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(testenv::waitFor([&] {
      return p.catchesSigterm() && (!c.tray || p.maps().find("libQt6Widgets") != std::string::npos);
    })) << p.err();
    const bool qtMapped = p.maps().find("libQt") != std::string::npos;
    ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(qtMapped, c.tray);
    const std::string err = p.err();
    if (c.tray) {
      EXPECT_EQ(err.find(kCannotLoad), std::string::npos) << err;
    } else {
      const size_t notice = err.find(kCannotLoad);
      ASSERT_NE(notice, std::string::npos) << err;
      const size_t end = err.find('\n', notice);
      const std::string line = err.substr(notice, end - notice);
      EXPECT_TRUE(line.ends_with("); running without a tray icon")) << line;
      EXPECT_NE(line.find(c.why), std::string::npos) << line;
      EXPECT_EQ(err.find(kCannotLoad, end), std::string::npos) << "said more than once: " << err;
    }
    EXPECT_EQ(p.out(), "");
  }
}

TEST(TrayModuleApplication, WithoutADesktopNeverLoadsTheModule) {
  testenv::ScratchDir dir;
  // No display, no platform named: the application is headless at once.
  Program p(WW_BINARY, {}, {"LD_DEBUG=files"}, dir.path());
  ASSERT_GT(p.pid(), 0);
  ASSERT_TRUE(testenv::waitFor([&] { return p.catchesSigterm(); })) << p.err();
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0) << p.err();
  const std::string err = p.err();
  EXPECT_NE(err.find("file=libstdc++"), std::string::npos) << err;
  EXPECT_EQ(err.find(trayModuleFileName()), std::string::npos) << err;
  EXPECT_EQ(err.find("libQt"), std::string::npos) << err;
  EXPECT_EQ(err.find(kCannotLoad), std::string::npos) << err;
}

TEST(TrayModuleEntryCheck, RefusesATableOfAnotherBuild) {
  const auto plugin = +[] { return true; };
  const auto run = +[](TrayRun&) { return std::optional<int>(0); };
  const auto plot = +[](HistoryPlot&) { return true; };
  const TrayModuleEntry good{.build = trayModuleBuild(),
                             .wardenSize = sizeof(Warden),
                             .waylandPlugin = plugin,
                             .run = run,
                             .plotHistory = plot};
  EXPECT_EQ(trayModuleMismatch(&good, sizeof(Warden)), std::nullopt);

  struct Case {
    const char* name;
    std::function<void(TrayModuleEntry&)> change;
    const char* why;
  };
  const Case cases[] = {
      {"another interface", [](TrayModuleEntry& e) { e.abi += 1; }, "interface"},
      {"another table size", [](TrayModuleEntry& e) { e.size -= 8; }, "interface"},
      {"another version", [](TrayModuleEntry& e) { e.build = "wattwarden 0.0.1; GCC 1.0"; },
       "built for wattwarden 0.0.1; GCC 1.0"},
      {"no build stamp", [](TrayModuleEntry& e) { e.build = nullptr; }, "another build"},
      {"other sources", [](TrayModuleEntry& e) { e.wardenSize += 8; }, "other sources"},
      {"no run", [](TrayModuleEntry& e) { e.run = nullptr; }, "incomplete"},
      {"no plugin question", [](TrayModuleEntry& e) { e.waylandPlugin = nullptr; }, "incomplete"},
      {"no plotter", [](TrayModuleEntry& e) { e.plotHistory = nullptr; }, "incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayModuleEntry entry = good;
    c.change(entry);
    const std::optional<std::string> why = trayModuleMismatch(&entry, sizeof(Warden));
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(c.why), std::string::npos) << *why;
  }
  EXPECT_TRUE(trayModuleMismatch(nullptr, sizeof(Warden)));
}

}  // namespace
}  // namespace ww::host
