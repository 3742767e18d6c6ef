// wattwarden-sim: runs the controller over a scenario of the simulated
// laptop in virtual time and prints the figures of its control; with
// --trace it writes what happened, row by row, as CSV.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/figures.h"
#include "sim/run.h"
#include "sim/scenario_file.h"
#include "sim/summary.h"
#include "sim/trace.h"

namespace {

constexpr const char* kUsage =
    "usage: wattwarden-sim SCENARIO [--mode off|eco|match|match-quota|band-all]\n"
    "                      [--trace FILE] [--every tick|second] [--history FILE] [--json]\n"
    "\n"
    "Runs WattWarden's controller over SCENARIO (a TOML file, see scenarios/FORMAT.md)\n"
    "on the simulated laptop in virtual time and prints the figures of its control.\n"
    "\n"
    "  --mode M      the strategy: off, eco (Eco Mode), match (Match Charger with\n"
    "                its phases, the default), match-quota (Match Charger with\n"
    "                its CPU-quota actuator) or band-all (every process outside\n"
    "                the front application in the background band, a baseline)\n"
    "  --trace FILE  write the trace as CSV to FILE (\"-\": standard output)\n"
    "  --every E     one trace row per fast tick (0.1 s, the default) or per second\n"
    "  --history FILE  record the run's power history into FILE, as the\n"
    "                application does (virtual time from 2026-01-01T00:00:00Z)\n"
    "  --json        print the summary as one JSON object\n"
    "  --help        show this and end\n"
    "\n"
    "Exit status: 0 done, 1 the scenario cannot be read or the run failed, 2 usage.\n";

int usageError(const std::string& why) {
  std::cerr << "wattwarden-sim: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ww::simtool;
  std::optional<std::string> scenarioPath;
  std::optional<std::string> tracePath;
  RunOptions options;
  bool json = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value after an option, consumed; nothing at the end of the line.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--mode") {
      const auto v = value();
      if (!v) return usageError("--mode needs a value");
      const auto mode = parseMode(*v);
      if (!mode) return usageError("unknown mode \"" + *v + "\"");
      options.mode = *mode;
    } else if (a == "--trace") {
      const auto v = value();
      if (!v) return usageError("--trace needs a file");
      tracePath = *v;
    } else if (a == "--every") {
      const auto v = value();
      if (v && *v == "tick") {
        options.rowNs = 100'000'000;
      } else if (v && *v == "second") {
        options.rowNs = 1'000'000'000;
      } else {
        return usageError("--every takes tick or second");
      }
    } else if (a == "--history") {
      const auto v = value();
      if (!v) return usageError("--history needs a file");
      options.historyPath = *v;
    } else if (a == "--json") {
      json = true;
    } else if (!a.empty() && a[0] == '-') {
      return usageError("unknown option " + a);
    } else if (scenarioPath) {
      return usageError("one scenario at a time");
    } else {
      scenarioPath = a;
    }
  }
  if (!scenarioPath) return usageError("no scenario given");

  std::string error;
  const std::optional<Scenario> scenario = loadScenario(*scenarioPath, error);
  if (!scenario) {
    std::cerr << "wattwarden-sim: " << error << "\n";
    return 1;
  }
  const std::optional<RunResult> run = runScenario(*scenario, options, error);
  if (!run) {
    std::cerr << "wattwarden-sim: " << error << "\n";
    return 1;
  }
  if (tracePath) {
    if (*tracePath == "-") {
      writeTrace(std::cout, *run);
    } else {
      std::ofstream out(*tracePath, std::ios::binary | std::ios::trunc);
      if (out) writeTrace(out, *run);
      out.close();
      if (!out) {
        std::cerr << "wattwarden-sim: cannot write the trace to " << *tracePath << "\n";
        return 1;
      }
    }
  }
  const Figures figures = computeFigures(*run);
  std::ostream& summary = tracePath && *tracePath == "-" ? std::cerr : std::cout;
  summary << (json ? summaryJson(*scenario, *scenarioPath, options.mode, *run, figures)
                   : summaryText(*scenario, options.mode, *run, figures));
  return 0;
}
