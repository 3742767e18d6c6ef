// WM_CLASS as an X11 client set it (any bytes): the instance and the class
// are the first two NUL-ended strings, as far as they go, read in place.
//
// Input: the property's value.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/x11_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view value = ww::fuzz::asText(data, size);
  const WmClass parts = splitWmClass(value);

  WW_FUZZ_CHECK(parts.instance.find('\0') == std::string_view::npos);
  WW_FUZZ_CHECK(parts.wmClass.find('\0') == std::string_view::npos);
  WW_FUZZ_CHECK(value.starts_with(parts.instance));
  if (parts.instance.size() == value.size()) {
    WW_FUZZ_CHECK(parts.wmClass.empty());
    return 0;
  }
  // Both are views of the value: the class right after the instance's NUL.
  WW_FUZZ_CHECK(value[parts.instance.size()] == '\0');
  const std::string_view rest = value.substr(parts.instance.size() + 1);
  WW_FUZZ_CHECK(rest.starts_with(parts.wmClass));
  WW_FUZZ_CHECK(parts.wmClass.empty() || parts.wmClass.data() == rest.data());
  WW_FUZZ_CHECK(parts.wmClass.size() == rest.size() || rest[parts.wmClass.size()] == '\0');
  return 0;
}
