#include "sim/scenario_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ww::simtool {
namespace {

namespace fs = std::filesystem;

// Every key of the format, none at its default.
constexpr std::string_view kComplete = R"(name = "Every key"
description = """
Every key once,
none at its default."""
duration = 600
front = "Editor"

[laptop]
base_watts = 5.5
gpu_watts = 2
panel_span_watts = 4.5
brightness = 0.25
watts_per_cpu = 3.5
cpus = 12
battery_wh = 72.5
battery_percent = 55
battery_volts = 15.4
max_charge_watts = 45
gauge_interval = 8
gauge_delay = 4.5

[charger]
rating_watts = 65
efficiency = 0.88
volts = 19.5
plugged = false

[[process]]
pid = 1000
name = "code"
exe = "/usr/share/code/code"
app = "Editor"
demand = { kind = "steady", cpus = 0.25 }

[[process]]
pid = 1001
ppid = 1000
uid = 0
name = "Isolated Web Co"
demand = { kind = "step", at = 30, from = 0, to = 1.5 }

[[process]]
pid = 1002
ppid = 0
uid = 1001
name = "ffmpeg"
app = "Export"
demand = { kind = "periodic", period = 20, on = 5, high = 3, low = 0.5, phase = 2.5 }

[[process]]
pid = 1003
name = "dropbox"
demand = { kind = "bursts", mean_gap = 40, mean_length = 3, high = 1, low = 0.01, seed = 7 }

[[event]]
at = 300
charger = "plugged"

[[event]]
at = 120.5
front = "Export"

[[event]]
at = 600
brightness = 0.8
)";

// Just what is required: everything else takes its default.
constexpr std::string_view kMinimal = R"(name = "Least"
duration = 60
[[process]]
pid = 1000
name = "a"
demand = { kind = "periodic", period = 10, on = 10, high = 1, low = 0 }
[[process]]
pid = 1001
name = "b"
demand = { kind = "bursts", mean_gap = 1, mean_length = 0.5, high = 64, low = 0 }
)";

void expectSame(const Profile& got, const Profile& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.low, want.low);
  EXPECT_EQ(got.high, want.high);
  EXPECT_EQ(got.at, want.at);
  EXPECT_EQ(got.period, want.period);
  EXPECT_EQ(got.on, want.on);
  EXPECT_EQ(got.phase, want.phase);
  EXPECT_EQ(got.meanGap, want.meanGap);
  EXPECT_EQ(got.meanLength, want.meanLength);
  EXPECT_EQ(got.seed, want.seed);
}

// Field by field, so that a failure names the field.
void expectSame(const Scenario& got, const Scenario& want) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.description, want.description);
  EXPECT_EQ(got.durationS, want.durationS);
  EXPECT_EQ(got.front, want.front);

  const ScenarioLaptop& l = got.laptop;
  const ScenarioLaptop& wl = want.laptop;
  EXPECT_EQ(l.baseWatts, wl.baseWatts);
  EXPECT_EQ(l.gpuWatts, wl.gpuWatts);
  EXPECT_EQ(l.panelSpanWatts, wl.panelSpanWatts);
  EXPECT_EQ(l.brightness, wl.brightness);
  EXPECT_EQ(l.wattsPerCpu, wl.wattsPerCpu);
  EXPECT_EQ(l.cpus, wl.cpus);
  EXPECT_EQ(l.batteryWh, wl.batteryWh);
  EXPECT_EQ(l.batteryPercent, wl.batteryPercent);
  EXPECT_EQ(l.batteryVolts, wl.batteryVolts);
  EXPECT_EQ(l.maxChargeWatts, wl.maxChargeWatts);
  EXPECT_EQ(l.gaugeIntervalS, wl.gaugeIntervalS);
  EXPECT_EQ(l.gaugeDelayS, wl.gaugeDelayS);

  EXPECT_EQ(got.charger.ratingWatts, want.charger.ratingWatts);
  EXPECT_EQ(got.charger.efficiency, want.charger.efficiency);
  EXPECT_EQ(got.charger.volts, want.charger.volts);
  EXPECT_EQ(got.charger.plugged, want.charger.plugged);

  ASSERT_EQ(got.processes.size(), want.processes.size());
  for (size_t i = 0; i < got.processes.size(); ++i) {
    const ScenarioProcess& p = got.processes[i];
    const ScenarioProcess& w = want.processes[i];
    SCOPED_TRACE("process " + std::to_string(i));
    EXPECT_EQ(p.pid, w.pid);
    EXPECT_EQ(p.ppid, w.ppid);
    EXPECT_EQ(p.uid, w.uid);
    EXPECT_EQ(p.name, w.name);
    EXPECT_EQ(p.exe, w.exe);
    EXPECT_EQ(p.app, w.app);
    EXPECT_EQ(p.line, w.line);
    expectSame(p.demand, w.demand, "demand");
  }

  ASSERT_EQ(got.events.size(), want.events.size());
  for (size_t i = 0; i < got.events.size(); ++i) {
    const ScenarioEvent& e = got.events[i];
    const ScenarioEvent& w = want.events[i];
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(e.at, w.at);
    EXPECT_EQ(e.front, w.front);
    EXPECT_EQ(e.plugged, w.plugged);
    EXPECT_EQ(e.brightness, w.brightness);
    EXPECT_EQ(e.line, w.line);
  }
}

