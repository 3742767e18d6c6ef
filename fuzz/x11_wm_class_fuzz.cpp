// WM_CLASS as an X11 client set it (any bytes): the instance and the class
// are the first two NUL-ended strings, as far as they go, read in place, and
// the application's name found through them among installed desktop entries
// (the test fixtures' applications) is a display name, found whichever of
// the two names holds the key.
//
// Input: the property's value.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/desktop/desktop_names.h"
#include "platform/linux/desktop/x11_workspace.h"

namespace {

const ww::lnx::DesktopNames& installedNames() {
  static const ww::lnx::DesktopNames names = [] {
    ww::lnx::DesktopNames made({std::string(WW_FIXTURES) + "/applications"}, "de_DE.UTF-8");
    made.refresh();
    WW_FUZZ_CHECK(made.entryCount() > 0);
    return made;
  }();
  return names;
}

void checkLookup(const ww::lnx::WmClass& parts) {
  const auto name = installedNames().lookup(parts.instance, parts.wmClass);
  WW_FUZZ_CHECK(name.has_value() == installedNames().lookup(parts.wmClass, parts.instance).has_value());
  if (name) WW_FUZZ_CHECK(!name->empty() && ww::lnx::displayName(*name) == *name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view value = ww::fuzz::asText(data, size);
  const WmClass parts = splitWmClass(value);

  WW_FUZZ_CHECK(parts.instance.find('\0') == std::string_view::npos);
  WW_FUZZ_CHECK(parts.wmClass.find('\0') == std::string_view::npos);
  WW_FUZZ_CHECK(value.starts_with(parts.instance));
  checkLookup(parts);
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
