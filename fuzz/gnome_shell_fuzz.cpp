// What GNOME Shell says: its version (which extension fits it) and each
// window's entry as the extension reports it (pid, application id, WM_CLASS
// and its instance). The uuid is one of the two the package installs, the
// legacy one exactly for a version before 45, and a window's owner is made
// of its own fields.
//
// Input: a version, then NUL-separated: the pid (decimal text), the
// application id, WM_CLASS and the instance.
#include <charconv>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/desktop/gnome_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  std::vector<std::string_view> fields = ww::fuzz::split(text, '\0');
  fields.resize(std::max<size_t>(fields.size(), 5));

  const std::string_view version = fields[0];
  const std::string uuid = gnomeExtensionUuid(version);
  size_t digits = 0;
  while (digits < version.size() && digits < 4 && version[digits] >= '0' && version[digits] <= '9') ++digits;
  int major = 0;
  std::from_chars(version.data(), version.data() + digits, major);
  const bool legacy = digits > 0 && major < 45;
  WW_FUZZ_CHECK(uuid == (legacy ? "wattwarden-legacy@wattwarden.org" : "wattwarden@wattwarden.org"));

  int64_t pid = 0;
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), pid);
  const WindowOwner owner = gnomeWindowOwner(pid, fields[2], fields[3], fields[4]);
  WW_FUZZ_CHECK(owner.pid == (pid >= 1 && pid <= INT32_MAX ? std::optional<int32_t>(static_cast<int32_t>(pid))
                                                            : std::nullopt));
  std::string_view id = fields[2];
  if (id.ends_with(".desktop")) id.remove_suffix(8);
  if (!id.empty()) {
    WW_FUZZ_CHECK(owner.appClass == id && owner.instance == fields[3]);
  } else {
    WW_FUZZ_CHECK(owner.appClass == fields[3] && owner.instance == fields[4]);
  }
  WW_FUZZ_CHECK(!owner.panel);
  return 0;
}