ScenarioProcess process(int32_t pid, int32_t ppid, uint32_t uid, std::string name, Profile demand,
                        int line) {
  ScenarioProcess p;
  p.pid = pid;
  p.ppid = ppid;
  p.uid = uid;
  p.name = std::move(name);
  p.demand = demand;
  p.line = line;
  return p;
}

TEST(ScenarioFile, CompleteFileGivesEveryField) {
  Scenario want;
  want.name = "Every key";
  want.description = "Every key once,\nnone at its default.";
  want.durationS = 600;
  want.front = "Editor";
  want.laptop = {5.5, 2, 4.5, 0.25, 3.5, 12, 72.5, 55, 15.4, 45, 8, 4.5};
  want.charger = {65, 0.88, 19.5, false};

  Profile steady;
  steady.low = 0.25;
  Profile step;
  step.kind = Profile::Kind::kStep;
  step.at = 30;
  step.low = 0;
  step.high = 1.5;
  Profile periodic;
  periodic.kind = Profile::Kind::kPeriodic;
  periodic.period = 20;
  periodic.on = 5;
  periodic.high = 3;
  periodic.low = 0.5;
  periodic.phase = 2.5;
  Profile bursts;
  bursts.kind = Profile::Kind::kBursts;
  bursts.meanGap = 40;
  bursts.meanLength = 3;
  bursts.high = 1;
  bursts.low = 0.01;
  bursts.seed = 7;
  want.processes = {
      process(1000, 1, 1000, "code", steady, 28),
      process(1001, 1000, 0, "Isolated Web Co", step, 35),
      process(1002, 0, 1001, "ffmpeg", periodic, 42),
      process(1003, 1, 1000, "dropbox", bursts, 50),
  };
  want.processes[0].exe = "/usr/share/code/code";
  want.processes[0].app = "Editor";
  want.processes[2].app = "Export";

  // Sorted by time.
  want.events.resize(3);
  want.events[0].at = 120.5;
  want.events[0].front = "Export";
  want.events[0].line = 59;
  want.events[1].at = 300;
  want.events[1].plugged = true;
  want.events[1].line = 55;
  want.events[2].at = 600;
  want.events[2].brightness = 0.8;
  want.events[2].line = 63;

  std::string error = "left from before";
  const auto got = parseScenario(kComplete, "every.toml", error);
  ASSERT_TRUE(got.has_value()) << error;
  EXPECT_EQ(error, "");
  expectSame(*got, want);
}

TEST(ScenarioFile, AbsentKeysTakeTheirDefaults) {
  Scenario want;
  want.name = "Least";
  want.durationS = 60;
  Profile periodic;
  periodic.kind = Profile::Kind::kPeriodic;
  periodic.period = 10;
  periodic.on = 10;
  periodic.high = 1;
  Profile bursts;
  bursts.kind = Profile::Kind::kBursts;
  bursts.meanGap = 1;
  bursts.meanLength = 0.5;
  bursts.high = 64;
  want.processes = {process(1000, 1, 1000, "a", periodic, 3),
                    process(1001, 1, 1000, "b", bursts, 7)};

  std::string error;
  const auto got = parseScenario(kMinimal, "least.toml", error);
  ASSERT_TRUE(got.has_value()) << error;
  expectSame(*got, want);
}

// The few lines every bad file below starts from.
constexpr std::string_view kHead = "name = \"t\"\nduration = 60\n";
constexpr std::string_view kOne =
    "[[process]]\npid = 1000\nname = \"a\"\napp = \"A\"\ndemand = { kind = \"steady\", cpus = 1 "
    "}\n";

struct BadFile {
  std::string what;
  std::string text;
  std::string message;  // exactly, after "bad.toml:"
};

