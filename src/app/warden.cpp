#include "app/warden.h"

#include "app/charger_rating.h"
#include "procs/eco_candidates.h"

namespace ww {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

MenuItem item(std::string title, MenuAction action = {}, std::string key = {}) {
  MenuItem m;
  m.title = std::move(title);
  m.action = std::move(action);
  m.keyEquivalent = std::move(key);
  return m;
}

std::optional<double> storedDouble(const SettingsStore& store, std::string_view key) {
  auto v = store.object(key);
  if (!v) return std::nullopt;
  return v->asDouble();
}

}  // namespace

Warden::Warden(Platform& platform, const Globals& globals)
    : eco(globals.store->boolean("ecoMode")),
      matchCharger(globals.store->boolean("matchCharger")),
      chargerWatts(storedChargerWatts(*globals.store)),
      soc(platform.openEnergyChannels(), platform.clock()),
      platform_(platform),
      globals_(globals),
      self_(std::make_shared<Warden*>(this)) {
  live.windowStart = platform.clock().now();
  matchActuator = storedMatchActuator(*globals.store);
  throttled.reserve(256);  // the fast tick moves pids in and out without allocating
  displayWattsSpan = storedDouble(*globals.store, "panelWattSpan");
  displayWattsDrift = storedDouble(*globals.store, "panelWattDrift");
  historyWanted = !globals.store->boolean(kHistoryOffKey);

  ecoItem = item("Eco Mode", MenuCommand::kToggleEco, "e");
  battItem = item(kEllipsis);
  timeItem = item(kEllipsis);
  adapterItem = item(kEllipsis);
  drawItem = item(kEllipsis);
  topHeader = item(kEllipsis);
  for (auto& row : topItems) row = item("");
  energyItem = item(kEllipsis);
  statsItem = item(kEllipsis);
  listItem = item(kEllipsis);
  matchItem = item("Match Charger", MenuCommand::kToggleMatch, "m");
  chargerRatingItem = item("Charger rating");
  chargerRatingChoices[0] = item("As reported", ChargerWattsChoice{});
  for (size_t i = 0; i < kCommonChargerWatts.size(); ++i) {
    chargerRatingChoices[i + 1] =
        item(std::to_string(kCommonChargerWatts[i]) + " W", ChargerWattsChoice{kCommonChargerWatts[i]});
  }
  for (MenuItem& choice : chargerRatingChoices) choice.checkable = true;
  markChargerRating();
  neverSlowItem = item("Never Slow");
  for (MenuItem& choice : neverSlowChoices) choice.checkable = true;
  markNeverSlow({});
  matchActuatorItem = item("Match Charger actuator");
  matchActuatorChoices[0] = item("Duty-cycle phases", MatchActuatorChoice{MatchActuator::kPhases});
  matchActuatorChoices[1] = item("CPU quota (smooth)", MatchActuatorChoice{MatchActuator::kQuota});
  for (MenuItem& choice : matchActuatorChoices) choice.checkable = true;
  liveItem = item(kEllipsis);
  brightItem = item("");
  brightSlider = Slider{0.5, 0.0, 1.0, {}, false};
  screenOffItem = item("Screen off", MenuCommand::kToggleScreenOff);
  brightLabel = TextLabel{"Display brightness"};
  calibItem = item(std::string("Calibrate display power") + kEllipsis, MenuCommand::kStartCalibration);
  breakEvenItem = item("");
  loginItem = item("Launch at Login", MenuCommand::kToggleLogin);
  historyItem = item(std::string("Power History") + kEllipsis, MenuCommand::kOpenHistory);
  historyRecordItem = item("Record Power History", MenuCommand::kToggleHistoryRecording);
  for (MenuItem* m : {&ecoItem, &matchItem, &loginItem, &historyRecordItem}) m->checkable = true;
}

Warden::~Warden() = default;

ProcessTable Warden::throttleCandidates(const ProcessTable& procs) {
  return ww::throttleCandidates(procs, platform_.workspace(), globals_,
                                platform_.processes().ownPid(), &kept);
}

}  // namespace ww
