#include "platform/linux/energy/process_energy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "forwarding_platform.h"
#include "linux_test_support.h"
#include "platform/linux/energy/cpu_time_energy.h"
#include "platform/linux/procs/linux_process_source.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A /proc/PID/stat line as the kernel writes it, with the given CPU times
// (fields 14 and 15) and start time (field 22).
std::string statLine(int pid, const std::string& name, uint64_t utime, uint64_t stime,
                     uint64_t start) {
  std::ostringstream s;
  s << pid << " (" << name << ") S 1 " << pid << ' ' << pid << " 0 -1 4194560 812 0 3 0 "
    << utime << ' ' << stime << " 0 0 20 0 1 0 " << start
    << " 12345678 512 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
  return s.str();
}

// /proc/stat's first lines with `busy` ticks spread over the busy fields and
// idle time that must not count.
std::string procStat(uint64_t busy) {
  const uint64_t user = busy / 2, system = busy / 4, nice = busy / 8;
  const uint64_t irq = busy / 16, softirq = busy / 32;
  const uint64_t steal = busy - user - system - nice - irq - softirq;
  std::ostringstream s;
  s << "cpu  " << user << ' ' << nice << ' ' << system << " 987654 4321 " << irq << ' ' << softirq
    << ' ' << steal << " 77 0\n"
    << "cpu0 1 2 3 4 5 6 7 8 0 0\nintr 1 2 3\n";
  return s.str();
}

// A fake /proc and a fake /sys in one scratch directory.
class FakeMachine {
 public:
  fs::path proc() const { return dir_.path() / "proc"; }
  fs::path sys() const { return dir_.path() / "sys"; }
  void busy(uint64_t ticks) const { writeFile(proc() / "stat", procStat(ticks)); }
  void process(int pid, uint64_t ticks, uint64_t start) const {
    writeFile(proc() / std::to_string(pid) / "stat", statLine(pid, "a b) c", ticks / 3, ticks - ticks / 3, start));
  }
  void package(uint64_t microjoules) const {
    const fs::path zone = sys() / "class/powercap/intel-rapl:0";
    writeFile(zone / "name", "package-0\n");
    writeFile(zone / "max_energy_range_uj", "262143328850\n");
    writeFile(zone / "energy_uj", std::to_string(microjoules) + "\n");
  }
  void supply(const std::string& name, const std::map<std::string, std::string>& attrs) const {
    for (const auto& [key, value] : attrs) {
      writeFile(sys() / "class/power_supply" / name / key, value + "\n");
    }
  }

 private:
  testenv::ScratchDir dir_;
};

struct World {
  FakeMachine m;
  testing::TestClock clock{TimePoint{} + 1000s};
  std::shared_ptr<CpuModelCell> cell = std::make_shared<CpuModelCell>();
  std::unique_ptr<EnergyAttributingProcessSource> source;

  void start() {
    source = std::make_unique<EnergyAttributingProcessSource>(
        std::make_unique<LinuxProcessSource>(m.proc().string()), m.proc().string(),
        makeSystemEnergy(m.sys().string(), m.proc().string(), cell), clock);
  }
  std::optional<uint64_t> nj(int pid) {
    const auto r = source->energy(pid);
    return r ? std::optional<uint64_t>(r->total) : std::nullopt;
  }
};

TEST(ProcessEnergy, PackageEnergyIsSharedByCpuTimeAndNeverDecreases) {
  World w;
  w.m.busy(1000);
  w.m.package(5000000000);
  w.m.process(100, 50, 7000);
  w.m.process(200, 10, 7100);
  w.start();

  // 10 J over 100 busy ticks; both processes are seen for the first time.
  w.clock.sleepFor(1s);
  w.m.busy(1100);
  w.m.package(5010000000);
  EXPECT_EQ(w.nj(100), 0U);
  EXPECT_EQ(w.nj(200), 0U);

  // 20 J over 100 ticks: 0.2 J a tick. 60 and 20 ticks of it.
  w.clock.sleepFor(1s);
  w.m.busy(1200);
  w.m.package(5030000000);
  w.m.process(100, 110, 7000);
  w.m.process(200, 30, 7100);
  EXPECT_EQ(w.nj(100), 12000000000U);
  EXPECT_EQ(w.nj(200), 4000000000U);

  // Idle process, and a process whose tick count went backwards: no change.
  w.clock.sleepFor(1s);
  w.m.busy(1300);
  w.m.package(5040000000);
  w.m.process(200, 25, 7100);
  EXPECT_EQ(w.nj(100), 12000000000U);
  EXPECT_EQ(w.nj(200), 4000000000U);

  // From the lower count on it grows again: 5 ticks at 0.1 J.
  w.clock.sleepFor(1s);
  w.m.busy(1400);
  w.m.package(5050000000);
  w.m.process(200, 30, 7100);
  EXPECT_EQ(w.nj(200), 4500000000U);
}