std::string head(std::string_view rest) { return std::string(kHead) + std::string(rest); }
std::string withOne(std::string_view rest) {
  return std::string(kHead) + std::string(kOne) + std::string(rest);
}

std::string oneWithDemand(std::string_view demand) {
  return head("[[process]]\npid = 1000\nname = \"a\"\ndemand = " + std::string(demand) + "\n");
}

TEST(ScenarioFile, BadFilesNameLineAndKey) {
  const std::vector<BadFile> cases = {
      {"missing name", "duration = 60\n" + std::string(kOne), "1: missing key \"name\""},
      {"empty name", "name = \"\"\nduration = 60\n" + std::string(kOne),
       "1: \"name\" must be one non-empty line"},
      {"unknown key at the top", withOne("[[events]]\nat = 1\n"), "8: unknown key \"events\""},
      {"unknown key in [laptop]", head("[laptop]\ncpus = 4\nbrightnes = 0.5\n") + std::string(kOne),
       "5: unknown key \"laptop.brightnes\""},
      {"unknown key in a process", withOne("[[process]]\npid = 1001\nnmae = \"b\"\n"),
       "10: unknown key \"process.nmae\""},
      {"wrong type", "name = \"t\"\nduration = \"60\"\n" + std::string(kOne),
       "2: \"duration\" must be a number, not a string"},
      {"float for an integer", head("[[process]]\npid = 1000.0\nname = \"a\"\n"),
       "4: \"process.pid\" must be an integer, not a floating-point number"},
      {"float for the rating", head("[charger]\nrating_watts = 30.5\n") + std::string(kOne),
       "4: \"charger.rating_watts\" must be an integer, not a floating-point number"},
      {"laptop not a table", head("laptop = 3\n") + std::string(kOne),
       "3: \"laptop\" must be a table, not an integer"},
      {"process not an array of tables", head("process = 3\n"),
       "3: \"process\" must be an array of tables ([[process]]), not an integer"},
      {"no process", std::string(kHead), "1: a scenario needs at least one [[process]]"},
      {"duration too long", "name = \"t\"\nduration = 86401\n" + std::string(kOne),
       "2: \"duration\" must be above 0 and at most 86400, not 86401"},
      {"efficiency 0", head("[charger]\nefficiency = 0\n") + std::string(kOne),
       "4: \"charger.efficiency\" must be above 0 and at most 1, not 0"},
      {"brightness over 1", head("[laptop]\nbrightness = 1.5\n") + std::string(kOne),
       "4: \"laptop.brightness\" must be from 0 to 1, not 1.5"},
      {"missing demand", head("[[process]]\npid = 1000\nname = \"a\"\n"),
       "3: missing key \"process.demand\""},
      {"missing process name",
       head("[[process]]\npid = 1000\ndemand = { kind = \"steady\", cpus = 1 }\n"),
       "3: missing key \"process.name\""},
      {"pid 1", head("[[process]]\npid = 1\nname = \"a\"\n"),
       "4: \"process.pid\" must be from 2 to 2147483647, not 1"},
      {"relative exe", head("[[process]]\npid = 1000\nname = \"a\"\nexe = \"bin/a\"\n"),
       "6: \"process.exe\" must be an absolute path, not \"bin/a\""},
      {"negative demand", oneWithDemand("{ kind = \"steady\", cpus = -0.5 }"),
       "6: \"process.demand.cpus\" must be from 0 to 64, not -0.5"},
      {"demand over 64", oneWithDemand("{ kind = \"step\", at = 1, from = 0, to = 65 }"),
       "6: \"process.demand.to\" must be from 0 to 64, not 65"},
      {"not a finite demand", oneWithDemand("{ kind = \"steady\", cpus = nan }"),
       "6: \"process.demand.cpus\" must be a finite number, not nan"},
      {"on > period",
       oneWithDemand("{ kind = \"periodic\", period = 20, on = 25, high = 1, low = 0 }"),
       "6: \"process.demand.on\" must be from 0 to 20 (the period), not 25"},
      {"unknown demand kind", oneWithDemand("{ kind = \"ramp\", cpus = 1 }"),
       "6: \"process.demand.kind\" must be one of \"steady\", \"step\", \"periodic\", \"bursts\", "
       "not \"ramp\""},
      {"key of another kind", oneWithDemand("{ kind = \"steady\", cpus = 1, at = 5 }"),
       "6: unknown key \"process.demand.at\" for a \"steady\" demand"},
      {"demand without kind", oneWithDemand("{ cpus = 1 }"),
       "6: missing key \"process.demand.kind\""},
      {"bursts without mean_gap",
       oneWithDemand("{ kind = \"bursts\", mean_length = 1, high = 1, low = 0 }"),
       "6: missing key \"process.demand.mean_gap\""},
      {"duplicate pid",
       withOne("[[process]]\npid = 1000\nname = \"b\"\ndemand = { kind = \"steady\", cpus = 0 }\n"),
       "9: \"process.pid\" 1000 is already used on line 4"},
      {"duplicate app",
       withOne("[[process]]\npid = 1001\nname = \"b\"\napp = \"A\"\ndemand = { kind = \"steady\", "
               "cpus = 0 }\n"),
       "11: \"process.app\" \"A\" is already used on line 6"},
      {"ppid unknown",
       withOne("[[process]]\npid = 1001\nppid = 999\nname = \"b\"\ndemand = { kind = \"steady\", "
               "cpus = 0 }\n"),
       "10: \"process.ppid\" 999 names no process (it must be 0, 1 or another process's pid)"},
      {"ppid itself",
       withOne("[[process]]\npid = 1001\nppid = 1001\nname = \"b\"\ndemand = { kind = \"steady\", "
               "cpus = 0 }\n"),
       "10: \"process.ppid\" 1001 is the process itself"},
      {"ppid loop",
       withOne("[[process]]\npid = 1001\nppid = 1002\nname = \"b\"\ndemand = { kind = \"steady\", "
               "cpus = 0 }\n"
               "[[process]]\npid = 1002\nppid = 1001\nname = \"c\"\ndemand = { kind = \"steady\", "
               "cpus = 0 }\n"),
       "10: \"process.ppid\" 1002 makes a loop: the process would be its own ancestor"},
      {"front naming no app", "name = \"t\"\nduration = 60\nfront = \"Zoom\"\n" + std::string(kOne),
       "3: \"front\" \"Zoom\" names no process's app"},
      {"event front naming no app", withOne("[[event]]\nat = 5\nfront = \"Zoom\"\n"),
       "10: \"event.front\" \"Zoom\" names no process's app"},
      {"event with two actions",
       withOne("[[event]]\nat = 5\nfront = \"A\"\ncharger = \"pulled\"\n"),
       "11: an event takes one action, this one has both \"event.front\" and \"event.charger\""},
      {"event without an action", withOne("[[event]]\nat = 5\n"),
       "8: an event needs one of \"front\", \"charger\", \"brightness\" or \"mode\""},
      {"mode none of the three", withOne("[[event]]\nat = 5\nmode = \"turbo\"\n"),
       "10: \"event.mode\" must be \"eco\", \"match\" or \"off\", not \"turbo\""},
      {"event after the duration", withOne("[[event]]\nat = 61\ncharger = \"pulled\"\n"),
       "9: \"event.at\" must be from 0 to 60 (the duration), not 61"},
      {"event without a time", withOne("[[event]]\ncharger = \"pulled\"\n"),
       "8: missing key \"event.at\""},
      {"charger neither plugged nor pulled", withOne("[[event]]\nat = 5\ncharger = \"off\"\n"),
       "10: \"event.charger\" must be \"plugged\" or \"pulled\", not \"off\""},
      {"plugged not a boolean", head("[charger]\nplugged = \"yes\"\n") + std::string(kOne),
       "4: \"charger.plugged\" must be a boolean (true or false), not a string"},
      {"control bytes are escaped", withOne("[[event]]\nat = 5\nfront = \"Zo\\nom\"\n"),
       "10: \"event.front\" \"Zo\\x0aom\" names no process's app"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto got = parseScenario(c.text, "bad.toml", error);
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(error, "bad.toml:" + c.message);
  }
}

TEST(ScenarioFile, SyntaxErrorsNameLineAndColumn) {
  const struct {
    std::string text;
    std::string prefix;
  } cases[] = {
      {head("[[process]\n"), "bad.toml:3:11: "},  // the header is not closed
      {head("demand = { kind = \"steady\",\n"),
       "bad.toml:3:28: "},                              // an inline table spans one line
      {"name = \"t\"\nname = \"u\"\n", "bad.toml:2:"},  // a key given twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(parseScenario(c.text, "bad.toml", error).has_value());
    EXPECT_EQ(error.rfind(c.prefix, 0), 0U) << error;
    EXPECT_GT(error.size(), c.prefix.size()) << "says what is wrong";
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(ScenarioFile, EventsComeInTimeOrderEqualTimesInFileOrder) {
  // Enough events, in a scrambled order of five times, that an unstable
  // sort would mix up the ones at equal times.
  std::string text = withOne("");
  constexpr int kEvents = 60;
  constexpr int kFirstLine = 8;  // each event's table three lines after the last
  for (int i = 0; i < kEvents; ++i) {
    text += "[[event]]\nat = " + std::to_string((i * 7) % 5) + "\nbrightness = 0.5\n";
  }
  std::string error;
  const auto got = parseScenario(text, "order.toml", error);
  ASSERT_TRUE(got.has_value()) << error;
  std::vector<std::pair<double, int>> order;
  for (const auto& e : got->events) order.emplace_back(e.at, e.line);
  std::vector<std::pair<double, int>> want;
  for (int at = 0; at < 5; ++at) {
    for (int i = 0; i < kEvents; ++i) {
      if ((i * 7) % 5 == at) want.emplace_back(at, kFirstLine + 3 * i);
    }
  }
  EXPECT_EQ(order, want);
}

// Every way of cutting a good file short, and a few bytes no text has,
// give a scenario or one line that names the source: never a crash.
TEST(ScenarioFile, SurvivesAnyBytes) {
  const std::string complete(kComplete);
  for (size_t n = 0; n <= complete.size(); ++n) {
    std::string error;
    const auto got = parseScenario(std::string_view(complete).substr(0, n), "cut.toml", error);
    if (got) continue;
    ASSERT_EQ(error.rfind("cut.toml:", 0), 0U) << n << ": " << error;
    ASSERT_EQ(error.find('\n'), std::string::npos) << n << ": " << error;
  }
  for (const std::string_view bytes :
       {std::string_view("\0\0\0", 3), std::string_view("name = \"\xff\xfe\"\n"),
        std::string_view("\xef\xbb\xbf[[[[["), std::string_view("a.b.c.d = {")}) {
    std::string error;
    EXPECT_FALSE(parseScenario(bytes, "odd.toml", error).has_value());
    EXPECT_EQ(error.rfind("odd.toml:", 0), 0U) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

class ScenarioFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ww-scenario-file-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, std::string_view text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  fs::path dir_;
};

TEST_F(ScenarioFileOnDisk, ReadsAFileAndNamesItsPathInFaults) {
  std::string error;
  const auto good = loadScenario(write("good.toml", kMinimal), error);
  ASSERT_TRUE(good.has_value()) << error;
  EXPECT_EQ(good->name, "Least");

  const std::string bad = write("bad.toml", withOne("[laptop]\ncpus = 0\n"));
  EXPECT_FALSE(loadScenario(bad, error).has_value());
  EXPECT_EQ(error, bad + ":9: \"laptop.cpus\" must be above 0, not 0");
}

TEST_F(ScenarioFileOnDisk, AFileThatCannotBeReadSaysWhy) {
  std::string error;
  const std::string missing = (dir_ / "nowhere.toml").string();
  EXPECT_FALSE(loadScenario(missing, error).has_value());
  EXPECT_EQ(error, missing + ": No such file or directory");

  EXPECT_FALSE(loadScenario(dir_.string(), error).has_value());
  EXPECT_EQ(error, dir_.string() + ": Is a directory");
}

// A shipped scenario, or the example in the format's documentation, must
// never stop parsing.
TEST(ScenarioFile, EveryShippedScenarioParses) {
  std::vector<fs::path> files;
  // The long ones for the power history's pictures live in a folder of
  // their own, out of the runs every mode makes of the others.
  for (const fs::path& dir : {fs::path(WW_SCENARIOS), fs::path(WW_SCENARIOS) / "history"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".toml") files.push_back(entry.path());
    }
  }
  ASSERT_FALSE(files.empty()) << "no scenario in " << WW_SCENARIOS;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string error;
    const auto s = loadScenario(file.string(), error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_FALSE(s->description.empty()) << "says what it shows";
  }
}

TEST(ScenarioFile, TheDocumentedExampleParses) {
  std::ifstream in(fs::path(WW_SCENARIOS) / "FORMAT.md");
  ASSERT_TRUE(in) << "scenarios/FORMAT.md";
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string text = doc.str();
  const std::string open = "```toml\n";
  const size_t begin = text.find(open);
  ASSERT_NE(begin, std::string::npos) << "FORMAT.md has a ```toml example";
  const size_t end = text.find("```", begin + open.size());
  ASSERT_NE(end, std::string::npos);
  std::string error;
  const auto s = parseScenario(text.substr(begin + open.size(), end - begin - open.size()),
                               "FORMAT.md", error);
  ASSERT_TRUE(s.has_value()) << error;
  EXPECT_FALSE(s->events.empty()) << "the example shows events too";
}

}  // namespace
}  // namespace ww::simtool
