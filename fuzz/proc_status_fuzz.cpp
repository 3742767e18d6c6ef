// /proc/PID/status: the effective uid is the second number of the first
// line that starts with "Uid:", whatever comes before or after that line.
//
// Input: the status text.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/base/proc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto uid = parseStatusEffectiveUid(text);

  // Another line in front changes nothing.
  WW_FUZZ_CHECK(parseStatusEffectiveUid("Name:\tbash\nUmask:\t0022\n" + std::string(text)) == uid);

  // The answer is the second number of the first "Uid:" line.
  std::optional<std::string_view> uidLine;
  for (const std::string_view line : ww::fuzz::lines(text)) {
    if (line.starts_with("Uid:")) {
      uidLine = line.substr(4);
      break;
    }
  }
  if (!uidLine) {
    WW_FUZZ_CHECK(!uid);
    return 0;
  }
  std::vector<std::string_view> numbers;
  for (const std::string_view word : ww::fuzz::split(*uidLine, '\t')) {
    for (const std::string_view part : ww::fuzz::split(word, ' ')) {
      if (!part.empty()) numbers.push_back(part);
    }
  }
  if (uid) {
    WW_FUZZ_CHECK(numbers.size() >= 2);
    WW_FUZZ_CHECK(parseDecimal(numbers[0]).value_or(UINT64_MAX) <= UINT32_MAX);
    WW_FUZZ_CHECK(parseDecimal(numbers[1]) == uint64_t{*uid});
    // Whatever follows the line changes nothing either.
    WW_FUZZ_CHECK(parseStatusEffectiveUid(std::string(text) + "\nUid:\t1\t2\t3\t4\n") == uid);
  } else if (numbers.size() >= 2) {
    const auto real = parseDecimal(numbers[0]);
    const auto effective = parseDecimal(numbers[1]);
    WW_FUZZ_CHECK(!real || !effective || *real > UINT32_MAX || *effective > UINT32_MAX);
  }
  return 0;
}
