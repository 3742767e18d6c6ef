// What the KWin script sends back: whatever the JSON, the windows read keep
// to their promises (a pid of at least 1, an X11 window id above 0), every
// object of the list is one window up to the bound, and nothing but a JSON
// object is a state.
//
// Input: the script's JSON text.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "platform/linux/desktop/kwin_script.h"

namespace {

void checkWindow(const ww::lnx::KWinWindow& w) {
  if (w.pid) WW_FUZZ_CHECK(*w.pid >= 1);
  if (w.x11Window) WW_FUZZ_CHECK(*w.x11Window > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto state = parseKWinState(text);
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  WW_FUZZ_CHECK(state.has_value() == (!doc.is_discarded() && doc.is_object()));
  if (!state) return 0;

  if (state->active) checkWindow(*state->active);
  const auto active = doc.find("active");
  WW_FUZZ_CHECK(state->active.has_value() == (active != doc.end() && active->is_object()));

  size_t objects = 0;
  if (const auto list = doc.find("windows"); list != doc.end() && list->is_array()) {
    for (const auto& entry : *list) objects += entry.is_object() ? 1 : 0;
  }
  WW_FUZZ_CHECK(state->windows.size() == std::min<size_t>(objects, 4096));
  for (const KWinWindow& w : state->windows) checkWindow(w);
  return 0;
}
