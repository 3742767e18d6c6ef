// Two simulated machines the power report's tests start from: one on
// battery and one charging on a 96 W charger.
#pragma once

#include <optional>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace ww::testing {

// On battery: 12 V, 625 mA out of the battery (7.5 W), 3000 mAh left, 80 %,
// no estimate yet, no charger, no telemetry.
inline sim::Machine onBattery() {
  sim::Machine m;
  m.battery = {
      {"Voltage", Value(12000)},
      {"InstantAmperage", Value(-625)},
      {"AppleRawCurrentCapacity", Value(3000)},
  };
  m.powerSources = std::vector<std::optional<Value>>{Value::dict({
      {"Current Capacity", Value(80)},
      {"Max Capacity", Value(100)},
      {"Time to Empty", Value(-1)},
      {"Time to Full Charge", Value(-1)},
      {"LPM Active", Value(0)},
      {"Power Source State", Value("Battery Power")},
  })};
  m.adapter = std::nullopt;
  return m;
}

// On AC: 12.6 V, 2000 mA into the battery (25.2 W), full in 75 minutes, a
// 96 W charger delivering 61.234 W, no hold.
inline sim::Machine onAC() {
  sim::Machine m;
  m.battery = {
      {"Voltage", Value(12600)},
      {"InstantAmperage", Value(2000)},
      {"AppleRawCurrentCapacity", Value(3000)},
      {"ChargerData", Value::dict({{"NotChargingReason", Value(0)}})},
      {"PowerTelemetryData", Value::dict({{"SystemLoad", Value(36034)},
                                          {"BatteryPower", Value(25200)},
                                          {"SystemPowerIn", Value(61234)},
                                          {"SystemVoltageIn", Value(20150)},
                                          {"SystemCurrentIn", Value(3039)},
                                          {"SystemLoadAccumulatorCount", Value(5)}})},
  };
  m.powerSources = std::vector<std::optional<Value>>{Value::dict({
      {"Current Capacity", Value(80)},
      {"Max Capacity", Value(100)},
      {"Is Charging", Value(true)},
      {"Time to Empty", Value(0)},
      {"Time to Full Charge", Value(75)},
      {"LPM Active", Value(0)},
      {"Power Source State", Value("AC Power")},
  })};
  m.adapter = Value::dict({{"Watts", Value(96)}, {"Description", Value("USB-C Power Adapter")}});
  return m;
}

}  // namespace ww::testing
