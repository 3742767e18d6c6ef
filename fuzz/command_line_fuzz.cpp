// The values the command line gives: a pid (--pid), a CPU budget
// (--cpu-budget), a history span (--since), a charger rating
// (--charger-watts) and the menu's rating action. Each number read is within its range and prints back to a text
// that reads the same; an argument shown back to the user is one line of
// valid UTF-8 inside its quotes.
//
// Input: the argument.
#include <string>
#include <variant>

#include "app/charger_rating.h"
#include "app/dispatch.h"
#include "app/history_output.h"
#include "app/menu_action.h"
#include "fuzz_support.h"
#include "startup/cpu_budget.h"
#include "startup/whole_number.h"

namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww;
  const std::string_view text = ww::fuzz::asText(data, size);

  if (const auto pid = parsePid(text)) {
    WW_FUZZ_CHECK(parsePid(std::to_string(*pid)) == pid);
    const std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
    WW_FUZZ_CHECK(allDigits(digits));
  }

  if (const auto span = parseHistorySpan(text)) {
    WW_FUZZ_CHECK(*span > 0 && *span <= 30 * 86400);
    WW_FUZZ_CHECK(allDigits(text.substr(0, text.size() - 1)));
  }

  if (const auto budget = parseCpuBudget(text)) {
    WW_FUZZ_CHECK(*budget >= kMinCpuBudgetPercent && *budget <= kMaxCpuBudgetPercent);
    WW_FUZZ_CHECK(allDigits(text) && parseCpuBudget(std::to_string(*budget)) == budget);
    WW_FUZZ_CHECK(cpuBudgetFromValue(Value(*budget)) == budget);
  }
  if (const auto watts = parseChargerWatts(text)) {
    WW_FUZZ_CHECK(*watts >= kMinChargerWatts && *watts <= kMaxChargerWatts);
    WW_FUZZ_CHECK(allDigits(text) && parseChargerWatts(std::to_string(*watts)) == watts);
    WW_FUZZ_CHECK(chargerWattsFromValue(Value(*watts)) == watts);
  }
  // Any range, taken from the input's first bytes.
  if (size >= 2) {
    const int lo = static_cast<int8_t>(data[0]) * 1000;
    const int hi = lo + data[1] * 1000;
    if (const auto n = parseWholeNumberIn(text.substr(2), lo, hi)) {
      WW_FUZZ_CHECK(*n >= lo && *n <= hi && allDigits(text.substr(2)));
      WW_FUZZ_CHECK(parseWholeNumberIn(std::to_string(*n), lo, hi) == n);
    }
  }

  // A menu action's name reads back as the same action, and a charger
  // rating's choice carries a rating in range.
  if (const auto action = parseMenuAction(text)) {
    if (const auto* choice = std::get_if<ChargerWattsChoice>(&*action); choice && choice->watts) {
      WW_FUZZ_CHECK(*choice->watts >= kMinChargerWatts && *choice->watts <= kMaxChargerWatts);
    }
    WW_FUZZ_CHECK(parseMenuAction(menuActionName(*action)) == action);
  }

  const std::string quoted = quotedArgument(text);
  WW_FUZZ_CHECK(ww::fuzz::isUtf8(quoted));
  for (size_t i = 0; i < quoted.size(); ++i) {
    const auto u = static_cast<unsigned char>(quoted[i]);
    WW_FUZZ_CHECK(u >= 0x20 && u != 0x7f);
    // Every quote and backslash of the text is escaped by a backslash.
    if (quoted[i] == '\\') {
      WW_FUZZ_CHECK(i + 1 < quoted.size());
      WW_FUZZ_CHECK(quoted[i + 1] == '\\' || quoted[i + 1] == '"' || quoted[i + 1] == 'x');
      ++i;
    } else {
      WW_FUZZ_CHECK(quoted[i] != '"');
    }
  }
  return 0;
}
