// What asking the X server for the frontmost and the running applications
// costs, on the display in $DISPLAY (run it under a window manager with a
// few client windows open), against one bare X round trip on a connection
// of its own (GetInputFocus), the least any question to the server costs.
// Once the windows are known, running() and frontmost() each need one round
// trip (the root window's client list, or its active window); what each
// window is (its owner, class and type) is asked again only after the
// server told of a change.
// Without a reachable display it says so and measures nothing.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "platform/linux/desktop/x11_workspace.h"

namespace {

using ww::bench::SteadyClock;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

std::string displayName() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr ? d : "";
}

void BM_RoundTrip(benchmark::State& state) {
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(displayName().c_str(), nullptr));
  for (auto _ : state) {
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_Running(benchmark::State& state) {
  SteadyClock clock;
  ww::lnx::X11Workspace ws(clock);
  size_t apps = ws.running().size();  // connects and reads the desktop entries once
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
  ww::lnx::X11Workspace ws(clock);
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
  const std::string display = displayName();
  const bool reachable = [&] {
    std::unique_ptr<xcb_connection_t, Disconnect> probe(
        display.empty() ? nullptr : xcb_connect(display.c_str(), nullptr));
    return probe && xcb_connection_has_error(probe.get()) == 0;
  }();
  return ww::bench::runWhenReachable(
      argc, argv, reachable,
      "x11_workspace_bench: skipped, no X display to measure against (DISPLAY is \"" + display +
          "\")");
}
