// /proc/stat: the busy ticks come from the first line alone, and only when
// it is the "cpu" line of at least seven numbers.
//
// Input: the text of /proc/stat.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/base/proc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto busy = parseBusyTicks(text);
  if (!busy) return 0;

  WW_FUZZ_CHECK(text.starts_with("cpu "));
  const size_t nl = text.find('\n');
  WW_FUZZ_CHECK(nl != std::string_view::npos);
  // Only the first line counts.
  WW_FUZZ_CHECK(parseBusyTicks(std::string(text.substr(0, nl + 1)) + "cpu0 1 2 3\nintr 5\n") == busy);

  // The busy ticks are the sum of the counted fields: up to eight numbers
  // after "cpu" and its blanks, each followed by one separator.
  std::string_view rest = text.substr(3, nl - 3);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::vector<uint64_t> values;
  for (const std::string_view word : ww::fuzz::split(rest, ' ')) {
    if (word.empty()) break;
    const auto value = parseDecimal(word);
    WW_FUZZ_CHECK(value);
    values.push_back(*value);
    if (values.size() == 8) break;
  }
  WW_FUZZ_CHECK(values.size() >= 7);
  unsigned __int128 sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 3 && i != 4) sum += values[i];
  }
  WW_FUZZ_CHECK(sum == *busy);
  return 0;
}
