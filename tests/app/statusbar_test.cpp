// The status-bar scripts of packaging/statusbar/, run for real as child
// processes: PATH holds only a directory with jq and a `wattwarden` (the
// built program, or one that prints a recorded report), so the scripts are
// shown to need nothing else. Every line must be waybar's JSON for a custom
// module (waybar-custom(5): text, tooltip, class, percentage; waybar also
// reads alt).
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_context.h"
#include "app/dispatch.h"
#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "sim_world.h"
#include "startup/globals.h"

namespace ww {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path kScripts = fs::path(WW_FIXTURES).parent_path().parent_path() / "packaging" / "statusbar";
const std::string kWaybar = (kScripts / "wattwarden-waybar").string();
const std::string kStatusbar = (kScripts / "wattwarden-statusbar").string();

// The first executable of that name on this process's PATH.
std::optional<std::string> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A scratch directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::path(::testing::TempDir()) / "ww-statusbar-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A directory for PATH holding exactly what a case gives the scripts.
class BinDir {
 public:
  bool ok() const { return !dir_.path().empty(); }
  std::string path() const { return (dir_.path() / "bin").string(); }

  BinDir() {
    std::error_code ec;
    if (ok()) fs::create_directories(path(), ec);
  }
  void link(const std::string& name, const std::string& target) {
    std::error_code ec;
    fs::create_symlink(target, fs::path(path()) / name, ec);
    EXPECT_FALSE(ec) << name << ": " << ec.message();
  }
  // A `wattwarden` that prints `output` and exits with `status`.
  void fakeWattwarden(const std::string& output, int status) {
    const fs::path data = dir_.path() / "report";
    std::ofstream(data, std::ios::binary) << output;
    const fs::path program = fs::path(path()) / "wattwarden";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < '"
                           << data.string() << "'\nexit " << status << "\n";
    ::chmod(program.c_str(), 0755);
  }
  // The config home the program reads, kept apart from the user's.
  std::string home() const { return dir_.path().string(); }

