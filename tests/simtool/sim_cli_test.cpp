// wattwarden-sim as a developer runs it: usage errors, a bad scenario, the
// trace on standard output and the summary as JSON.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Ran {
  int status = -1;
  std::string out;
};

// Runs the tool through the shell with `args` (already quoted); standard
// error joins standard output when `withErrors`.
Ran runCommand(std::string command, bool withErrors) {
  if (withErrors) command += " 2>&1";
  Ran r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

Ran runTool(const std::string& args, bool withErrors = true) {
  std::string command = WW_SIM_BINARY;
  command += " ";
  command += args;
  return runCommand(command, withErrors);
}

const std::string kScenario = std::string(WW_SCENARIOS) + "/charger_pulled.toml";

TEST(SimCli, UsageErrorsAndBadScenariosSayWhat) {
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const std::string bad = ::testing::TempDir() + "/bad_scenario.toml";
  std::ofstream(bad) << "name = \"x\"\nduration = 60\n[laptop]\nbrightnes = 0.5\n";
  const Case cases[] = {
      {"", 2, "no scenario given"},
      {kScenario + " --mode fast", 2, "unknown mode \"fast\""},
      {kScenario + " --every minute", 2, "--every takes tick or second"},
      {kScenario + " --trace", 2, "--trace needs a file"},
      {kScenario + " --verbose", 2, "unknown option --verbose"},
      {"/nonexistent/scenario.toml", 1, "/nonexistent/scenario.toml: "},
      {bad, 1, bad + ":4: "},
      {"--help", 0, "usage: wattwarden-sim SCENARIO"},
  };
  for (const Case& c : cases) {
    const Ran r = runTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

// Two runs of the tool, each its own process, write the same trace.
TEST(SimCli, TwoRunsWriteTheSameTrace) {
  const std::string args = std::string(WW_SCENARIOS) + "/compile_burst.toml --mode match --trace -";
  const Ran a = runTool(args, false);
  const Ran b = runTool(args, false);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(std::count(a.out.begin(), a.out.end(), '\n'), 1 + 18000);
  EXPECT_TRUE(a.out == b.out);  // not printed: megabytes
}

TEST(SimCli, TraceOnStandardOutputAndSummaryAsJson) {
  const Ran trace = runTool(kScenario + " --mode match --every second --trace -", false);
  ASSERT_EQ(trace.status, 0);
  // The header and one row per virtual second.
  const auto rows = std::count(trace.out.begin(), trace.out.end(), '\n');
  EXPECT_EQ(rows, 1 + 1800);
  EXPECT_EQ(trace.out.rfind("t_s,load_w,", 0), 0U);

  const Ran json = runTool(kScenario + " --mode band-all --json", false);
  ASSERT_EQ(json.status, 0);
  const auto j = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << json.out;
  EXPECT_EQ(j["mode"], "band-all");
  EXPECT_DOUBLE_EQ(j["virtual_s"].get<double>(), 1800.0);
  EXPECT_TRUE(j["over_charger"].is_array());
  EXPECT_TRUE(j["battery_lost_wh"].is_number());

  // Match Charger with the quota actuator: the charger figures of each
  // stretch and of all of them (the charger is pulled between two).
  const Ran quota = runTool(kScenario + " --mode match-quota --json", false);
  ASSERT_EQ(quota.status, 0);
  const auto q = nlohmann::json::parse(quota.out, nullptr, false);
  ASSERT_FALSE(q.is_discarded()) << quota.out;
  EXPECT_EQ(q["mode"], "match-quota");
  ASSERT_EQ(q["over_charger"].size(), 2U) << quota.out;
  for (const auto& o : q["over_charger"]) {
    EXPECT_GT(o["charger_used"].get<double>(), 0.0);
    EXPECT_LE(o["charger_used"].get<double>(), 1.0);
    EXPECT_NEAR(o["mean_available_w"].get<double>(), 27.6, 1e-9);
    EXPECT_TRUE(o["mean_battery_w"].is_number());
    EXPECT_EQ(o["front_fits"], true);
  }
  EXPECT_TRUE(q["charger_used"].is_number());
  EXPECT_TRUE(q["mean_battery_w"].is_number());
}

// The plot script draws a real trace, and two of them side by side (the
// two actuators): its panels need every column it looks up by name, so a
// renamed column shows here.
TEST(SimCli, PlotScriptDrawsATraceAndTwoTogether) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  const std::string dir = ::testing::TempDir();
  const std::string phases = dir + "/sim_plot_phases.csv";
  const std::string quota = dir + "/sim_plot_quota.csv";
  ASSERT_EQ(runTool(kScenario + " --every second --trace " + phases).status, 0);
  ASSERT_EQ(runTool(kScenario + " --mode match-quota --every second --trace " + quota).status, 0);
  std::string script = WW_SCENARIOS;
  script += "/../scripts/sim-plot ";
  struct Case {
    std::string args;
    std::string png;
  };
  const Case cases[] = {
      {phases + " " + dir + "/sim_plot.png 'charger pulled' 500 1000", dir + "/sim_plot.png"},
      {"--compare " + phases + " phases " + quota + " quota " + dir + "/sim_plot_two.png",
       dir + "/sim_plot_two.png"},
  };
  for (const Case& c : cases) {
    std::remove(c.png.c_str());
    const Ran plot = runCommand(script + c.args, true);
    ASSERT_EQ(plot.status, 0) << c.args << "\n" << plot.out;
    EXPECT_EQ(plot.out.find("warning"), std::string::npos) << plot.out;
    std::ifstream in(c.png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("\x89PNG\r\n\x1a\n", 0), 0U) << c.args;
    EXPECT_GT(bytes.size(), 20000U) << c.args;
  }
}

}  // namespace
