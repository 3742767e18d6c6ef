// Outside text made valid UTF-8 (names, paths and values shown or stored):
// the result is well formed, valid text passes unchanged, and a second pass
// changes nothing.
//
// Input: the text.
#include <string>

#include "fuzz_support.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = ww::fuzz::asText(data, size);
  const std::string clean = ww::sanitizeUtf8(text);
  WW_FUZZ_CHECK(ww::fuzz::isUtf8(clean));
  WW_FUZZ_CHECK((clean == text) == ww::fuzz::isUtf8(text));
  WW_FUZZ_CHECK(ww::sanitizeUtf8(clean) == clean);
  // Each byte turns into at most one replacement character (three bytes).
  WW_FUZZ_CHECK(clean.size() <= 3 * text.size());
  // The ASCII bytes stay, in order.
  std::string asciiIn;
  std::string asciiOut;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) asciiIn += c;
  }
  for (const char c : clean) {
    if (static_cast<unsigned char>(c) < 0x80) asciiOut += c;
  }
  WW_FUZZ_CHECK(asciiIn == asciiOut);
  return 0;
}
