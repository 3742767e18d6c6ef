// --live: the SoC's CPU and GPU power once a second for 20 seconds, beside
// the system load last published by the battery gauge and that
// publication's age.
#include <chrono>
#include <optional>

#include "app/commands.h"
#include "app/json_output.h"
#include "energy/cpu_power_model.h"
#include "energy/soc_meter.h"
#include "power/telemetry.h"
#include "util/format.h"

namespace ww {
namespace {

constexpr int kLines = 20;
constexpr Duration kInterval = std::chrono::seconds(1);

// One line of the table. Before the first publication the load column
// shows 0.0 and the age counts from the start.
std::string tableLine(const LiveFacts& f, double ageSinceStart) {
  std::string load;
  if (!f.gaugeAgeS) {
    load = format("%6.1fW", 0.0);
  } else if (f.gaugeLoadW) {
    load = format("%6.1fW", *f.gaugeLoadW);
  } else {
    load = "    n/a";  // the publication carries no load
  }
  const std::string cpu = format(f.cpuEstimated ? "~%.2f" : "%.2f", f.soc.cpu);
  return format("%3ds  %6sW  %6.2fW   ", f.t, cpu.c_str(), f.soc.gpu) + load +
         format("      %4.0fs ago\n", f.gaugeAgeS.value_or(ageSinceStart));
}

}  // namespace

int runLiveTable(CommandContext& ctx) {
  Clock& clock = ctx.platform.clock();
  SoCMeter meter(ctx.platform.openEnergyChannels(), clock);
  if (!meter.available()) {
    const std::string service = ctx.platform.texts().energyServiceName;
    ctx.out << (ctx.json ? liveUnavailableJson(service) : service + " unavailable\n");
    return 1;
  }
  meter.sample();  // sets the baseline: the first line covers one second

  const EnergyMeterInfo energy = ctx.platform.energyMeter();
  if (!ctx.json) {
    ctx.out << "energy: " << energyMeterText(energy) << "\n";
    ctx.out << "  t     CPU      GPU    gauge(load)  gauge age\n";
  }
  const TimePoint start = clock.now();
  std::optional<TimePoint> publishedAt;  // nothing before the first publication
  std::optional<int64_t> seq;
  // Nothing while the latest publication carries no load (a charger whose
  // input is not measured).
  std::optional<double> gaugeLoad;
  for (int t = 1; t <= kLines; ++t) {
    clock.sleepFor(kInterval);
    const std::optional<SocWatts> w = meter.sample();
    if (!w) continue;
    const std::optional<Telemetry> tel = readTelemetry(ctx.platform.power());
    if (isNewPublication(seq, tel)) {
      publishedAt = clock.now();
      gaugeLoad = tel->hasLoad ? std::optional<double>(tel->systemLoad) : std::nullopt;
    }
    const TimePoint now = clock.now();
    LiveFacts facts{t, *w, gaugeLoad, std::nullopt, energy.estimate()};
    if (publishedAt) facts.gaugeAgeS = seconds(now - *publishedAt);
    ctx.out << (ctx.json ? liveJson(facts) : tableLine(facts, seconds(now - start)));
    ctx.out.flush();
  }
  return 0;
}

}  // namespace ww
