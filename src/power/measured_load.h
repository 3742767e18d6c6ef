// Whether a snapshot's system load is a measurement.
#pragma once

#include "power/power.h"

namespace ww {

// The system load is the charger's input minus the battery's flow. On
// battery power the input is nothing and the load is the battery's
// discharge, measured. On external power it needs the input, which the
// gauge reports on some machines and leaves out on others; without
// telemetry nothing reports it at all.
inline bool loadMeasured(const Power& p) { return !p.acAttached || (p.tel && p.tel->hasInput); }

}  // namespace ww
