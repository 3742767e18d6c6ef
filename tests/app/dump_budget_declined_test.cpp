// --dump names, after its other lines, the candidates the band would give
// no CPU budget, and why; with none it prints exactly what it printed before.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/dispatch.h"
#include "forwarding_platform.h"
#include "platform/sim/sim_platform.h"
#include "startup/globals.h"

namespace ww {
namespace {

// The simulated machine's processes, with the band declining the budget of
// the pids in `declined`.
class DecliningSource : public ProcessSource {
 public:
  // Keeps a reference, so the wrapped source must outlive this object. Calls pass straight
  // through, apart from bandBudgetDeclined, which answers from the map and never asks the wrapped
  // source.
  explicit DecliningSource(ProcessSource& inner) : inner_(inner) {}
  std::optional<std::vector<int32_t>> listPids() override { return inner_.listPids(); }
  std::optional<ShortInfo> shortInfo(int32_t pid) override { return inner_.shortInfo(pid); }
  SysResult setInBand(int32_t pid, bool on) override { return inner_.setInBand(pid, on); }
  std::optional<EnergyReading> energy(int32_t pid) override { return inner_.energy(pid); }
  std::optional<std::string> executablePath(int32_t pid) override { return inner_.executablePath(pid); }
  std::optional<double> busyCpuSeconds() override { return inner_.busyCpuSeconds(); }
  uint32_t realUid() const override { return inner_.realUid(); }
  int32_t ownPid() const override { return inner_.ownPid(); }
  BandMechanism bandMechanism() override { return inner_.bandMechanism(); }
  bool bandQuotaAvailable() override { return inner_.bandQuotaAvailable(); }
  // An entry in the map is the reason for declining that pid; no entry means its budget is not
  // declined.
  std::optional<std::string> bandBudgetDeclined(int32_t pid) override {
    const auto it = declined.find(pid);
    if (it == declined.end()) return std::nullopt;
    return it->second;
  }
  // Public so that a test can change it between two dumps of the same platform.
  std::map<int32_t, std::string> declined;

 private:
  ProcessSource& inner_;
};

class DecliningPlatform : public testing::ForwardingPlatform {
 public:
  // Takes the inner platform's process source once, at construction. The override below then hands
  // out the wrapper, so code that goes through processes() sees the declined pids.
  explicit DecliningPlatform(Platform& inner)
      : ForwardingPlatform(inner), source(inner.processes()) {}
  ProcessSource& processes() override { return source; }
  DecliningSource source;
};

// Runs --dump from a fresh startUp each time and returns standard output only. A non-zero status
// fails the test, but text on the error stream is not checked.
std::string dump(DecliningPlatform& platform) {
  std::ostringstream out, err;
  const Globals g = startUp(platform);
  std::vector<std::string> args{"wattwarden", "--dump"};
  CommandContext ctx{platform, g, args, out, err};
  EXPECT_EQ(dispatch(ctx), 0);
  return out.str();
}

// The first dump, with an empty map, is the baseline. The second must equal it exactly with the
// new section appended, so this also catches any change to the earlier lines.
TEST(DumpBudgetDeclined, FollowsTheOtherLinesOnlyWhenACandidateIsDeclined) {
  sim::SimPlatform sim(sim::defaultMachine());
  DecliningPlatform platform(sim);
  const std::string before = dump(platform);
  EXPECT_EQ(before.find("no CPU budget"), std::string::npos);

  // Three pids are declined but the expected count is 2, because 440 is not a candidate and its
  // reason must not appear. The lines come out with 420 before 461, although 461 is entered first
  // here.
  platform.source.declined = {
      {461, "its cgroup /box sets pids.max 64, which a group of the band would lift"},
      {420, "its cgroup /ci sets cpu.max 50000 100000, which a group of the band would lift"},
      {440, "not a candidate: never listed"},  // Spotify is never slowed
  };
  EXPECT_EQ(dump(platform),
            before +
                "no CPU budget (priority only): 2\n"
                "  420     Slack: its cgroup /ci sets cpu.max 50000 100000, which a group of the band would lift\n"
                "  461     rustc: its cgroup /box sets pids.max 64, which a group of the band would lift\n");
}

}  // namespace
}  // namespace ww
