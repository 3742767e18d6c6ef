// The package power an AMD APU reports through its integrated GPU, as an
// energy meter for unprivileged users (the RAPL counters are root-only).
//
// The amdgpu driver's hwmon directory (<sys>/class/hwmon/hwmonN with `name`
// "amdgpu") has power1_average and/or power1_input in microwatts, mode 0444.
// On an APU the SMU measures the whole socket, so the reading covers the CPU
// cores as well as the graphics (the kernel's amdgpu documentation: "On APUs
// this includes the CPU"). On a discrete card the same files give the card's
// board power only, which says nothing about the CPU.
//
// Telling the two apart: the driver shows in1_input/in1_label, the
// northbridge voltage "vddnb", only when it runs the device as an APU (its
// hwmon visibility check drops them unless AMD_IS_APU is set). in1_label is
// a constant string that reads even when the sensors cannot be read (a
// Renoir on 5.6 kernels shows "vddnb: N/A"), so an "amdgpu" hwmon whose
// in1_label reads "vddnb" is taken for an APU and every other one for a
// discrete card. (The one APU without vddnb, the MI300A data-centre part, is
// then refused: the safe side.) The VRAM size (mem_info_vram_total) is no
// sound test: an APU's carve-out is whatever the firmware sets, from 512 MiB
// to many GiB on current parts, which overlaps the VRAM of discrete cards.
// Nor is the PCI position: the APU's GPU sits behind the internal bridge
// 00:08.1 on Raven to Phoenix, but that is a layout, not a promise.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/linux/energy/process_energy.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

// Below this a reading is no package power. A running APU package draws
// watts. A suspended device may read 0; amdgpu has been seen to give 1 mW on
// an idle Cezanne desktop part and 12 mW on a Zen 5 part whose reading does
// not cover the CPU.
inline constexpr double kApuMinPlausibleWatts = 0.1;

// The APU's power file, held open for cheap sampling.
struct ApuPowerSensor {
  std::string hwmon;  // the hwmon directory's name, e.g. "hwmon4"
  std::string file;   // "power1_average" or "power1_input"
  UniqueFd power;     // that file, opened for reading
};

// The first APU power sensor under <sysRoot>/class/hwmon (in hwmon number
// order) that gives a plausible reading now: power1_average when it does,
// else power1_input (kernels from 6.6 have only power1_input on some APUs,
// older ones only power1_average). Nothing when there is no APU or neither
// file can be opened and read.
std::optional<ApuPowerSensor> findApuPowerSensor(const std::string& sysRoot);

// The sensor's present reading in watts; nothing when it cannot be read, is
// not decimal microwatts, or is below kApuMinPlausibleWatts. Allocates
// nothing.
std::optional<double> readApuWatts(const ApuPowerSensor& sensor);

// The APU's socket energy, integrated from its power between calls by the
// trapezoid rule. The sensor is looked for once, at construction.
class ApuSocketEnergy : public MeasuredEnergy {
 public:
  explicit ApuSocketEnergy(const std::string& sysRoot);
  bool readable() const { return sensor_.has_value(); }
  const std::optional<ApuPowerSensor>& sensor() const { return sensor_; }
  // Nothing on the first call, when the sensor gives no reading (that
  // interval is lost and the next starts now) and when `now` is not after
  // the previous call.
  std::optional<double> joulesSincePrevious(TimePoint now) override;
  EnergyMeterInfo meter() const override { return {EnergyMeterKind::kApuSensor, "amdgpu", {}}; }

 private:
  std::optional<ApuPowerSensor> sensor_;
  std::optional<std::pair<TimePoint, double>> previous_;  // when, watts
};

}  // namespace ww::lnx
