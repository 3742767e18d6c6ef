// What asking sway (or i3) for the frontmost and the running applications
// costs, on the session in $SWAYSOCK (or $I3SOCK): run it in a session with a
// few client windows open. Beside them, the floor: one bare request on a
// connection of its own (GET_VERSION), the least any question to the window
// manager costs, and one GET_TREE with its parsing, what the workspace pays
// after windows came or went (and what every call would cost without the
// events). Without a reachable socket it says so and measures nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench_support.h"
#include "platform/linux/desktop/i3_ipc.h"
#include "platform/linux/desktop/i3_workspace.h"
#include "platform/linux/desktop/sway_tree.h"

namespace {

using ww::bench::SteadyClock;
using namespace std::chrono_literals;

std::string socketPath() {
  for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

std::optional<std::string> xDisplay() {
  const char* d = std::getenv("DISPLAY");
  if (d == nullptr || *d == '\0') return std::nullopt;
  return std::string(d);
}

void BM_RoundTrip(benchmark::State& state) {
  std::optional<ww::lnx::I3CommandConnection> c = ww::lnx::I3CommandConnection::connect(socketPath());
  for (auto _ : state) {
    auto answer = c->request(ww::lnx::i3msg::kGetVersion, "", 2000ms);
    if (!answer) state.SkipWithError("the request failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_GetTreeAndParse(benchmark::State& state) {
  std::optional<ww::lnx::I3CommandConnection> c = ww::lnx::I3CommandConnection::connect(socketPath());
  size_t windows = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto answer = c->request(ww::lnx::i3msg::kGetTree, "", 2000ms);
    if (!answer) {
      state.SkipWithError("the request failed");
      break;
    }
    bytes = answer->size();
    auto tree = ww::lnx::parseI3Tree(*answer);
    windows = tree ? tree->windows.size() : 0;
    benchmark::DoNotOptimize(tree);
  }
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetTreeAndParse)->Unit(benchmark::kMicrosecond);

void BM_Running(benchmark::State& state) {
  SteadyClock clock;
  ww::lnx::I3Workspace ws(clock, socketPath(), xDisplay());
  size_t apps = ws.running().size();  // connects, reads the tree and the desktop entries once
  for (auto _ : state) {
    auto running = ws.running();
    apps = running.size();
    benchmark::DoNotOptimize(running);
  }
  state.counters["apps"] = static_cast<double>(apps);
  state.counters["trees"] = static_cast<double>(ws.treeRequests());
}
BENCHMARK(BM_Running)->Unit(benchmark::kMicrosecond);

void BM_Frontmost(benchmark::State& state) {
  SteadyClock clock;
  ww::lnx::I3Workspace ws(clock, socketPath(), xDisplay());
  bool found = ws.frontmost().has_value();
  for (auto _ : state) {
    auto front = ws.frontmost();
    found = front.has_value();
    benchmark::DoNotOptimize(front);
  }
  state.counters["found"] = found ? 1 : 0;
  state.counters["trees"] = static_cast<double>(ws.treeRequests());
}
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string path = socketPath();
  const bool reachable = [&] {
    std::optional<ww::lnx::I3CommandConnection> probe =
        path.empty() ? std::nullopt : ww::lnx::I3CommandConnection::connect(path);
    return probe && probe->request(ww::lnx::i3msg::kGetVersion, "", 2000ms).has_value();
  }();
  return ww::bench::runWhenReachable(
      argc, argv, reachable,
      "i3_workspace_bench: skipped, no sway or i3 session to measure against "
      "(SWAYSOCK / I3SOCK is \"" + path + "\")");
}
