// What asking the KWin workspace for the frontmost and the running
// applications costs, on the KDE session of the environment (the session bus
// of DBUS_SESSION_BUS_ADDRESS with org.kde.KWin on it, XWayland on $DISPLAY;
// run it with a few client windows open), against the least any question to
// KWin costs: one D-Bus round trip to it (org.freedesktop.DBus.Peer.Ping) on
// a connection of its own. The workspace asks KWin nothing per call: it
// reads what KWin's script sent without blocking and answers from that.
// Without KWin on the session bus it says so and measures nothing.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_support.h"
#include "platform/linux/desktop/kwin_workspace.h"

namespace {

using ww::bench::SteadyClock;

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

BusPtr sessionBus() {
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  return BusPtr(b);
}

bool ping(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.kde.KWin", "/", "org.freedesktop.DBus.Peer", "Ping",
                                   &error, &reply, "");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0;
}

std::optional<std::string> xDisplay() {
  const char* d = std::getenv("DISPLAY");
  if (d == nullptr || d[0] == '\0') return std::nullopt;
  return std::string(d);
}

// A workspace that has its first state from KWin (waits up to 10 s).
std::unique_ptr<ww::lnx::KWinWorkspace> readyWorkspace(ww::Clock& clock) {
  auto ws = std::make_unique<ww::lnx::KWinWorkspace>(clock, xDisplay());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ws->running().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ws;
}

void BM_Ping(benchmark::State& state) {
  BusPtr bus = sessionBus();
  for (auto _ : state) benchmark::DoNotOptimize(ping(bus.get()));
}
BENCHMARK(BM_Ping)->Unit(benchmark::kMicrosecond);

void BM_Running(benchmark::State& state) {
  SteadyClock clock;
  auto ws = readyWorkspace(clock);
  size_t apps = 0;
  for (auto _ : state) {
    auto running = ws->running();
    apps = running.size();
    benchmark::DoNotOptimize(running);
  }
  state.counters["apps"] = static_cast<double>(apps);
}
BENCHMARK(BM_Running)->Unit(benchmark::kMicrosecond);

void BM_Frontmost(benchmark::State& state) {
  SteadyClock clock;
  auto ws = readyWorkspace(clock);
  bool found = false;
  for (auto _ : state) {
    auto front = ws->frontmost();
    found = front.has_value();
    benchmark::DoNotOptimize(front);
  }
  state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const bool reachable = [] {
    BusPtr probe = sessionBus();
    return probe && ping(probe.get());
  }();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return ww::bench::runWhenReachable(
      argc, argv, reachable,
      std::string("kwin_workspace_bench: skipped, no KWin on the session bus to measure against "
                  "(DBUS_SESSION_BUS_ADDRESS is \"") +
          (address != nullptr ? address : "") + "\")");
}
