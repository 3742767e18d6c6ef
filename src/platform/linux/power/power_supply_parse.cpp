#include "platform/linux/power/power_supply_parse.h"
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/utf8.h"

namespace ww::lnx {
namespace {

constexpr const char* kBatteryAttributes[] = {
    "scope",       "present",     "status",
    "voltage_now", "current_now", "current_avg",
    "power_now",   "charge_now",  "charge_full",
    "energy_now",  "energy_full", "capacity",
    "time_to_empty_now",              "time_to_full_now",
    "charge_control_start_threshold", "charge_control_end_threshold",
    "charge_behaviour",               "temp",
};
constexpr const char* kExternalAttributes[] = {
    "scope",       "online",      "usb_type",  "voltage_max", "current_max",
    "voltage_now", "current_now", "power_now",
};
// What a refresh of the battery's firmware moves.
constexpr const char* kPublishedBatteryAttributes[] = {
    "status",     "power_now",  "current_now", "voltage_now",
    "energy_now", "charge_now", "capacity",
};
constexpr const char* kPublishedExternalAttributes[] = {
    "online", "voltage_now", "current_now", "power_now",
};

bool isExternalType(std::string_view type) {
  return type == "Mains" || type == "USB" || type.starts_with("USB_") || type == "BrickID" ||
         type == "Wireless";
}

Reading number(int64_t v) {
  Reading r;
  r.kind = Reading::Kind::Number;
  r.number = v;
  return r;
}

// A double rounded to the nearest integer; nothing when it is not finite or
// does not fit in 64 bits.
std::optional<int64_t> roundToInt64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double r = std::round(v);
  // 2^63 is exactly representable; every double below it converts safely.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(r);
}

// A positive reading as a double, for rates and voltages.
std::optional<double> positive(const Reading& r) {
  if (auto v = r.value(); v && *v > 0) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<double> magnitudeOf(const Reading& r) {
  if (auto v = r.value(); v && *v != 0) return std::fabs(static_cast<double>(*v));
  return std::nullopt;
}

std::optional<double> nonNegative(const Reading& r) {
  if (auto v = r.value(); v && *v >= 0) return static_cast<double>(*v);
  return std::nullopt;
}

std::string_view status(const Supply& s) { return trimmed(s.attr("status").value_or("")); }

// The raw reading whose sign tells the direction: the first of the rates
// that the driver gives as a number.
std::optional<int64_t> rawRate(const Supply& b) {
  for (const char* key : {"current_now", "power_now", "current_avg"}) {
    if (auto v = b.reading(key).value()) return v;
  }
  return std::nullopt;
}

// A rate in milliamperes with the battery's direction of flow: the magnitude
// of current_now (µA), or power_now (µW) over voltage_now (µV) where the
// driver reports power instead.
Reading signedCurrent(const Supply& b, const char* currentKey, bool allowPower, int direction) {
  const Reading current = b.reading(currentKey);
  if (current.kind == Reading::Kind::Text) return current;
  if (current.kind == Reading::Kind::Number) {
    // The reading divided by 1000 is far from the 64-bit limits, so its
    // magnitude cannot overflow.
    const int64_t ma = microToMilli(current).number;
    return number(direction * (ma < 0 ? -ma : ma));
  }
  if (!allowPower) return {};
  const Reading power = b.reading("power_now");
  if (power.kind == Reading::Kind::Text) return power;
  const auto uw = power.value();
  const auto uv = positive(b.reading("voltage_now"));
  if (!uw || !uv) return {};
  // µW / µV is amperes.
  const auto ma = roundToInt64(std::fabs(static_cast<double>(*uw)) / *uv * 1000.0);
  if (!ma) return {};
  return number(direction * *ma);
}

// Remaining charge in mAh: charge_now (µAh), or energy_now (µWh) over
// voltage_now (µV).
Reading chargeMAh(const Supply& b) {
  const Reading charge = b.reading("charge_now");
  if (charge.kind != Reading::Kind::Missing) return microToMilli(charge);
  const Reading energy = b.reading("energy_now");
  if (energy.kind == Reading::Kind::Text) return energy;
  const auto uwh = energy.value();
  const auto uv = positive(b.reading("voltage_now"));
  if (!uwh || !uv) return {};
  const auto mah = roundToInt64(static_cast<double>(*uwh) / *uv * 1000.0);
  return mah ? number(*mah) : Reading{};
}

struct BatteryReadings {
  Reading voltageMV;
  Reading currentMA;
  Reading averageMA;
  Reading chargeMAh;
  int64_t hold = 0;
};

BatteryReadings readBattery(const Supply& b, bool onExternal) {
  const int dir = flowDirection(status(b), rawRate(b), onExternal);
  BatteryReadings r;
  r.voltageMV = microToMilli(b.reading("voltage_now"));
  r.currentMA = signedCurrent(b, "current_now", true, dir);
  r.averageMA = signedCurrent(b, "current_avg", false, dir);
  r.chargeMAh = chargeMAh(b);
  r.hold = holdReason(b, onExternal);
  return r;
}

// Several batteries as one: the flows add up as power (each battery's
// voltage times its current), presented as a current at the first battery's
// voltage so that voltage times current stays the total power; charges add
// up. When any of them is not a number, the first battery's reading stands.
Reading combinedCurrent(const std::vector<BatteryReadings>& bs, Reading BatteryReadings::*current) {
  const auto v0 = positive(bs.front().voltageMV);
  if (!v0) return bs.front().*current;
  double watts = 0;  // mV × mA = µW; the unit cancels below
  for (const auto& b : bs) {
    const auto v = positive(b.voltageMV);
    const auto i = (b.*current).value();
    if (!v || !i) return bs.front().*current;
    watts += *v * static_cast<double>(*i);
  }
  const auto ma = roundToInt64(watts / *v0);
  return ma ? number(*ma) : bs.front().*current;
}

Reading combinedCharge(const std::vector<BatteryReadings>& bs) {
  int64_t sum = 0;
  for (const auto& b : bs) {
    const auto c = b.chargeMAh.value();
    if (!c || __builtin_add_overflow(sum, *c, &sum)) return bs.front().chargeMAh;
  }
  return number(sum);
}

// State of charge in percent: "capacity", or now over full where a driver
// leaves it out.
std::optional<int64_t> percentOf(const Supply& b) {
  if (auto c = b.reading("capacity").value()) return c;
  for (auto [now, full] : {std::pair{"charge_now", "charge_full"}, std::pair{"energy_now", "energy_full"}}) {
    const auto n = nonNegative(b.reading(now));
    const auto f = positive(b.reading(full));
    // Multiplying first keeps whole percentages exact (29 of 100 is 29, not 28.99...).
    if (n && f) return roundToInt64(std::trunc(*n * 100.0 / *f));
  }
  return std::nullopt;
}

std::optional<int64_t> minutesFromHours(std::optional<double> hours) {
  if (!hours) return std::nullopt;
  const auto m = roundToInt64(*hours * 60.0);
  if (!m || *m <= 0 || *m > kMaxEstimateMinutes) return std::nullopt;
  return m;
}

// The driver's own estimate, in seconds.
std::optional<int64_t> minutesFromSeconds(const Reading& seconds) {
  const auto s = seconds.value();
  if (!s || *s <= 0) return std::nullopt;
  const int64_t m = *s / 60 + (*s % 60 >= 30 ? 1 : 0);
  if (m <= 0 || m > kMaxEstimateMinutes) return std::nullopt;
  return m;
}

// An amount of charge (µAh) or energy (µWh) over the present rate, in hours.
// Charge goes with current and energy with power; where a driver mixes the
// two, voltage_now converts between them.
struct Amount {
  std::optional<double> charge;
  std::optional<double> energy;
};

std::optional<double> hoursFor(const Amount& a, const Supply& b) {
  const auto ua = magnitudeOf(b.reading("current_now"));
  const auto uw = magnitudeOf(b.reading("power_now"));
  const auto uv = positive(b.reading("voltage_now"));
  if (a.charge && ua) return *a.charge / *ua;
  if (a.energy && uw) return *a.energy / *uw;
  if (uv && a.energy && ua) return *a.energy / (*ua * *uv / 1e6);
  if (uv && a.charge && uw) return *a.charge * *uv / 1e6 / *uw;
  return std::nullopt;
}

std::optional<int64_t> minutesToEmpty(const Supply& b) {
  if (auto m = minutesFromSeconds(b.reading("time_to_empty_now"))) return m;
  return minutesFromHours(hoursFor(
      Amount{nonNegative(b.reading("charge_now")), nonNegative(b.reading("energy_now"))}, b));
}

// Charging stops at charge_control_end_threshold where one is set, so the
// way to "full" ends there.
std::optional<int64_t> minutesToFull(const Supply& b) {
  if (auto m = minutesFromSeconds(b.reading("time_to_full_now"))) return m;
  double fraction = 1.0;
  if (auto end = b.reading("charge_control_end_threshold").value(); end && *end > 0 && *end < 100) {
    fraction = static_cast<double>(*end) / 100.0;
  }
  auto missing = [&](const char* now, const char* full) -> std::optional<double> {
    const auto n = nonNegative(b.reading(now));
    const auto f = positive(b.reading(full));
    if (!n || !f) return std::nullopt;
    const double left = *f * fraction - *n;
    if (left <= 0) return std::nullopt;
    return left;
  };
  return minutesFromHours(hoursFor(Amount{missing("charge_now", "charge_full"),
                                          missing("energy_now", "energy_full")},
                                   b));
}

PowerSourceSummary describeBattery(const Supply& b, bool onExternal, bool lowPower) {
  const int dir = flowDirection(status(b), rawRate(b), onExternal);
  const bool charging = status(b) == "Charging";
  PowerSourceSummary d;
  if (auto pct = percentOf(b)) {
    d.capacity = *pct;
  } else {
    d.capacity = b.reading("capacity").value();
  }
  d.maxCapacity = 100;
  d.charging = charging;
  d.minutesToEmpty = dir < 0 ? minutesToEmpty(b).value_or(-1) : int64_t{-1};
  d.minutesToFull = charging ? minutesToFull(b).value_or(-1) : int64_t{-1};
  d.lowPowerMode = lowPower;
  d.onExternalPower = onExternal;
  return d;
}

// Energy (µWh) and power (µW) of a battery, in whichever units its driver
// reports, converted through voltage_now where it reports charge.
std::optional<double> energyOf(const Supply& b, const char* energyKey, const char* chargeKey) {
  if (auto e = nonNegative(b.reading(energyKey))) return e;
  const auto c = nonNegative(b.reading(chargeKey));
  const auto uv = positive(b.reading("voltage_now"));
  if (c && uv) return *c * *uv / 1e6;
  return std::nullopt;
}

std::optional<double> powerOf(const Supply& b) {
  if (auto uw = b.reading("power_now").value()) return std::fabs(static_cast<double>(*uw));
  const auto ua = b.reading("current_now").value();
  const auto uv = positive(b.reading("voltage_now"));
  if (ua && uv) return std::fabs(static_cast<double>(*ua)) * *uv / 1e6;
  return std::nullopt;
}

// Several system batteries as the one power source they are to the user:
// the charge they hold together over what they hold full, and the time the
// energy they hold together lasts at their power together (or what is
// missing to full, up to any end threshold, takes). Any battery whose
// figures are missing leaves the first battery's description standing.
PowerSourceSummary describeBatteries(const std::vector<const Supply*>& bs, bool onExternal,
                                     bool lowPower) {
  PowerSourceSummary first = describeBattery(*bs.front(), onExternal, lowPower);
  if (bs.size() == 1) return first;
  double now = 0;
  double full = 0;
  double power = 0;
  double missing = 0;
  bool charging = false;
  bool discharging = false;
  for (const Supply* b : bs) {
    const auto n = energyOf(*b, "energy_now", "charge_now");
    const auto f = energyOf(*b, "energy_full", "charge_full");
    const auto w = powerOf(*b);
    if (!n || !f || !w) return first;
    now += *n;
    full += *f;
    const int dir = flowDirection(status(*b), rawRate(*b), onExternal);
    if (dir != 0) power += *w;
    charging = charging || status(*b) == "Charging";
    discharging = discharging || dir < 0;
    double fraction = 1.0;
    if (auto end = b->reading("charge_control_end_threshold").value(); end && *end > 0 && *end < 100) {
      fraction = static_cast<double>(*end) / 100.0;
    }
    missing += std::max(0.0, *f * fraction - *n);
  }
  if (!(full > 0)) return first;
  PowerSourceSummary d = first;
  if (auto pct = roundToInt64(std::trunc(now * 100.0 / full))) d.capacity = *pct;
  d.charging = charging;
  int64_t minutes = -1;
  if (power > 0 && (charging || discharging)) {
    minutes = minutesFromHours((charging ? missing : now) / power).value_or(-1);
  }
  d.minutesToEmpty = discharging && !charging ? minutes : int64_t{-1};
  d.minutesToFull = charging ? minutes : int64_t{-1};
  return d;
}

std::vector<const Supply*> systemBatteries(const PowerSupplySnapshot& snapshot) {
  std::vector<const Supply*> out;
  for (const auto& s : snapshot.supplies) {
    if (kindOf(s) == SupplyKind::SystemBattery) out.push_back(&s);
  }
  return out;
}

bool isPowerDelivery(const Supply& s) {
  const std::string_view type = trimmed(s.attr("type").value_or(""));
  if (type == "USB_PD" || type == "USB_PD_DRP") return true;
  const auto chosen = selectedChoice(s.attr("usb_type").value_or(""));
  return type.starts_with("USB") && chosen && chosen->starts_with("PD");
}

// The rating of a USB power-delivery source: its offered voltage times its
// offered current, in whole watts. UCSI reports what the partner offers on
// every contract, PD or plain Type-C current.
std::optional<int64_t> ratedWatts(const Supply& s) {
  if (!s.name.starts_with("ucsi-source-psy-") && !isPowerDelivery(s)) return std::nullopt;
  const auto uv = positive(s.reading("voltage_max"));
  const auto ua = positive(s.reading("current_max"));
  if (!uv || !ua) return std::nullopt;
  const double watts = (*uv / 1e6) * (*ua / 1e6);
  // Nothing a laptop plugs into offers more; larger figures are not a rating.
  if (!(watts >= 0.5 && watts <= 1000.0)) return std::nullopt;
  return roundToInt64(watts);
}

std::string describeCharger(const Supply& s) {
  if (isPowerDelivery(s)) return "USB-C PD";
  if (s.name.starts_with("ucsi-source-psy-")) return "USB-C";
  return sanitizeUtf8(s.name);
}

// A battery's power in milliwatts with its direction of flow: the magnitude
// of power_now (µW), or of current_now (µA) times voltage_now (µV).
std::optional<double> batteryMilliwatts(const Supply& b, bool onExternal) {
  const auto uw = powerOf(b);
  if (!uw) return std::nullopt;
  return flowDirection(status(b), rawRate(b), onExternal) * *uw / 1000.0;
}

// The measured input of the online chargers, in milli-units. A voltage or a
// current is -1 where it is not known (one of them not reported, or two
// chargers measuring, whose pair no single figure describes).
struct Input {
  int chargers = 0;  // that measure their input
  double mw = 0;
  double mv = -1;
  double ma = -1;

  void add(const Supply& s) {
    if (reportsContract(s.name)) return;
    const auto uv = nonNegative(s.reading("voltage_now"));
    const auto ua = nonNegative(s.reading("current_now"));
    double power = 0;
    if (auto uw = nonNegative(s.reading("power_now"))) {
      power = *uw / 1000.0;
    } else if (uv && ua) {
      power = *uv * *ua / 1e9;
    } else {
      return;
    }
    mw += power;
    ++chargers;
    mv = chargers == 1 && uv ? *uv / 1000.0 : -1;
    ma = chargers == 1 && ua ? *ua / 1000.0 : -1;
  }
};

}  // namespace


Reading parseReading(std::optional<std::string_view> text) {
  if (!text) return {};
  const std::string_view t = trimmed(*text);
  int64_t v = 0;
  const char* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, v);
  if (!t.empty() && ec == std::errc() && ptr == end) return number(v);
  Reading r;
  r.kind = Reading::Kind::Text;
  r.text = std::string(t);
  return r;
}

