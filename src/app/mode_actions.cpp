// The controller's own menu actions: the two mode switches, Launch at Login,
// quit, and the status item's image.
#include "app/warden.h"

namespace ww {

void Warden::toggleEco() {
  eco = !eco;
  globals().store->set("ecoMode", Value(eco));
  globals().store->set("matchCharger", Value(false));
  if (eco) {
    matchCharger = false;
    matchItem.checked = false;
  }
  ecoItem.checked = eco;
  setSymbol();
  if (!eco) restoreAll();
  updateThrottling();
  updatePower();
  // Match Charger may have gone off with its duty set still in the band:
  // the next fast tick releases it.
  followFastTickNeed();
}

void Warden::toggleMatch() {
  matchCharger = !matchCharger;
  globals().store->set("matchCharger", Value(matchCharger));
  globals().store->set("ecoMode", Value(false));
  matchItem.checked = matchCharger;
  if (matchCharger) {
    eco = false;
    ecoItem.checked = false;
  } else {
    releaseDuty();
    restoreAll();
  }
  setSymbol();
  updateThrottling();
  updatePower();
  followFastTickNeed();
}

void Warden::toggleLogin() {
  LoginItems& service = platform().loginItems();
  const auto error = service.status() == LoginItemStatus::kEnabled ? service.unregisterApp()
                                                                   : service.registerApp();
  if (error) platform().systemLog().write("WattWarden login item: " + *error);
  loginItem.checked = service.status() == LoginItemStatus::kEnabled;
}

void Warden::quit() {
  restoreAll();
  if (terminate_) terminate_();
}

void Warden::setSymbol() {
  // Our own icons carry these names, so the fallback to "bolt.fill" never
  // has to apply; the accessibility text is "WattWarden".
  const char* symbol = matchCharger ? "gauge.with.dots.needle.bottom.50percent"
                       : eco        ? "leaf.fill"
                                    : "bolt.fill";
  if (status && status->hasButton) status->image = symbol;
}

}  // namespace ww
