// The "Charger rating" submenu on the controller.
#include <algorithm>

#include "app/charger_rating.h"
#include "app/warden.h"

namespace ww {

void Warden::markChargerRating() {
  MenuItem& extra = chargerRatingChoices.back();
  const bool common =
      !chargerWatts || std::find(kCommonChargerWatts.begin(), kCommonChargerWatts.end(),
                                 *chargerWatts) != kCommonChargerWatts.end();
  extra.hidden = common;
  if (!common) {
    extra.title = std::to_string(*chargerWatts) + " W";
    extra.action = ChargerWattsChoice{chargerWatts};
  }
  chargerRatingChoices[0].checked = !chargerWatts;
  for (size_t i = 0; i < kCommonChargerWatts.size(); ++i) {
    chargerRatingChoices[i + 1].checked = chargerWatts == kCommonChargerWatts[i];
  }
  extra.checked = !common;
}

void Warden::chooseChargerRating(std::optional<int> watts) {
  // A cap learned against the user's earlier figure says nothing about the
  // charger the new figure describes: it is learned again from the default.
  if (watts != chargerWatts && lastPower && lastPower->adapter && lastPower->adapter->userRated) {
    dutyState.effectiveCap.reset();
  }
  chargerWatts = watts;
  if (!storeChargerWatts(*globals().store, watts)) {
    platform().systemLog().write("WattWarden: the charger rating could not be saved");
  }
  markChargerRating();
  updatePower();
}

}  // namespace ww
