// The simulated laptop's physics: where the energy goes, what the charger
// delivers, what the band and the CPU count leave each process, when the
// gauge publishes, and the charger being pulled and plugged back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace ww {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kVolts = 12.5;            // one mAh holds 3.6 * 12.5 = 45 J
constexpr double kJoulesPerMAh = 3.6 * kVolts;
constexpr double kBaseWatts = 5.0;

// A laptop drawing kBaseWatts plus one foreground process of `watts`.
sim::Machine laptop(double watts) {
  sim::Machine m;
  m.laptop.enabled = true;
  m.laptop.baseWatts = kBaseWatts;
  m.laptop.batteryVolts = kVolts;
  m.laptop.fullMAh = 5000;
  m.laptop.remainingMAh = 4000;
  sim::Process p;
  p.pid = 100;
  p.ppid = 1;
  p.name = "load";
  p.watts = watts;
  m.processes.push_back(p);
  m.applyLaptop();
  return m;
}

std::optional<int64_t> telemetry(const sim::Machine& m, const char* key) {
  const auto it = m.battery.find("PowerTelemetryData");
  if (it == m.battery.end()) return std::nullopt;
  const Value* v = it->second.find(key);
  return v != nullptr ? v->asInt64() : std::nullopt;
}

int64_t milli(double v) { return std::llround(v * 1000.0); }

std::string sourceState(const sim::Machine& m) {
  if (!m.powerSources || m.powerSources->empty() || !(*m.powerSources)[0]) return "";
  const Value* state = (*m.powerSources)[0]->find("Power Source State");
  return state != nullptr && state->asString() != nullptr ? *state->asString() : "";
}

// ---------------------------------------------------------------------------
// Energy

// Ten minutes with the process stepping through 10, 15, 20 and 25 W each
// minute: the load (5 W more) adds up to 12900 J. Every case's energy is
// known to the joule, and the same whether the caller steps 0.7 s or a
// minute at a time.
TEST(SimLaptopEnergy, TotalsBalanceAndMoveTheBattery) {
  struct Case {
    const char* what;
    bool attached;
    double chargerWatts;
    std::optional<double> maxCharge;
    double remainingMAh;
    double chargerJ, batteryJ, unservedJ;
  };
  constexpr double kLoadJ = 12900;
  const Case cases[] = {
      {"charging at the battery's limit", true, 60, 20, 2500, kLoadJ + 20 * 600, 20 * 600, 0},
      {"charging until the battery is full", true, 60, 40, 4990, kLoadJ + 10 * kJoulesPerMAh,
       10 * kJoulesPerMAh, 0},
      {"a charger short of the load", true, 10, 20, 2500, 10 * 600, 10 * 600 - kLoadJ, 0},
      {"on battery until it is empty", false, 60, 20, 20, 0, -20 * kJoulesPerMAh,
       kLoadJ - 20 * kJoulesPerMAh},
  };
  const Duration steps[] = {milliseconds(700), seconds(60)};
  for (const Case& c : cases) {
    for (const Duration step : steps) {
      SCOPED_TRACE(std::string(c.what) + ", steps of " + std::to_string(step.count()) + " ns");
      sim::Machine m = laptop(10);
      m.laptop.acAttached = c.attached;
      m.laptop.chargerWatts = c.chargerWatts;
      m.laptop.maxChargeWatts = c.maxCharge;
      m.laptop.remainingMAh = c.remainingMAh;
      for (int minute = 0; minute < 10; ++minute) {
        m.processes[0].watts = 10.0 + 5.0 * (minute % 4);
        const TimePoint end = TimePoint{} + seconds(60) * (minute + 1);
        while (m.now < end) m.advance(std::min<Duration>(step, end - m.now));
      }
      const sim::EnergyTotals& e = m.laptop.energy;
      EXPECT_NEAR(e.loadJ, kLoadJ, 1e-6);
      EXPECT_NEAR(e.chargerJ, c.chargerJ, 1e-6);
      EXPECT_NEAR(e.batteryJ, c.batteryJ, 1e-6);
      EXPECT_NEAR(e.unservedJ, c.unservedJ, 1e-6);
      EXPECT_NEAR(e.chargerJ + e.unservedJ, e.loadJ + e.batteryJ, 1e-6 * e.loadJ);
      EXPECT_NEAR((m.laptop.remainingMAh - c.remainingMAh) * kJoulesPerMAh, e.batteryJ, 1e-6);
      EXPECT_GE(m.laptop.remainingMAh, 0.0);
      EXPECT_LE(m.laptop.remainingMAh, m.laptop.fullMAh);
    }
  }
}

