// Application names from desktop entries: the name for a locale is one of
// the entry's Name keys, and any outside text made a display name is valid
// UTF-8 of at most 256 bytes without control characters or outer blanks,
// which the top-consumers list then fits to its column exactly.
//
// Input: a locale name (up to the first line end), then the entry's text.
#include <string>

#include "energy/top_consumers.h"
#include "fuzz_support.h"
#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/desktop/desktop_names.h"

namespace {

constexpr size_t kColumn = 22;  // the top-consumers list's name column

void checkDisplayName(std::string_view raw) {
  const std::string name = ww::lnx::displayName(raw);
  WW_FUZZ_CHECK(ww::fuzz::isUtf8(name));
  WW_FUZZ_CHECK(name.size() <= 256);
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    WW_FUZZ_CHECK(u >= 0x20 && u != 0x7f);
  }
  if (!name.empty()) WW_FUZZ_CHECK(name.front() != ' ' && name.back() != ' ');
  WW_FUZZ_CHECK(ww::lnx::displayName(name) == name);

  const std::string fitted = ww::fitName(name);
  WW_FUZZ_CHECK(ww::fuzz::isUtf8(fitted));
  WW_FUZZ_CHECK(ww::fuzz::codePoints(fitted) == kColumn);
  if (ww::fuzz::codePoints(name) <= kColumn) WW_FUZZ_CHECK(fitted.starts_with(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const size_t nl = text.find('\n');
  const std::string_view locale = text.substr(0, nl);
  const std::string_view entry = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  const auto name = localizedName(entry, locale);
  const DesktopKeys keys = desktopEntryKeys(entry);
  if (name) {
    WW_FUZZ_CHECK(!name->empty());
    bool found = false;
    for (const auto& [key, value] : keys) {
      if ((key == "Name" || (key.starts_with("Name[") && key.ends_with("]"))) && value == *name) found = true;
    }
    WW_FUZZ_CHECK(found);
  } else {
    const auto plain = keys.find("Name");
    WW_FUZZ_CHECK(plain == keys.end() || plain->second.empty());
  }
  // Without a language, only the plain Name counts.
  const auto plain = localizedName(entry, "C");
  const auto it = keys.find("Name");
  WW_FUZZ_CHECK(plain == (it != keys.end() && !it->second.empty() ? std::optional(it->second) : std::nullopt));

  checkDisplayName(text);
  if (name) checkDisplayName(*name);
  return 0;
}