TEST(ProcessEnergy, AProcessReadRightAfterTheStartIsValuedByTheFirstRate) {
  // The menu dump reads every process at once and again three seconds later:
  // the first rate must value what was used in between.
  World w;
  w.m.busy(1000);
  w.m.package(5000000000);
  w.m.process(100, 0, 7000);
  w.start();
  EXPECT_EQ(w.nj(100), 0U);
  w.clock.sleepFor(3s);
  w.m.busy(1100);
  w.m.package(5010000000);  // 10 J over 100 ticks, 50 of them this process's
  w.m.process(100, 50, 7000);
  EXPECT_EQ(w.nj(100), 5000000000U);
}

TEST(ProcessEnergy, TimesFromTheSameTicksListingStandInForARead) {
  World w;
  w.m.busy(1000);
  w.m.package(5000000000);
  w.m.process(100, 50, 7000);
  w.start();
  w.clock.sleepFor(1s);
  w.m.busy(1100);
  w.m.package(5010000000);
  EXPECT_EQ(w.nj(100), 0U);

  // 20 J over 100 ticks. The listing reads 110 ticks; the file moves on to
  // 150 before the energy pass of the same tick, which uses what was listed.
  w.clock.sleepFor(1s);
  w.m.busy(1200);
  w.m.package(5030000000);
  w.m.process(100, 110, 7000);
  ASSERT_TRUE(w.source->shortInfo(100));
  w.m.process(100, 150, 7000);
  EXPECT_EQ(w.nj(100), 12000000000U);

  // A tick later the listing is stale: the file is read (40 ticks at 0.1 J).
  w.clock.sleepFor(1s);
  w.m.busy(1300);
  w.m.package(5040000000);
  EXPECT_EQ(w.nj(100), 16000000000U);
}

TEST(ProcessEnergy, ReusedPidStartsANewCounter) {
  World w;
  w.m.busy(1000);
  w.m.package(1000000);
  w.m.process(300, 100, 500);
  w.start();
  w.clock.sleepFor(1s);
  w.m.busy(1100);
  w.m.package(11000000);  // 0.1 J a tick
  ASSERT_EQ(w.nj(300), 0U);
  w.clock.sleepFor(1s);
  w.m.busy(1200);
  w.m.package(21000000);
  w.m.process(300, 150, 500);
  ASSERT_EQ(w.nj(300), 5000000000U);

  // The pid now belongs to a process that started later, with more ticks
  // than the old one had.
  w.clock.sleepFor(1s);
  w.m.busy(1300);
  w.m.package(31000000);
  w.m.process(300, 400, 9000);
  const auto reading = w.source->energy(300);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->total, 0U);
  EXPECT_EQ(reading->started, 9000U);
  w.clock.sleepFor(1s);
  w.m.busy(1400);
  w.m.package(41000000);
  w.m.process(300, 410, 9000);
  EXPECT_EQ(w.nj(300), 1000000000U);
}

TEST(ProcessEnergy, RateIsMeasuredAtMostEveryQuarterSecond) {
  World w;
  w.m.busy(1000);
  w.m.package(1000000);
  w.m.process(100, 0, 1);
  w.start();
  w.clock.sleepFor(1s);
  w.m.busy(1100);
  w.m.package(11000000);
  ASSERT_EQ(w.nj(100), 0U);
  // 0.1 s later the system counters are not read again, so an unreadable
  // /proc/stat does not matter yet.
  w.clock.sleepFor(100ms);
  writeFile(w.m.proc() / "stat", "garbage");
  w.m.process(100, 10, 1);
  EXPECT_EQ(w.nj(100), 1000000000U);
  // At 0.25 s it is read, and without it there is no rate.
  w.clock.sleepFor(150ms);
  EXPECT_FALSE(w.nj(100));
}