// ---------------------------------------------------------------------------
// The charger

// With a 20 W load: what the charger delivers now, and over ten seconds
// (one gauge window) the energy totals, the gauge's reading and the
// battery's current.
TEST(SimLaptopCharger, DeliversTheLoadAndWhatTheBatteryTakes) {
  struct Case {
    const char* what;
    bool attached;
    double chargerWatts;
    std::optional<double> maxCharge;
    double remainingMAh;
    double in, battery, unserved;  // watts
  };
  const Case cases[] = {
      {"a surplus over the battery's limit", true, 60, 15, 4000, 35, 15, 0},
      {"a surplus under the battery's limit", true, 30, 15, 4000, 30, 10, 0},
      {"a full battery takes nothing", true, 60, 15, 5000, 20, 0, 0},
      {"under the load the battery gives the rest", true, 15, 15, 4000, 15, -5, 0},
      {"under the load with an empty battery", true, 15, 15, 0, 15, 0, 5},
      {"on an empty battery", false, 60, 15, 0, 0, 0, 20},
      {"no limit: the charger gives all it has", true, 60, std::nullopt, 4000, 60, 40, 0},
      {"no limit, and a full battery", true, 60, std::nullopt, 5000, 20, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m = laptop(15);
    m.laptop.acAttached = c.attached;
    m.laptop.chargerWatts = c.chargerWatts;
    m.laptop.maxChargeWatts = c.maxCharge;
    m.laptop.remainingMAh = c.remainingMAh;
    m.laptop.publishEvery = seconds(10);
    m.applyLaptop();
    ASSERT_NEAR(m.laptopLoadWatts(), 20.0, 1e-12);
    EXPECT_NEAR(m.laptopChargerWatts(), c.in, 1e-12);
    EXPECT_EQ(m.battery.at("InstantAmperage").asInt64(), std::llround(c.battery / kVolts * 1000));

    m.advance(seconds(10));
    EXPECT_NEAR(m.laptop.energy.chargerJ, c.in * 10, 1e-9);
    EXPECT_NEAR(m.laptop.energy.batteryJ, c.battery * 10, 1e-9);
    EXPECT_NEAR(m.laptop.energy.unservedJ, c.unserved * 10, 1e-9);
    EXPECT_EQ(telemetry(m, "SystemLoadAccumulatorCount"), 1);
    EXPECT_EQ(telemetry(m, "SystemLoad"), 20000);
    EXPECT_EQ(telemetry(m, "SystemPowerIn"), milli(c.in));
    EXPECT_EQ(telemetry(m, "BatteryPower"), milli(c.battery));
  }
}

// ---------------------------------------------------------------------------
// CPU: the band's budget and the machine's CPUs

struct Proc {
  int32_t pid;
  int32_t ppid;
  double watts;
  std::optional<double> demand;  // CPUs; without it watts / 4
  bool band;
};

// Over 100 s each process is given its delivered CPUs, uses the power that
// goes with them, and the clusters carry that power: the band's on the
// efficiency cores, 92 % of the rest on the performance cores.
TEST(SimLaptopCpu, BandBudgetAndCpuCountShareTheCpus) {
  struct Case {
    const char* what;
    std::optional<double> cpus;
    std::vector<Proc> procs;
    std::vector<double> delivered;  // CPUs, by position
  };
  const Case cases[] = {
      {"over the budget alone: exactly the budget",
       std::nullopt,
       {{10, 1, 6.5, std::nullopt, true}},
       {0.25}},
      {"two in one group share the budget by demand",
       std::nullopt,
       {{10, 1, 4.0, 1.0, true}, {11, 10, 2.0, 0.5, true}},
       {0.25 / 1.5, 0.125 / 1.5}},
      {"three asking for 3 CPUs of 2",
       2.0,
       {{10, 1, 6.0, std::nullopt, false}, {11, 1, 4.0, std::nullopt, false},
        {12, 1, 2.0, std::nullopt, false}},
       {1.0, 2.0 / 3.0, 1.0 / 3.0}},
      {"the budget first, then the CPUs",
       2.0,
       {{10, 1, 6.5, std::nullopt, true}, {11, 1, 8.0, std::nullopt, false}},
       {0.25 * 8.0 / 9.0, 2.0 * 8.0 / 9.0}},
      {"room for everyone", 8.0, {{10, 1, 6.0, std::nullopt, false}}, {1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m;
    m.laptop.enabled = true;
    m.laptop.baseWatts = kBaseWatts;
    m.laptop.cpus = c.cpus;
    m.channels = {{"EACC_CPU", "mJ", 0, 0, sim::ChannelRole::kEfficiencyCpu},
                  {"PACC0_CPU", "mJ", 0, 0, sim::ChannelRole::kPerformanceCpu}};
    for (const Proc& p : c.procs) {
      sim::Process x;
      x.pid = p.pid;
      x.ppid = p.ppid;
      x.name = "p";
      x.name += std::to_string(p.pid);
      x.watts = p.watts;
      x.cpuDemand = p.demand;
      x.background = p.band;
      m.processes.push_back(x);
    }
    const std::vector<double> delivered = m.deliveredCpus();
    ASSERT_EQ(delivered.size(), c.delivered.size());
    double bandW = 0;
    double foregroundW = 0;
    for (size_t i = 0; i < c.procs.size(); ++i) {
      EXPECT_NEAR(delivered[i], c.delivered[i], 1e-12) << i;
      const double demand = c.procs[i].demand.value_or(c.procs[i].watts / 4.0);
      (c.procs[i].band ? bandW : foregroundW) += c.procs[i].watts * c.delivered[i] / demand;
    }
    const double efficiencyW = bandW + 0.08 * foregroundW;
    const double performanceW = 0.92 * foregroundW;
    EXPECT_NEAR(m.laptopLoadWatts(), kBaseWatts + efficiencyW + performanceW, 1e-9);

    for (int i = 0; i < 100; ++i) m.advance(seconds(1));
    for (size_t i = 0; i < c.procs.size(); ++i) {
      const sim::Process& p = m.processes[i];
      const double demand = c.procs[i].demand.value_or(c.procs[i].watts / 4.0);
      EXPECT_NEAR(p.cpuSeconds, 100 * c.delivered[i], 1e-9) << i;
      EXPECT_NEAR(p.demandedCpuSeconds, 100 * demand, 1e-9) << i;
      EXPECT_NEAR(p.usedNj, 100e9 * c.procs[i].watts * c.delivered[i] / demand, 1e3) << i;
    }
    EXPECT_NEAR(m.channels[0].used, 100e3 * efficiencyW, 1e-6);
    EXPECT_NEAR(m.channels[1].used, 100e3 * performanceW, 1e-6);
  }
}

TEST(SimLaptopCpu, WithTheModelOffEveryoneGetsTheirDemand) {
  sim::Machine m;
  m.laptop.cpus = 1.0;
  sim::Process p;
  p.pid = 10;
  p.watts = 8.0;  // 2 CPUs
  p.background = true;
  m.processes = {p, p};
  m.processes[1].pid = 11;
  m.processes[1].cpuDemand = 0.5;
  EXPECT_EQ(m.deliveredCpus(), (std::vector<double>{2.0, 0.5}));
  m.advance(seconds(10));
  EXPECT_EQ(m.processes[0].cpuSeconds, 0.0);
  EXPECT_EQ(m.processes[0].demandedCpuSeconds, 0.0);
  EXPECT_NEAR(m.processes[0].usedNj, 80e9, 1.0);
  EXPECT_EQ(m.laptop.energy.loadJ, 0.0);
}

// ---------------------------------------------------------------------------
// The gauge

// The load is 15 W until 8 s, 25 W until 40 s, 45 W after: a 16 s window's
// average over [16k - 16, 16k].
double windowAverage(int k) {
  const auto integral = [](double t) {
    return 15 * std::min(t, 8.0) + 25 * std::clamp(t - 8, 0.0, 32.0) + 45 * std::max(t - 40, 0.0);
  };
  return (integral(16.0 * k) - integral(16.0 * (k - 1))) / 16.0;
}

// Windows close every 16 s; each is published `delay` after it closed.
// Whatever the caller's steps (it stops only where it changes the load),
// the publication count at every moment is the number of publications due
// by then, and the reading is the newest one's window average.
TEST(SimLaptopGauge, PublishesEachWindowAtItsTime) {
  struct Case {
    Duration step;
    Duration delay;
  };
  const Case cases[] = {
      {seconds(1), seconds(3)},   {milliseconds(100), seconds(3)}, {seconds(7), seconds(3)},
      {seconds(60), seconds(3)},  {seconds(1), Duration::zero()},  {seconds(7), Duration::zero()},
      {seconds(1), seconds(40)},  {seconds(7), seconds(40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step.count()) + " ns, delay " +
                 std::to_string(c.delay.count()) + " ns");
    sim::Machine m = laptop(10);  // 15 W
    m.laptop.publishEvery = seconds(16);
    m.laptop.publishDelay = c.delay;
    const TimePoint t0{};
    const std::vector<std::pair<TimePoint, double>> changes = {{t0 + seconds(8), 20.0},
                                                               {t0 + seconds(40), 40.0}};
    size_t nextChange = 0;
    const TimePoint end = t0 + seconds(100);
    int observations = 0;
    int lastDue = 0;
    while (m.now < end) {
      TimePoint stop = std::min(end, m.now + c.step);
      if (nextChange < changes.size()) stop = std::min(stop, changes[nextChange].first);
      m.advance(stop - m.now);
      if (nextChange < changes.size() && m.now == changes[nextChange].first) {
        m.processes[0].watts = changes[nextChange++].second;
      }
      // Windows k = 1, 2, ... close at 16k and are published at 16k + delay.
      int due = 0;
      while (t0 + seconds(16) * (due + 1) + c.delay <= m.now) ++due;
      ASSERT_EQ(m.laptop.seq, due) << std::chrono::duration<double>(m.now - t0).count() << " s";
      if (due > 0) {
        EXPECT_EQ(telemetry(m, "SystemLoad"), milli(windowAverage(due))) << due;
        EXPECT_EQ(telemetry(m, "SystemLoadAccumulatorCount"), due);
      } else {
        EXPECT_FALSE(telemetry(m, "SystemLoad").has_value());
      }
      ++observations;
      lastDue = due;
    }
    EXPECT_GT(observations, 2);
    // Six windows closed by 100 s; those not yet due wait their turn.
    EXPECT_EQ(m.laptop.pending.size(), static_cast<size_t>(6 - lastDue));
  }
}

// One advance over several windows publishes each of them in turn: the
// same energy, battery and telemetry as a second at a time.
TEST(SimLaptopGauge, OneLongAdvanceEqualsManyShortOnes) {
  sim::Machine longStep = laptop(10);
  sim::Machine shortSteps = laptop(10);
  for (sim::Machine* m : {&longStep, &shortSteps}) {
    m->laptop.acAttached = true;
    m->laptop.chargerWatts = 30;
    m->laptop.maxChargeWatts = 8;
    m->laptop.remainingMAh = 4999;  // full after 45 J at 8 W: 5.625 s
    m->laptop.publishDelay = seconds(3);
  }
  longStep.advance(seconds(60));
  for (int i = 0; i < 60; ++i) shortSteps.advance(seconds(1));
  EXPECT_EQ(longStep.laptop.seq, 3);
  EXPECT_EQ(shortSteps.laptop.seq, 3);
  EXPECT_EQ(longStep.battery.at("PowerTelemetryData"), shortSteps.battery.at("PowerTelemetryData"));
  EXPECT_EQ(longStep.laptop.remainingMAh, 5000);
  EXPECT_EQ(shortSteps.laptop.remainingMAh, 5000);
  EXPECT_NEAR(longStep.laptop.energy.chargerJ, 15 * 60 + 45, 1e-9);
  EXPECT_NEAR(shortSteps.laptop.energy.chargerJ, 15 * 60 + 45, 1e-9);
  EXPECT_EQ(telemetry(longStep, "SystemPowerIn"), 15000);  // the third window: full throughout
  EXPECT_EQ(telemetry(longStep, "BatteryPower"), 0);
  EXPECT_EQ(longStep.battery.at("InstantAmperage"), shortSteps.battery.at("InstantAmperage"));
}

// ---------------------------------------------------------------------------
// Pulling and plugging the charger

TEST(SimLaptopCharger, PulledAndPluggedBack) {
  sim::Machine m = laptop(15);  // 20 W
  const Value adapter = Value::dict({{"Watts", Value(65)}, {"Description", Value("usb-c")}});
  m.adapter = adapter;
  m.laptop.acAttached = true;
  m.laptop.chargerWatts = 60;
  m.laptop.maxChargeWatts = 100;
  m.laptop.chargerVolts = 20;
  m.applyLaptop();
  EXPECT_EQ(sourceState(m), "AC Power");

  m.advance(seconds(16));
  EXPECT_EQ(telemetry(m, "SystemPowerIn"), 60000);
  EXPECT_EQ(telemetry(m, "SystemVoltageIn"), 20000);

  m.plugCharger(false);
  EXPECT_FALSE(m.adapter.has_value());
  EXPECT_FALSE(m.laptop.acAttached);
  EXPECT_EQ(sourceState(m), "Battery Power");
  EXPECT_EQ(m.laptopChargerWatts(), 0.0);
  EXPECT_LT(*m.battery.at("InstantAmperage").asInt64(), 0);
  m.plugCharger(false);  // twice: nothing more
  EXPECT_FALSE(m.adapter.has_value());
  EXPECT_EQ(m.laptop.pluggedAdapter, adapter);

  m.advance(seconds(16));
  EXPECT_EQ(telemetry(m, "SystemPowerIn"), 0);
  EXPECT_EQ(telemetry(m, "SystemVoltageIn"), 0);
  EXPECT_EQ(telemetry(m, "SystemCurrentIn"), 0);
  EXPECT_EQ(telemetry(m, "BatteryPower"), -20000);

  m.plugCharger(true);
  EXPECT_EQ(m.adapter, adapter);
  EXPECT_EQ(sourceState(m), "AC Power");
  EXPECT_EQ(m.laptopChargerWatts(), 60.0);
  m.plugCharger(true);
  EXPECT_EQ(m.adapter, adapter);

  // Pulled halfway through the window [32 s, 48 s]: its reading averages
  // the charger's half.
  m.advance(seconds(8));
  m.plugCharger(false);
  m.advance(seconds(8));
  EXPECT_EQ(m.laptop.seq, 3);
  EXPECT_EQ(telemetry(m, "SystemPowerIn"), 30000);
  EXPECT_EQ(telemetry(m, "BatteryPower"), 10000);
  EXPECT_EQ(telemetry(m, "SystemCurrentIn"), 1500);
}

}  // namespace
}  // namespace ww