 private:
  ScratchDir dir_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs argv with exactly this environment and captures both streams.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int out[2], err[2];
  if (::pipe(out) != 0) return {};
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  if (rc == 0) {
    r.out = slurp(out[0]);
    r.err = slurp(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ::close(out[0]);
  ::close(err[0]);
  return r;
}

std::vector<std::string> environment(const BinDir& bin, bool sim) {
  std::vector<std::string> env = {"PATH=" + bin.path(), "HOME=" + bin.home(),
                                  "XDG_CONFIG_HOME=" + bin.home() + "/config", "LC_ALL=C.UTF-8"};
  if (sim) env.push_back("WATTWARDEN_PLATFORM=sim");
  return env;
}

const std::set<std::string> kClasses = {"charging", "discharging", "draining",
                                        "full",     "ac",          "unavailable"};

// One line of waybar's JSON: only its documented keys, each of its type,
// class one of ours and alt the same; returns the object.
Json expectWaybarLine(const Outcome& r) {
  SCOPED_TRACE(r.out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());
  if (r.out.empty()) return Json();
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "exactly one line";
  Json j = Json::parse(r.out, nullptr, false);
  EXPECT_TRUE(j.is_object());
  if (!j.is_object()) return Json();
  for (const auto& [key, value] : j.items()) {
    if (key == "percentage") {
      EXPECT_TRUE(value.is_number_unsigned()) << value;
      if (value.is_number_unsigned()) {
        EXPECT_LE(value.get<unsigned>(), 100U);
      }
    } else {
      EXPECT_TRUE(key == "text" || key == "tooltip" || key == "class" || key == "alt") << key;
      EXPECT_TRUE(value.is_string()) << key;
    }
  }
  for (const char* key : {"text", "tooltip", "class", "alt"}) {
    EXPECT_TRUE(j.contains(key)) << key;
    if (!j.contains(key)) return Json();
  }
  EXPECT_EQ(kClasses.count(j["class"].get<std::string>()), 1U) << j["class"];
  EXPECT_EQ(j["alt"], j["class"]);
  EXPECT_FALSE(j["text"].get<std::string>().empty());
  return j;
}

class Statusbar : public ::testing::Test {
 protected:
  void SetUp() override {
    jq_ = onPath("jq");
    if (!jq_) GTEST_SKIP() << "jq is not installed";
    ASSERT_TRUE(bin_.ok());
  }
  std::optional<std::string> jq_;
  BinDir bin_;
};

const char* const kMinus = "\xE2\x88\x92";  // U+2212, as the text shows a drain

TEST_F(Statusbar, TheBuiltProgramOnTheSimulatedLaptop) {
  bin_.link("jq", *jq_);
  bin_.link("wattwarden", WW_BINARY);
  const Json j = expectWaybarLine(run({kWaybar}, environment(bin_, true)));
  ASSERT_TRUE(j.is_object());
  // On the 30 W charger while the battery drains 6.7 W.
  EXPECT_EQ(j["class"], "draining");
  EXPECT_EQ(j["percentage"], 80);
  EXPECT_EQ(j["text"], std::string("80% ") + kMinus + "6.7 W");
  const std::string tooltip = j["tooltip"];
  EXPECT_NE(tooltip.find("the battery drains 6.7 W"), std::string::npos) << tooltip;
  // Draining on the charger, the time left matters most: 3976 mAh at 535 mA.
  EXPECT_NE(tooltip.find("\nTime left: calculating (7h 25m at the current draw)\n"),
            std::string::npos)
      << tooltip;
  EXPECT_NE(tooltip.find("\nCharger: 30 W pd charger\n"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("\nSystem load: 34.2 W"), std::string::npos) << tooltip;

  const Outcome line = run({kStatusbar}, environment(bin_, true));
  EXPECT_EQ(line.status, 0);
  EXPECT_EQ(line.out, j["text"].get<std::string>() + "\n");
}

// What `wattwarden --power --json` prints for a recorded tree.
std::string recordedReport(const std::string& fixture, const std::string& home) {
  ::setenv("XDG_CONFIG_HOME", (home + "/in-process").c_str(), 1);
  auto platform = lnx::makeLinuxPlatform(
      lnx::LinuxRoots{.proc = "/proc", .sys = std::string(WW_FIXTURES) + "/sysfs/" + fixture});
  const Globals globals = startUp(*platform);
  const std::vector<std::string> args = {"wattwarden", "--power", "--json"};
  std::ostringstream out, err;
  CommandContext ctx{*platform, globals, args, out, err};
  EXPECT_EQ(dispatch(ctx), 0);
  ::unsetenv("XDG_CONFIG_HOME");
  return out.str();
}

// What it prints for a simulated machine.
std::string simReport(sim::Machine m) {
  testing::SimWorld w(std::move(m));
  EXPECT_EQ(w.run({"--power", "--json"}), 0);
  return w.out.str();
}

// A battery at `percent`, `mA` into it (negative: out of it) at 12 V, on AC
// or not, with a charger of this description when given.
sim::Machine machine(int percent, int mA, bool ac, std::optional<std::string> charger = {}) {
  sim::Machine m;
  m.battery = {{"Voltage", Value(12000)}, {"InstantAmperage", Value(mA)},
               {"AppleRawCurrentCapacity", Value(3000)}};
  m.powerSources = std::vector<std::optional<Value>>{Value::dict({
      {"Current Capacity", Value(percent)},
      {"Max Capacity", Value(100)},
      {"Power Source State", Value(ac ? "AC Power" : "Battery Power")},
  })};
  if (charger) m.adapter = Value::dict({{"Watts", Value(65)}, {"Description", Value(*charger)}});
  return m;
}

struct ReportCase {
  const char* what;
  std::function<std::string(const std::string& home)> report;
  const char* cls;
  std::string text;
};

TEST_F(Statusbar, EachStateGivesItsClassAndText) {
  const std::string m = kMinus;
  const ReportCase cases[] = {
      {"recorded: discharging", [](const std::string& h) { return recordedReport("discharging", h); },
       "discharging", "80% " + m + "18.9 W"},
      {"recorded: charging", [](const std::string& h) { return recordedReport("charging", h); },
       "charging", "50% +25.5 W"},
      {"recorded: on a weak charger", [](const std::string& h) { return recordedReport("weak_charger", h); },
       "draining", "80% " + m + "10.1 W"},
      {"recorded: held at a charge limit",
       [](const std::string& h) { return recordedReport("charge_hold", h); }, "ac", "80% 0.0 W"},
      {"recorded: no battery", [](const std::string& h) { return recordedReport("no_battery", h); },
       "unavailable", "battery n/a"},
      {"recorded: a voltage that is not a number",
       [](const std::string& h) { return recordedReport("hostile_text", h); }, "unavailable",
       "battery n/a"},
      {"full on the charger", [](const std::string&) { return simReport(machine(100, 0, true)); }, "full",
       "100% 0.0 W"},
      {"no power-source summary",
       [](const std::string&) {
         sim::Machine x = machine(80, -625, false);
         x.powerSources = std::nullopt;
         return simReport(x);
       },
       "discharging", m + "7.5 W"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    BinDir bin;
    bin.link("jq", *jq_);
    const std::string report = c.report(bin.home());
    ASSERT_FALSE(report.empty());
    bin.fakeWattwarden(report, 0);
    const Json j = expectWaybarLine(run({kWaybar}, environment(bin, false)));
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["class"], c.cls);
    EXPECT_EQ(j["text"], c.text);
    const Json parsed = Json::parse(report, nullptr, false);
    if (parsed.is_object() && parsed["battery_percent"].is_number()) {
      EXPECT_EQ(j["percentage"], parsed["battery_percent"]);
    } else {
      EXPECT_FALSE(j.contains("percentage"));  // unknown, not 0
    }
    const Outcome line = run({kStatusbar}, environment(bin, false));
    EXPECT_EQ(line.status, 0);
    EXPECT_EQ(line.out, c.text + "\n");
  }
}

TEST_F(Statusbar, TheChargersTextIsEscapedForPangoMarkup) {
  bin_.link("jq", *jq_);
  bin_.fakeWattwarden(simReport(machine(60, 500, true, "A&B <USB-C> \"PD\"")), 0);
  const Json j = expectWaybarLine(run({kWaybar}, environment(bin_, false)));
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["class"], "charging");
  const std::string tooltip = j["tooltip"];
  EXPECT_NE(tooltip.find("Charger: 65 W A&amp;B &lt;USB-C&gt; \"PD\""), std::string::npos) << tooltip;
}

// The module never vanishes: whatever goes wrong, one valid line with class
// "unavailable" and a tooltip saying why.
TEST_F(Statusbar, FailuresGiveUnavailableWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(BinDir&)> setUp;
    const char* reason;
    const char* statusLine;
  };
  const std::string jq = *jq_;
  const Case cases[] = {
      {"wattwarden is not on PATH", [&](BinDir& b) { b.link("jq", jq); }, "wattwarden is not on PATH",
       "battery n/a\n"},
      {"jq is not installed", [&](BinDir& b) { b.link("wattwarden", WW_BINARY); },
       "jq is not installed", "battery n/a (no jq)\n"},
      {"wattwarden fails",
       [&](BinDir& b) {
         b.link("jq", jq);
         b.fakeWattwarden("", 3);
       },
       "failed (exit status 3)", "battery n/a\n"},
      {"wattwarden prints no JSON",
       [&](BinDir& b) {
         b.link("jq", jq);
         b.fakeWattwarden("battery 80%  7.50 W\n", 0);
       },
       "could not read", "battery n/a\n"},
      {"wattwarden prints two objects",
       [&](BinDir& b) {
         b.link("jq", jq);
         b.fakeWattwarden("{}\n{}\n", 0);
       },
       "could not read", "battery n/a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BinDir bin;
    c.setUp(bin);
    const Json j = expectWaybarLine(run({kWaybar}, environment(bin, true)));
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["class"], "unavailable");
    EXPECT_FALSE(j.contains("percentage"));
    EXPECT_NE(j["tooltip"].get<std::string>().find(c.reason), std::string::npos) << j["tooltip"];
    const Outcome line = run({kStatusbar}, environment(bin, true));
    EXPECT_EQ(line.status, 0);
    EXPECT_EQ(line.out, c.statusLine);
  }
}

// The built program itself on recorded trees: as root, in a mount namespace
// of its own, the tree is bound over /sys/class/power_supply.
TEST_F(Statusbar, TheBuiltProgramOnRecordedTrees) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding a tree over /sys needs root";
  const std::optional<std::string> unshare = onPath("unshare");
  const std::optional<std::string> mount = onPath("mount");
  if (!unshare || !mount) GTEST_SKIP() << "needs unshare and mount";
  if (!fs::is_directory("/sys/class/power_supply")) GTEST_SKIP() << "no /sys/class/power_supply";
  bin_.link("jq", *jq_);
  bin_.link("wattwarden", WW_BINARY);
  auto inNamespace = [&](const std::string& fixture) {
    const std::string tree = std::string(WW_FIXTURES) + "/sysfs/" + fixture + "/class/power_supply";
    return run({*unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                "\"$0\" --bind \"$1\" /sys/class/power_supply && exec \"$2\"", *mount, tree, kWaybar},
               environment(bin_, false));
  };
  {
    const Outcome probe = inNamespace("no_battery");
    if (probe.status != 0 || probe.out.empty()) {
      GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    }
  }
  const std::pair<const char*, const char*> cases[] = {
      {"discharging", "discharging"}, {"charging", "charging"}, {"weak_charger", "draining"},
      {"charge_hold", "ac"},          {"no_battery", "unavailable"},
  };
  for (const auto& [fixture, cls] : cases) {
    SCOPED_TRACE(fixture);
    const Json j = expectWaybarLine(inNamespace(fixture));
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["class"], cls);
  }
}

