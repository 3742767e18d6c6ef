// What the GNOME Shell workspace costs on the session bus in the
// environment (run it in a GNOME session with WattWarden's extension enabled
// and a few windows open): one frontmost() and one running() between
// changes, which read only what is already queued on the bus, next to one
// GetWindows() call to the extension (what each change costs) and one bare
// round trip to gnome-shell (org.freedesktop.DBus.Peer.Ping), the least any
// question to the shell costs. Without org.gnome.Shell on the bus it says so
// and measures nothing.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "platform/linux/desktop/gnome_workspace.h"

namespace {

using ww::bench::SteadyClock;

struct CloseBus {
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, CloseBus>;

BusPtr openBus() {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return nullptr;
  return BusPtr(raw);
}

bool shellOnBus(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  int has = 0;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                   "org.gnome.Shell");
  const bool ok = r >= 0 && sd_bus_message_read(reply, "b", &has) > 0 && has != 0;
  sd_bus_message_unref(reply);
  return ok;
}

void BM_RoundTrip(benchmark::State& state) {
  BusPtr bus = openBus();
  for (auto _ : state) {
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus.get(), "org.gnome.Shell", "/org/gnome/Shell",
                                     "org.freedesktop.DBus.Peer", "Ping", nullptr, &reply, "");
    sd_bus_message_unref(reply);
    if (r < 0) state.SkipWithError("Ping failed");
  }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_GetWindows(benchmark::State& state) {
  BusPtr bus = openBus();
  for (auto _ : state) {
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus.get(), "org.gnome.Shell",
                                     "/org/wattwarden/WattWarden/Windows",
                                     "org.wattwarden.WattWarden.Windows1", "GetWindows", nullptr,
                                     &reply, "");
    sd_bus_message_unref(reply);
    if (r < 0) {
      state.SkipWithError("GetWindows failed: is the extension enabled?");
      break;
    }
  }
}
BENCHMARK(BM_GetWindows)->Unit(benchmark::kMicrosecond);

void BM_Running(benchmark::State& state) {
  SteadyClock clock;
  ww::lnx::GnomeWorkspace ws(clock);
  size_t apps = ws.running().size();  // connects, asks and reads the desktop entries once
  for (auto _ : state) {
    auto running = ws.running();
    apps = running.size();
    benchmark::DoNotOptimize(running);
  }
  state.counters["apps"] = static_cast<double>(apps);
}
BENCHMARK(BM_Running)->Unit(benchmark::kMicrosecond);

void BM_Frontmost(benchmark::State& state) {
  SteadyClock clock;
  ww::lnx::GnomeWorkspace ws(clock);
  bool found = ws.frontmost().has_value();
  for (auto _ : state) {
    auto front = ws.frontmost();
    found = front.has_value();
    benchmark::DoNotOptimize(front);
  }
  state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const bool reachable = [] {
    BusPtr probe = openBus();
    return probe && shellOnBus(probe.get());
  }();
  return ww::bench::runWhenReachable(
      argc, argv, reachable,
      "gnome_workspace_bench: skipped, no GNOME Shell on the session bus to measure against");
}
