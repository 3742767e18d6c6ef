/*
 * Checks the meter that turns growing energy counters into CPU and GPU watts, using a simulated
 * machine whose clock and counters the tests move by hand. A sample is compared with the one kept
 * before it; channel names decide which sum an entry joins, unit labels its scale, and elapsed
 * time divides the joules. Most tests therefore take one sample as a baseline, add energy, advance
 * the clock and sample again. Others call the unit conversion directly or put a recorder between
 * meter and library to see which channel sets and buffers are handed over.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "energy/soc_meter.h"
#include "platform/dictionary/energy_report.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

using namespace std::chrono_literals;
using dict::EnergyChannelSet;
using dict::EnergyDelta;
using dict::EnergyReport;
using dict::EnergySubscription;
using sim::Channel;
using sim::Machine;
using sim::SimPlatform;

// Making the meter copyable would fail the build here, before any test runs.
static_assert(!std::is_copy_constructible_v<SoCMeter>);
static_assert(!std::is_copy_assignable_v<SoCMeter>);

// A simulated SoC whose channels count nothing by themselves: tests add
// energy to a channel's counter with `add`.
class Soc : public ::testing::Test {
 protected:
  // Replaces both the machine and the meter, so a test may call it once per case and begin each
  // time without a baseline.
  void start(std::vector<Channel> channels) {
    Machine m;
    m.channels = std::move(channels);
    platform_ = std::make_unique<SimPlatform>(std::move(m));
    meter_ = std::make_unique<SoCMeter>(platform_->openEnergyChannels(), platform_->clock());
  }
  Machine& machine() { return platform_->machine(); }
  // A negative count wraps when made unsigned, and the addition wraps back, so the counter falls:
  // 1000000 with -400000 added becomes 600000. The index is not checked and must name a channel
  // passed to start.
  void add(size_t channel, int64_t counts) {
    machine().channels[channel].base += static_cast<uint64_t>(counts);
  }
  // Time moves before the sample is taken, so energy added just before this call is spread over d,
  // plus any time since the baseline.
  std::optional<SocWatts> after(Duration d) {
    machine().advance(d);
    return meter_->sample();
  }

  // Declared before meter_, so on teardown the meter, which was built with this platform's clock,
  // is destroyed first.
  std::unique_ptr<SimPlatform> platform_;
  std::unique_ptr<SoCMeter> meter_;
};

// The rate of 0.0 keeps the counter still as time passes, which leaves exact figures to the test.
Channel counter(const char* name, const char* unit = "mJ") { return Channel{name, unit, 0.0, 0}; }

TEST_F(Soc, FirstSampleOnlySetsTheBaseline) {
  start({counter("PACC0_CPU"), counter("GPU Energy")});
  EXPECT_TRUE(meter_->available());
  // These 5 J come before the first sample and so belong to the baseline. Counted, they would
  // raise the CPU figure from 1.5 W to 4 W.
  add(0, 5000);
  EXPECT_FALSE(meter_->sample().has_value());
  add(0, 3000);  // 3 J of CPU and 1 J of GPU over 2 s
  add(1, 1000);
  const auto w = after(2s);
  ASSERT_TRUE(w.has_value());
  EXPECT_DOUBLE_EQ(w->cpu, 1.5);
  EXPECT_DOUBLE_EQ(w->gpu, 0.5);
}

// The last number of each channel is its starting count. The starts differ widely and must not
// matter, because only growth between two samples is measured.
TEST_F(Soc, MeasuresChannelsGrowingAtSteadyRates) {
  start({
      {"ECPU", "mJ", 0.4, 1000},
      {"EACC_CPU", "mJ", 0.35, 900},
      {"PACC0_CPU", "mJ", 5.2, 4000},
      {"GPU Energy", "nJ", 1.8, 700000},
      {"DRAM", "mJ", 0.9, 300},
  });
  machine().advance(100s);
  EXPECT_FALSE(meter_->sample().has_value());
  const auto w = after(1500ms);
  ASSERT_TRUE(w.has_value());
  // The tolerance allows for whole counts: one mJ more or less over 1.5 s is about 0.0007 W per
  // channel.
  EXPECT_NEAR(w->cpu, 0.35 + 5.2, 0.002);  // EACC_CPU + PACC0_CPU; ECPU is not counted
  EXPECT_NEAR(w->gpu, 1.8, 0.002);
}

// A sample taken too soon gives no figure but still becomes the new baseline. Had the first one
// been kept, the result would be 2.5 J over 1.08 s, about 2.3 W, instead of 0.5 W.
TEST_F(Soc, ShortIntervalsRestartTheBaseline) {
  start({counter("PACC")});
  EXPECT_FALSE(meter_->sample().has_value());
  add(0, 1000);
  EXPECT_FALSE(after(40ms).has_value());
  add(0, 1000);
  EXPECT_FALSE(after(40ms).has_value());  // 80 ms since the first, 40 since the last
  add(0, 500);
  const auto w = after(1s);
  ASSERT_TRUE(w.has_value());
  EXPECT_DOUBLE_EQ(w->cpu, 0.5);  // only what came after the last restart
}

// The limit itself is excluded: 50 ms gives nothing and restarts the baseline, then 51 mJ over the
// next 51 ms gives 1 W. The same limit turns away a zero interval, which would otherwise be a
// division by zero.
TEST_F(Soc, IntervalMustExceedFiftyMilliseconds) {
  start({counter("PACC")});
  meter_->sample();
  EXPECT_FALSE(after(50ms).has_value());
  add(0, 51);
  const auto w = after(51ms);
  ASSERT_TRUE(w.has_value());
  EXPECT_NEAR(w->cpu, 1.0, 1e-12);
  EXPECT_FALSE(after(0ns).has_value());
}

// PACC or EACC counts as CPU only at the start of the name, while GPU counts anywhere in it, both
// case-sensitive. The CPU test comes first, so EACC_GPU adds to the CPU and not to both. A channel
// that matches neither still yields a measurement, of 0 W.
TEST_F(Soc, ChannelsCountByName) {
  struct Case {
    std::optional<std::string> name;
    double cpu;
    double gpu;
  };
  const Case cases[] = {
      {"PACC0_CPU", 1, 0},  {"EACC_CPU", 1, 0},   {"EACC_GPU", 1, 0},  // CPU test first
      {"PACC", 1, 0},       {"GPU Energy", 0, 1}, {"AGX GPU SRAM", 0, 1},
      {"ECPU", 0, 0},       {"PCPU0", 0, 0},      {"pacc0", 0, 0},      {"CPU PACC", 0, 0},
      {"gpu", 0, 0},        {"DRAM", 0, 0},       {"", 0, 0},           {std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    start({Channel{c.name, "mJ", 0.0, 0}});
    meter_->sample();
    add(0, 2000);  // 2 J over 2 s
    const auto w = after(2s);
    ASSERT_TRUE(w.has_value()) << c.name.value_or("(no name)");
    EXPECT_DOUBLE_EQ(w->cpu, c.cpu) << c.name.value_or("(no name)");
    EXPECT_DOUBLE_EQ(w->gpu, c.gpu) << c.name.value_or("(no name)");
  }
}

// Each channel is scaled by its own unit before summing: 1.5 + 2 + 0.5 = 4 J of CPU and 3 +
// 0.0000015 J of GPU over 1 s. Channels that can't be used add nothing and don't spoil the sample
// for the rest.
TEST_F(Soc, SumsChannelsOfMixedUnitsAndSkipsNonPositiveValues) {
  start({
      counter("EACC_CPU", "mJ"),
      counter("PACC0_CPU", "uJ"),
      counter("PACC1_CPU", "nJ"),
      counter("GPU0", " nJ "),
      counter("GPU1", "\xC2\xB5J"),
      counter("PACC2_CPU", "mJ"),  // runs backwards: skipped
      counter("GPU2", "mJ"),       // no change: skipped
      counter("PACC3_CPU", "kJ"),  // unknown unit: nothing
      Channel{"PACC4_CPU", std::nullopt, 0.0, 0},  // no unit: nothing
  });
  // Starts high so that the later drop of 400000 stays above zero. From 0 the unsigned counter
  // would wrap to a huge value instead.
  machine().channels[5].base = 1000000;
  meter_->sample();
  add(0, 1500);         // 1.5 J
  add(1, 2000000);      // 2 J
  add(2, 500000000);    // 0.5 J
  add(3, 1500);         // 0.0000015 J
  add(4, 3000000);      // 3 J
  add(5, -400000);
  add(7, 9);
  add(8, 9);
  const auto w = after(1s);
  ASSERT_TRUE(w.has_value());
  EXPECT_DOUBLE_EQ(w->cpu, 4.0);
  EXPECT_DOUBLE_EQ(w->gpu, 3.0000015);
}

// Whitespace is trimmed only at the ends, and the rest must match a known unit byte for byte, so
// "MJ" and "m J" give 0 just like an unknown unit. Values of zero or below also give 0. The
// largest count is not exact as a double; it and the literal in the last row both round to 2^63.
TEST(EnergyReportJoules, TrimmedLabelPicksTheScale) {
  struct Case {
    int64_t value;
    const char* label;
    double joules;
  };
  const Case cases[] = {
      {1500, "mJ", 1.5},
      {1500, " nJ ", 0.0000015},
      {1500, "\tnJ\n", 0.0000015},
      {2000000, "uJ", 2.0},
      {2000000, "\xC2\xB5J", 2.0},  // micro sign
      {2000000, " \xC2\xB5J ", 2.0},
      {7, "J", 7.0},
      {1500, "", 0},
      {1500, "   ", 0},
      {1500, "mj", 0},
      {1500, "MJ", 0},
      {1500, "kJ", 0},
      {1500, "m J", 0},
      {1500, "\xB5J", 0},        // micro sign not in UTF-8
      {1500, "\xCE\xBCJ", 0},    // Greek small mu, not the micro sign
      {1500, "mJ/s", 0},
      {0, "mJ", 0},
      {-1500, "mJ", 0},
      {INT64_MAX, "J", 9223372036854775807.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(dict::joulesOf(c.value, c.label), c.joules)
        << c.value << " '" << c.label << "'";
  }
}

// A failed read replaces neither the old sample nor its time, so no energy is lost. Restarting the
// time alone would report 4 W here instead of 2 W.
TEST_F(Soc, FailedSampleKeepsTheBaseline) {
  start({counter("PACC")});
  meter_->sample();
  machine().samplesFail = true;
  EXPECT_FALSE(after(1s).has_value());
  machine().samplesFail = false;
  add(0, 4000);
  const auto w = after(1s);
  ASSERT_TRUE(w.has_value());
  EXPECT_DOUBLE_EQ(w->cpu, 2.0);  // 4 J over the 2 s since the kept baseline
}

// Here the new sample was already taken when the difference failed, and it becomes the baseline.
// With the old one kept, the result would be 10 J over 1.5 s, about 6.7 W.
TEST_F(Soc, FailedDifferenceRestartsTheBaseline) {
  start({counter("PACC")});
  meter_->sample();
  add(0, 9000);  // lost with the failed difference
  machine().deltaFails = true;
  EXPECT_FALSE(after(1s).has_value());
  machine().deltaFails = false;
  add(0, 1000);
  const auto w = after(500ms);
  ASSERT_TRUE(w.has_value());
  EXPECT_DOUBLE_EQ(w->cpu, 2.0);  // 1 J over the 0.5 s since the failed call
}

// Each case breaks one thing in an otherwise complete machine, since any one of them is enough to
// leave the meter without channels.
TEST_F(Soc, UnavailableMachinesNeverMeasure) {
  struct Case {
    const char* what;
    void (*breakIt)(Machine&);
  };
  const Case cases[] = {
      {"no library", [](Machine& m) { m.energyLibrary = false; }},
      {"no subscription", [](Machine& m) { m.subscriptionFails = true; }},
      {"no channel group", [](Machine& m) { m.energyGroup = "Other Group"; }},
      {"no channels", [](Machine& m) { m.channels.clear(); }},
  };
  for (const auto& c : cases) {
    Machine m = sim::defaultMachine();
    c.breakIt(m);
    SimPlatform platform(m);
    SoCMeter meter(platform.openEnergyChannels(), platform.clock());
    EXPECT_FALSE(meter.available()) << c.what;
    // The first sample of a working meter is empty too, so it takes the later rounds to show that
    // nothing is measured.
    for (int i = 0; i < 3; ++i) {
      platform.machine().advance(1s);
      EXPECT_FALSE(meter.sample().has_value()) << c.what;
    }
    // Set-up is never retried.
    platform.machine() = sim::defaultMachine();
    platform.machine().advance(1s);
    EXPECT_FALSE(meter.sample().has_value()) << c.what;
    // This is the check that would notice a late set-up, as the sample above would be empty even
    // for a meter that had just found its channels.
    EXPECT_FALSE(meter.available()) << c.what;
  }
  SimPlatform platform(sim::defaultMachine());
  // A null channel source is accepted and acts like a machine without energy channels.
  SoCMeter none(nullptr, platform.clock());
  EXPECT_FALSE(none.available());
  EXPECT_FALSE(none.sample().has_value());
}

// Stands between the meter and the simulated library: records what the meter
// hands over and can offer its own subscribed channel set.
class Recorder : public EnergyReport {
 public:
  // Takes over the real report. The second argument is the set to offer as subscribed; nullopt
  // means that none is offered.
  Recorder(std::unique_ptr<EnergyReport> inner, std::optional<EnergyChannelSet> subscribed)
      : inner_(std::move(inner)), subscribed_(std::move(subscribed)) {}

  std::optional<EnergyChannelSet> copyChannelsInGroup(std::string_view group) override {
    groups.emplace_back(group);
    return inner_->copyChannelsInGroup(group);
  }
  std::optional<EnergySubscription> createSubscription(
      const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) override {
    // Read before the call below, which may fill the slot.
    slotWasEmpty = !subscribed.has_value();
    auto sub = inner_->createSubscription(channels, subscribed);
    // Overwrites whatever the inner report put there, including with nullopt, so the test alone
    // decides what the meter sees as subscribed.
    subscribed = subscribed_;
    return sub;
  }
  bool createSamples(const EnergySubscription& sub, const EnergyChannelSet& channels,
                     EnergySample& out) override {
    sampledWith.push_back(channels.channels.size());
    // The capacity is noted before the inner call grows the buffer; afterwards it would look large
    // enough every time.
    sampleCapacity.push_back(out.counters.capacity());
    return inner_->createSamples(sub, channels, out);
  }
  bool createSamplesDelta(const EnergySample& a, const EnergySample& b, EnergyDelta& out) override {
    // Noted before filling, for the same reason as the sample capacity.
    deltaCapacity.push_back(out.entries.capacity());
    return inner_->createSamplesDelta(a, b, out);
  }
  int64_t simpleGetIntegerValue(const EnergyDelta::Entry& e) override {
    return inner_->simpleGetIntegerValue(e);
  }
  std::optional<std::string_view> channelName(const EnergyDelta::Entry& e) override {
    return inner_->channelName(e);
  }
  std::optional<std::string_view> unitLabel(const EnergyDelta::Entry& e) override {
    return inner_->unitLabel(e);
  }

  // Public because the tests read them through a reference after the meter has taken ownership of
  // the recorder.
  std::vector<std::string> groups;
  bool slotWasEmpty = false;
  std::vector<size_t> sampledWith;
  std::vector<size_t> sampleCapacity;
  std::vector<size_t> deltaCapacity;

 private:
  std::unique_ptr<EnergyReport> inner_;
  std::optional<EnergyChannelSet> subscribed_;
};

TEST(SoCMeterSubscription, SamplesTheSubscribedSetOrElseTheGroup) {
  SimPlatform platform(sim::defaultMachine());
  const size_t all = platform.machine().channels.size();

  EnergyChannelSet fewer{"Energy Model", {{"PACC0_CPU", "mJ"}, {"GPU Energy", "nJ"}}};
  auto withSet = std::make_unique<Recorder>(platform.openEnergyReport(), fewer);
  // Taken before the move. Moving the pointer hands over ownership but leaves the object at the
  // same address, so the reference stays usable while the meter keeps it.
  Recorder& rec = *withSet;
  SoCMeter meter(dict::reportedEnergy(std::move(withSet)), platform.clock());
  meter.sample();
  EXPECT_EQ(rec.groups, std::vector<std::string>{"Energy Model"});
  EXPECT_TRUE(rec.slotWasEmpty);
  // The group has more channels to offer, but the subscription's set of two is what gets sampled.
  EXPECT_EQ(rec.sampledWith, std::vector<size_t>{2});

  auto withoutSet = std::make_unique<Recorder>(platform.openEnergyReport(), std::nullopt);
  Recorder& rec2 = *withoutSet;
  SoCMeter meter2(dict::reportedEnergy(std::move(withoutSet)), platform.clock());
  meter2.sample();
  // With the slot left empty, the meter falls back to the full set copied from the group.
  EXPECT_EQ(rec2.sampledWith, std::vector<size_t>{all});
}

TEST(SoCMeterBuffers, SteadySamplingReusesGrownBuffers) {
  SimPlatform platform(sim::defaultMachine());
  const size_t n = platform.machine().channels.size();
  auto recorder = std::make_unique<Recorder>(platform.openEnergyReport(), std::nullopt);
  Recorder& rec = *recorder;
  SoCMeter meter(dict::reportedEnergy(std::move(recorder)), platform.clock());
  for (int i = 0; i < 50; ++i) {
    // 100 ms lies above the 50 ms limit, so each sample after the first yields a figure.
    platform.machine().advance(100ms);
    const auto w = meter.sample();
    EXPECT_EQ(w.has_value(), i > 0);
  }
  // The first two samples grow the two sample buffers, the first difference
  // grows the delta buffer; after that every buffer handed over is ready.
  ASSERT_EQ(rec.sampleCapacity.size(), 50U);
  // A capacity of at least n lets a buffer take one entry per channel without allocating. The
  // check starts at index 2 because two sample buffers take turns and each is empty on its first
  // use.
  for (size_t i = 2; i < rec.sampleCapacity.size(); ++i) EXPECT_GE(rec.sampleCapacity[i], n) << i;
  // One fewer than the samples, since the first has nothing to be compared with.
  ASSERT_EQ(rec.deltaCapacity.size(), 49U);
  for (size_t i = 1; i < rec.deltaCapacity.size(); ++i) EXPECT_GE(rec.deltaCapacity[i], n) << i;
}

}  // namespace
}  // namespace ww
