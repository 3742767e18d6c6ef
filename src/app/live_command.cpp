// --live: the SoC's CPU and GPU power once a second for 20 seconds, beside
// the system load last published by the battery gauge and that
// publication's age.
#include <chrono>
#include <optional>

#include "app/commands.h"
#include "energy/soc_meter.h"
#include "power/telemetry.h"
#include "util/format.h"

namespace ww {
namespace {

constexpr int kLines = 20;
constexpr Duration kInterval = std::chrono::seconds(1);

}  // namespace

int runLiveTable(CommandContext& ctx) {
  Clock& clock = ctx.platform.clock();
  SoCMeter meter(ctx.platform.openEnergyReport(), clock);
  if (!meter.available()) {
    ctx.out << ctx.platform.texts().energyServiceName << " unavailable\n";
    return 1;
  }
  meter.sample();  // sets the baseline: the first line covers one second

  ctx.out << "  t     CPU      GPU    gauge(load)  gauge age\n";
  TimePoint publishedAt = clock.now();
  std::optional<int64_t> seq;
  // Nothing while the latest publication carries no load (a charger whose
  // input is not measured); 0 before the first publication.
  std::optional<double> gaugeLoad = 0.0;
  for (int t = 1; t <= kLines; ++t) {
    clock.sleepFor(kInterval);
    const std::optional<SocWatts> w = meter.sample();
    if (!w) continue;
    const std::optional<Telemetry> tel = readTelemetry(ctx.platform.power());
    if (isNewPublication(seq, tel)) {
      publishedAt = clock.now();
      gaugeLoad = tel->hasLoad ? std::optional<double>(tel->systemLoad) : std::nullopt;
    }
    const double age = seconds(clock.now() - publishedAt);
    const std::string load = gaugeLoad ? format("%6.1fW", *gaugeLoad) : std::string("    n/a");
    ctx.out << format("%3ds  %6.2fW  %6.2fW   ", t, w->cpu, w->gpu) << load
            << format("      %4.0fs ago\n", age);
    ctx.out.flush();
  }
  return 0;
}

}  // namespace ww