Reading microToMilli(const Reading& micro) {
  const auto v = micro.value();
  if (!v) return micro;
  int64_t q = *v / 1000;
  const int64_t rem = *v % 1000;
  if (rem >= 500) ++q;
  if (rem <= -500) --q;
  return number(q);
}

std::optional<std::string_view> selectedChoice(std::string_view text) {
  const auto open = text.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

std::span<const char* const> attributesFor(std::string_view type) {
  type = trimmed(type);
  if (type == "Battery") return kBatteryAttributes;
  if (isExternalType(type)) return kExternalAttributes;
  return {};
}

SupplyKind kindOf(const Supply& supply) {
  const std::string_view type = trimmed(supply.attr("type").value_or(""));
  const bool deviceScope = trimmed(supply.attr("scope").value_or("")) == "Device";
  if (type == "Battery") {
    if (deviceScope) return SupplyKind::DeviceBattery;
    const Reading present = supply.reading("present");
    if (present.kind == Reading::Kind::Missing) return SupplyKind::SystemBattery;
    return present.value().value_or(0) != 0 ? SupplyKind::SystemBattery : SupplyKind::Other;
  }
  if (isExternalType(type) && !deviceScope) return SupplyKind::External;
  return SupplyKind::Other;
}

bool isOnline(const Supply& supply) { return supply.reading("online").value().value_or(0) != 0; }

bool externalOnline(const PowerSupplySnapshot& snapshot) {
  for (const auto& s : snapshot.supplies) {
    if (kindOf(s) == SupplyKind::External && isOnline(s)) return true;
  }
  return false;
}

int flowDirection(std::string_view st, std::optional<int64_t> raw, bool onExternal) {
  if (st == "Charging") return 1;
  if (st == "Discharging") return -1;
  if (raw && *raw < 0) return -1;
  if (!onExternal) return -1;
  return 0;
}

int64_t holdReason(const Supply& battery, bool onExternal) {
  if (!onExternal || status(battery) != "Not charging") return 0;
  int64_t flags = 0;
  if (selectedChoice(battery.attr("charge_behaviour").value_or("")) == "inhibit-charge") {
    flags |= kHoldInhibited;
  }
  const auto pct = percentOf(battery);
  const auto end = battery.reading("charge_control_end_threshold").value();
  const auto start = battery.reading("charge_control_start_threshold").value();
  if (pct && end && *pct >= *end) {
    flags |= kHoldEndThreshold;
  } else if (pct && start && *start > 0 && *pct >= *start) {
    // A start threshold of 0 is none: the firmware starts charging again
    // only below the end threshold.
    flags |= kHoldStartThreshold;
  }
  return flags != 0 ? flags : kHoldUnexplained;
}

std::optional<BatteryReading> batteryReading(const PowerSupplySnapshot& snapshot) {
  const auto batteries = systemBatteries(snapshot);
  if (batteries.empty()) return std::nullopt;
  const bool onExternal = externalOnline(snapshot);
  std::vector<BatteryReadings> rs;
  rs.reserve(batteries.size());
  for (const Supply* b : batteries) rs.push_back(readBattery(*b, onExternal));

  Reading current = rs.front().currentMA;
  Reading average = rs.front().averageMA;
  Reading charge = rs.front().chargeMAh;
  int64_t hold = 0;
  for (const auto& r : rs) hold |= r.hold;
  if (rs.size() > 1) {
    current = combinedCurrent(rs, &BatteryReadings::currentMA);
    average = combinedCurrent(rs, &BatteryReadings::averageMA);
    charge = combinedCharge(rs);
  }

  BatteryReading out;
  out.millivolts = rs.front().voltageMV.value();
  // The instantaneous current where the driver gives one, else its average.
  out.milliamperes = current.value();
  if (!out.milliamperes) out.milliamperes = average.value();
  out.remainingMilliampereHours = charge.value();
  out.holdCode = hold;
  // The warmest battery's temperature: "temp" is in tenths of a degree.
  for (const Supply* b : batteries) {
    if (auto tenths = b->reading("temp").value()) {
      const double celsius = static_cast<double>(*tenths) / 10.0;
      if (!out.temperatureCelsius || celsius > *out.temperatureCelsius) out.temperatureCelsius = celsius;
    }
  }
  out.gauge = gaugePublication(snapshot);
  return out;
}

bool reportsContract(std::string_view supplyName) {
  return supplyName.starts_with("ucsi-source-psy-") || supplyName.starts_with("tcpm-source-psy-");
}

std::optional<GaugePublication> gaugePublication(const PowerSupplySnapshot& snapshot) {
  const auto batteries = systemBatteries(snapshot);
  if (batteries.empty()) return std::nullopt;
  const bool onExternal = externalOnline(snapshot);
  double battery = 0;
  for (const Supply* b : batteries) {
    const auto mw = batteryMilliwatts(*b, onExternal);
    if (!mw) return std::nullopt;
    battery += *mw;
  }
  Input input;
  for (const auto& s : snapshot.supplies) {
    if (kindOf(s) == SupplyKind::External && isOnline(s)) input.add(s);
  }

  GaugePublication g;
  g.batteryMilliwatts = roundToInt64(battery);
  if (!onExternal) {
    g.systemLoadMilliwatts = roundToInt64(std::max(0.0, -battery));
  } else if (input.chargers > 0) {
    g.systemLoadMilliwatts = roundToInt64(std::max(0.0, input.mw - battery));
    g.inputMilliwatts = roundToInt64(input.mw);
    if (input.mv >= 0) g.inputMillivolts = roundToInt64(input.mv);
    if (input.ma >= 0) g.inputMilliamperes = roundToInt64(input.ma);
  }
  return g;
}

std::string telemetryFingerprint(const PowerSupplySnapshot& snapshot) {
  std::string out;
  auto add = [&](const Supply& s, std::span<const char* const> keys) {
    out += s.name;
    out += '\0';
    for (const char* key : keys) {
      out += s.attr(key).value_or("-");
      out += '\0';
    }
  };
  for (const auto& s : snapshot.supplies) {
    switch (kindOf(s)) {
      case SupplyKind::SystemBattery: add(s, kPublishedBatteryAttributes); break;
      case SupplyKind::External: add(s, kPublishedExternalAttributes); break;
      default: break;
    }
  }
  return out;
}

std::optional<PowerSourceSummary> powerSourceSummary(const PowerSupplySnapshot& snapshot) {
  const auto batteries = systemBatteries(snapshot);
  if (batteries.empty()) return std::nullopt;
  const bool onExternal = externalOnline(snapshot);
  const bool lowPower =
      snapshot.platformProfile && trimmed(*snapshot.platformProfile) == "low-power";
  return describeBatteries(batteries, onExternal, lowPower);
}

std::optional<ChargerReading> chargerReading(const PowerSupplySnapshot& snapshot) {
  const Supply* first = nullptr;
  const Supply* rated = nullptr;
  int64_t best = 0;
  for (const auto& s : snapshot.supplies) {
    if (kindOf(s) != SupplyKind::External || !isOnline(s)) continue;
    if (first == nullptr) first = &s;
    if (auto w = ratedWatts(s); w && *w > best) {
      best = *w;
      rated = &s;
    }
  }
  if (first == nullptr) return std::nullopt;
  ChargerReading c;
  if (rated != nullptr) {
    c.ratedWatts = best;
    c.description = describeCharger(*rated);
  } else {
    c.description = describeCharger(*first);
  }
  return c;
}

}  // namespace ww::lnx