// The lines of a script's output, without their line ends.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Given a period, the scripts run on: a line at once and one a period, one
// jq for all of them, and they end when their reader goes away. (The period
// is a hundredth of a second so that three lines come quickly.)
TEST_F(Statusbar, RunOnWithAPeriodAndEndWithTheirReader) {
  bin_.link("jq", *jq_);
  bin_.link("wattwarden", WW_BINARY);
  for (const char* tool : {"sleep", "head", "timeout", "sh"}) {
    const auto found = onPath(tool);
    ASSERT_TRUE(found) << tool;
    bin_.link(tool, *found);
  }
  const std::string sh = bin_.path() + "/sh";
  const std::string timeout = bin_.path() + "/timeout";
  // timeout ends the pipe with 124 if the scripts outlive their reader.
  const Outcome waybar =
      run({timeout, "10", sh, "-c", kWaybar + " 0.01 | head -n 3"}, environment(bin_, true));
  EXPECT_EQ(waybar.status, 0) << waybar.err;
  const std::vector<std::string> got = lines(waybar.out);
  ASSERT_EQ(got.size(), 3U) << waybar.out;
  for (const std::string& line : got) {
    const Json j = expectWaybarLine(Outcome{0, line + "\n", ""});
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j["class"], "draining");
  }

  const Outcome plain =
      run({timeout, "10", sh, "-c", kStatusbar + " 0.01 | head -n 2"}, environment(bin_, true));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, std::string("80% ") + kMinus + "6.7 W\n80% " + kMinus + "6.7 W\n");

  // Without wattwarden every line says so, and the script still runs on.
  BinDir bare;
  bare.link("jq", *jq_);
  for (const char* tool : {"sleep", "head", "timeout", "sh"}) bare.link(tool, *onPath(tool));
  const Outcome missing = run({bare.path() + "/timeout", "10", bare.path() + "/sh", "-c",
                               kWaybar + " 0.01 | head -n 2"},
                              environment(bare, true));
  EXPECT_EQ(missing.status, 0) << missing.err;
  for (const std::string& line : lines(missing.out)) {
    const Json j = expectWaybarLine(Outcome{0, line + "\n", ""});
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j["class"], "unavailable");
    EXPECT_EQ(j["tooltip"], "WattWarden: wattwarden is not on PATH");
  }
  EXPECT_EQ(lines(missing.out).size(), 2U);
}

// The configuration snippets name scripts that are there.
TEST(StatusbarSnippets, NameTheInstalledScripts) {
  std::ifstream in(kScripts / "waybar-module.jsonc");
  ASSERT_TRUE(in);
  const Json config = Json::parse(in, nullptr, false, /*ignore_comments=*/true);
  ASSERT_TRUE(config.is_object());
  ASSERT_TRUE(config.contains("custom/wattwarden"));
  Json module = config["custom/wattwarden"];
  // The script runs on and prints every 5 s itself (no "interval").
  EXPECT_EQ(module["exec"], "/usr/share/wattwarden/statusbar/wattwarden-waybar 5");
  EXPECT_EQ(module["return-type"], "json");
  EXPECT_FALSE(module.contains("interval"));

  for (const char* snippet : {"i3blocks.conf", "polybar.ini"}) {
    std::ifstream file(kScripts / snippet);
    ASSERT_TRUE(file) << snippet;
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("/usr/share/wattwarden/statusbar/wattwarden-statusbar 5\n"),
              std::string::npos)
        << snippet;
  }
  for (const std::string& script : {kWaybar, kStatusbar}) {
    EXPECT_EQ(::access(script.c_str(), X_OK), 0) << script;
  }
}

}  // namespace
}  // namespace ww