// Which meter gives the measured total, first that works: RAPL's package
// counters, then an APU's power sensor, then the estimate from CPU time,
// which also works on a charger that cannot carry the load.
struct ChainCase {
  const char* label;
  bool rapl = false;          // a package zone is laid out
  bool raplRootOnly = false;  // ... with energy_uj mode 0400, as kernels make it
  bool apu = false;           // an APU's hwmon tree is laid out
  bool asUser = false;        // read without the right to bypass permissions
  EnergyMeterKind want = EnergyMeterKind::kNone;
  bool procStat = true;       // /proc/stat can be read
};

class MeterChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(MeterChainTest, FirstMeterThatWorksWins) {
  const ChainCase& c = GetParam();
  if (c.asUser && c.raplRootOnly && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a counter someone else cannot read";
  }
  World w;
  if (c.procStat) w.m.busy(1000);
  if (c.rapl) w.m.package(5000000000);
  if (c.raplRootOnly) {
    fs::permissions(w.m.sys() / "class/powercap/intel-rapl:0/energy_uj", fs::perms::owner_read);
  }
  if (c.apu) {
    fs::copy(std::string(WW_FIXTURES) + "/hwmon/rembrandt_t14s", w.m.sys(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  const auto kind = [&] {
    auto meter = makeSystemEnergy(w.m.sys().string(), w.m.proc().string(),
                                  std::make_shared<CpuModelCell>());
    return std::to_string(static_cast<int>(meter ? meter->meter().kind : EnergyMeterKind::kNone));
  };
  const std::optional<std::string> seen = c.asUser ? testenv::runUnprivileged(kind) : kind();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, std::to_string(static_cast<int>(c.want)));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, MeterChainTest,
    ::testing::Values(
        ChainCase{"rapl_readable", true, false, true, false, EnergyMeterKind::kCounters},
        ChainCase{"rapl_readable_user", true, false, false, true, EnergyMeterKind::kCounters},
        ChainCase{"rapl_root_only_read_by_root", true, true, false, false,
                  EnergyMeterKind::kCounters},
        ChainCase{"rapl_root_only_user_apu", true, true, true, true, EnergyMeterKind::kApuSensor},
        ChainCase{"rapl_root_only_user", true, true, false, true, EnergyMeterKind::kCpuTimeModel},
        ChainCase{"apu_only", false, false, true, false, EnergyMeterKind::kApuSensor},
        ChainCase{"apu_only_user", false, false, true, true, EnergyMeterKind::kApuSensor},
        ChainCase{"neither", false, false, false, false, EnergyMeterKind::kCpuTimeModel},
        ChainCase{"neither_user", false, false, false, true, EnergyMeterKind::kCpuTimeModel},
        ChainCase{"not_even_busy_time", false, false, false, false, EnergyMeterKind::kNone,
                  false}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.label); });

TEST(ProcessEnergy, CpuTimeEstimateGivesEnergyOnAChargerThatCannotCarryTheLoad) {
  // No readable counter, no APU, and the battery drains on the charger:
  // every process still gets its share of the model's watts.
  World w;
  w.m.busy(1000);
  w.m.process(100, 0, 1);
  w.m.supply("AC", {{"type", "Mains"}, {"online", "1"}});
  w.m.supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"power_now", "9000000"}});
  w.start();
  const double hz = BusyCpuTime::ticksPerSecond();
  const auto ticks = [&](double cpuSeconds) { return static_cast<uint64_t>(cpuSeconds * hz); };
  w.clock.sleepFor(1s);
  w.m.busy(1000 + ticks(2));
  ASSERT_EQ(w.nj(100), 0U);
  // Two busy CPU-seconds at the default 3 W: 6 J, half of it this process's.
  w.clock.sleepFor(1s);
  w.m.busy(1000 + ticks(4));
  w.m.process(100, ticks(1), 1);
  EXPECT_EQ(w.nj(100), 3000000000U);
  EXPECT_EQ(w.source->meter().kind, EnergyMeterKind::kCpuTimeModel);

  // A learned model counts from its arrival on.
  w.cell->set(CpuPowerModel{5.0, 7.5, "2026-12-18"});
  w.clock.sleepFor(1s);
  w.m.busy(1000 + ticks(6));
  w.m.process(100, ticks(2), 1);
  EXPECT_EQ(w.nj(100), 3000000000U + 5000000000U);
  EXPECT_EQ(w.source->meter().model->learnedOn, "2026-12-18");
}

