// --power: one snapshot of the battery and the charger as a short report.
#include <memory>
#include <optional>
#include <string>

#include "app/charger_rating.h"
#include "app/commands.h"
#include "app/json_output.h"
#include "app/power_figures.h"
#include "energy/cpu_power_model.h"
#include "power/hm.h"
#include "power/measured_load.h"
#include "power/readers.h"
#include "util/format.h"

namespace ww {
namespace {

// "  " + label padded to 15 + ": "
std::string prefix(const std::string& label) { return format("  %-15s: ", label.c_str()); }

std::string minutesOrCalculating(const std::optional<int>& minutes) {
  return minutes ? hm(*minutes) : std::string("calculating");
}

// The report's figures as JSON, with whether the system gave a power-source
// summary, both from one reading of the hardware.
void writeJson(CommandContext& ctx, std::optional<int> userChargerW) {
  const PowerReadings readings = ctx.platform.power().read();
  const std::optional<Power> reading = readPower(readings, userChargerW);
  ctx.out << powerJson(reading, reading && readings.summary.has_value(),
                       ctx.platform.energyMeter());
}

}  // namespace

int runPowerReport(CommandContext& ctx) {
  std::ostream& out = ctx.out;
  const SettingsStore* store = ctx.globals.store.get();
  const std::optional<int> userChargerW =
      store != nullptr ? storedChargerWatts(*store) : std::nullopt;
  if (ctx.json) {
    writeJson(ctx, userChargerW);
    return 0;
  }
  const std::optional<Power> snapshot = readPower(ctx.platform.power(), userChargerW);
  if (!snapshot) {
    out << "battery unavailable\n";
    return 0;
  }
  const Power& p = *snapshot;
  const PlatformTexts texts = ctx.platform.texts();

  // Every number goes through format(): plain digits and "." whatever locale
  // the stream or the process carries.
  out << format("battery %d%%  ", p.pct)
      << (p.charging ? std::string("charging") : format("%.2f W", p.watts))
      << (p.lpmActive ? "  [Low Power Mode ON]" : "") << "\n";

  if (p.acAttached) {
    out << prefix("state") << (p.charging ? "charging" : "AC attached, not charging") << "\n";
    if (p.charging) {
      out << prefix("full in") << minutesOrCalculating(p.minutesToFull) << "\n";
    } else if (p.holdReason != 0) {
      // The code is shown as its 64-bit pattern: a negative code prints in
      // two's complement, as a wide code prints all of its digits.
      out << prefix("hold reason") << holdCodeText(p.holdReason) << " (" << texts.holdNote
          << ")\n";
    }
  } else {
    out << prefix(texts.estimateLabel) << minutesOrCalculating(p.minutesRemaining) << "\n";
    if (const std::optional<int> m = minutesAtDraw(p)) {
      out << prefix("at current draw") << hm(*m) << "\n";
    }
  }

  if (p.adapter) out << prefix("charger") << chargerRatingText(*p.adapter) << "\n";
  if (p.tel && p.tel->hasInput) {
    out << prefix("adapter in")
        << format("%.1f W (%.1fV %.2fA)", p.tel->adapterIn, p.tel->vin, p.tel->iin) << "\n";
  }
  if (loadMeasured(p)) {
    out << prefix("system load") << format("%.1f W  (adapter - battery)", p.systemLoadW) << "\n";
  } else {
    // On external power the load is the charger's input minus the battery's
    // flow; a machine that does not measure the input gives no figure.
    out << prefix("system load") << "not measured (the charger's input is not reported)\n";
  }
  out << prefix("battery flow")
      << format("%+.1f W  (%s)", p.batteryW, p.batteryW > 0 ? "charging" : "discharging") << "\n";
  out << prefix("energy") << energyMeterText(ctx.platform.energyMeter()) << "\n";
  out << format("  raw: %lld mAh @ %lld mA\n", static_cast<long long>(p.capacityMAh),
                static_cast<long long>(p.drawMA));
  return 0;
}

}  // namespace ww
