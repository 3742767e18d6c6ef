#include "app/governor_text.h"

#include "util/format.h"

namespace ww {

BandKind bandKindOf(const BandMechanism& mechanism) {
  if (mechanism.efficiencyCores) return BandKind::kEfficiencyCores;
  return mechanism.capsCpu ? BandKind::kCpuBudget : BandKind::kPriority;
}

std::string ecoStatus(size_t throttledCount, BandKind kind) {
  const char* band = "E-cores";
  switch (kind) {
    case BandKind::kEfficiencyCores: band = "E-cores"; break;
    case BandKind::kCpuBudget: band = "a CPU budget"; break;
    case BandKind::kPriority: band = "low priority"; break;
  }
  return std::string("Throttled to ") + band + ": " + std::to_string(throttledCount) + " processes";
}

std::string ecoDryRunStatus(size_t candidateCount) {
  return "Would throttle: " + std::to_string(candidateCount) + " processes (dry run)";
}

std::string matchDryRunStatus(size_t candidateCount) {
  return "Match Charger: would consider " + std::to_string(candidateCount) +
         " processes (dry run)";
}

std::string chargerMatchStatus(const ChargerMatchState& state) {
  switch (state.phase) {
    case ChargerMatchState::Phase::kOffAc:
      return "Match Charger: idle \u2014 only acts on AC power";
    case ChargerMatchState::Phase::kRatingUnknown:
      return "Match Charger: charger rating unknown \u2014 set it under Charger rating";
    case ChargerMatchState::Phase::kActing:
      break;
  }
  std::string line = format("Match Charger: %.1fW of %.0fW cap%s  \u00B7  %.0f%% duty on %d procs",
                            state.load, state.cap, state.adaptedCap ? " (auto)" : "",
                            state.duty * 100.0, state.members);
  if (state.saturated) line += "  (saturated \u2014 recruiting)";
  return line;
}

}  // namespace ww