TEST(ProcessEnergy, ParsersRefuseHostileText) {
  EXPECT_FALSE(parseProcTimes(""));
  EXPECT_FALSE(parseProcTimes("12 (x"));
  EXPECT_FALSE(parseProcTimes("12 (x) S 1 2 3 4 5 6 7 8 9 10 11 12"));  // cut before field 22
  // Cut inside the start time: the number might be longer.
  const std::string full = statLine(12, "x", 3, 4, 123456);
  EXPECT_FALSE(parseProcTimes(full.substr(0, full.find("123456") + 3)));
  const auto t = parseProcTimes(statLine(12, ") (", 3, 4, 123456));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pid, 12);
  EXPECT_EQ(t->cpuTicks, 7U);
  EXPECT_EQ(t->startTime, 123456U);
  EXPECT_FALSE(parseProcTimes(statLine(12, "x", UINT64_MAX, 1, 5)));

  EXPECT_FALSE(parseBusyTicks(""));
  EXPECT_FALSE(parseBusyTicks("cpu0 1 2 3 4 5 6 7 8\n"));
  EXPECT_FALSE(parseBusyTicks("cpu  1 2 3 4 5 6\n"));
  EXPECT_FALSE(parseBusyTicks("cpu  1 2 x 4 5 6 7 8\n"));
  EXPECT_FALSE(parseBusyTicks("cpu  1 2 3 4 5 6 7 8"));  // no line end: maybe cut
  EXPECT_EQ(parseBusyTicks(procStat(1000)), 1000U);
}

// A child that spins on the CPU until it is killed.
class Spinner {
 public:
  Spinner() {
    pid_ = ::fork();
    if (pid_ == 0) {
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
  }
  ~Spinner() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Gives `joules` for every interval after the first.
class FixedEnergy : public MeasuredEnergy {
 public:
  explicit FixedEnergy(double joules) : joules_(joules) {}
  std::optional<double> joulesSincePrevious(TimePoint) override {
    if (!started_) {
      started_ = true;
      return std::nullopt;
    }
    return joules_;
  }
  EnergyMeterInfo meter() const override { return {EnergyMeterKind::kCounters, "fixed", {}}; }

 private:
  double joules_;
  bool started_ = false;
};

// Waits (for real, but for a condition rather than a duration) until the
// ticks read by `read` have grown by `by`; false after a generous bound.
template <typename Read>
bool waitForTicks(Read read, uint64_t by) {
  const auto first = read();
  if (!first) return false;
  for (int i = 0; i < 20000; ++i) {
    const auto now = read();
    if (now && *now >= *first + by) return true;
    ::usleep(1000);
  }
  return false;
}

TEST(ProcessEnergy, BusyRealProcessAccruesItsShareOfAMeasuredTotal) {
  Spinner child;
  ASSERT_GT(child.pid(), 0);
  testing::TestClock clock(TimePoint{} + 50s);
  EnergyAttributingProcessSource source(std::make_unique<LinuxProcessSource>(), "/proc",
                                        std::make_unique<FixedEnergy>(5.0), clock);
  const auto systemTicks = [] { return parseBusyTicks(readText("/proc/stat")); };
  const auto childTimes = [&] {
    return parseProcTimes(readText("/proc/" + std::to_string(child.pid()) + "/stat"));
  };
  const auto childTicks = [&]() -> std::optional<uint64_t> {
    const auto t = childTimes();
    return t ? std::optional<uint64_t>(t->cpuTicks) : std::nullopt;
  };

  ASSERT_TRUE(waitForTicks(systemTicks, 2));
  clock.sleepFor(1s);
  const auto first = source.energy(child.pid());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->total, 0U);
  EXPECT_EQ(first->started, childTimes()->startTime);

  ASSERT_TRUE(waitForTicks(childTicks, 30));
  clock.sleepFor(1s);
  const auto second = source.energy(child.pid());
  ASSERT_TRUE(second);
  // A share of the 5 J measured over the interval. The kernel counts a
  // process's ticks and the system's on different clocks, so the share may
  // be off by a tick or two of the thirty: allow a tenth over, never more.
  EXPECT_GT(second->total, 0U);
  EXPECT_LE(second->total, 5500000000U);
  // Everything else is the wrapped source's.
  EXPECT_EQ(source.shortInfo(child.pid())->ppid, static_cast<uint32_t>(::getpid()));
}

}  // namespace
}  // namespace ww::lnx
