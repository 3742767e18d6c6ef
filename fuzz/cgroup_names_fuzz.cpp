// Cgroup paths and systemd unit names read from a journal, a cgroup file or
// the manager: what is taken as safe or valid keeps to the rules, a unit
// and its slice are taken from the end of a safe path, and a version's major
// number prints back to itself.
//
// Input: the name, path or version text.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/band/cgroup_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);

  if (isSafeCgroupPath(text)) {
    WW_FUZZ_CHECK(text.starts_with('/') && text.size() <= 4096);
    WW_FUZZ_CHECK(text == "/" || (!text.ends_with('/') && text.find("//") == std::string_view::npos));
    WW_FUZZ_CHECK(text.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos);
    for (const std::string_view component : ww::fuzz::split(text.substr(1), '/')) {
      WW_FUZZ_CHECK(component != "." && component != "..");
    }
    if (text != "/" && text.size() + 5 <= 4096) WW_FUZZ_CHECK(isSafeCgroupPath(std::string(text) + "/band"));
  }
  WW_FUZZ_CHECK(!isSafeCgroupPath(std::string(text) + "/.."));

  if (isValidUnitName(text)) {
    WW_FUZZ_CHECK(!text.empty() && text.size() <= 255);
    const size_t dot = text.rfind('.');
    WW_FUZZ_CHECK(dot != std::string_view::npos && dot > 0 && text.front() != '@');
    WW_FUZZ_CHECK(text.find('/') == std::string_view::npos);
    // A unit's name is a safe last component of a cgroup path.
    WW_FUZZ_CHECK(isSafeCgroupPath("/user.slice/" + std::string(text)));
  }
  if (isApplicationUnit(text)) {
    WW_FUZZ_CHECK(isValidUnitName(text) && text.starts_with("app-"));
    WW_FUZZ_CHECK(text.ends_with(".scope") || text.ends_with(".service"));
  }

  if (const auto unit = unitOfCgroupPath(text)) {
    WW_FUZZ_CHECK(isSafeCgroupPath(text) && isValidUnitName(*unit));
    WW_FUZZ_CHECK(text.ends_with("/" + *unit));
    WW_FUZZ_CHECK(unit->ends_with(".scope") || unit->ends_with(".service"));
    if (const auto slice = sliceOfCgroupPath(text)) {
      WW_FUZZ_CHECK(isValidUnitName(*slice) && slice->ends_with(".slice"));
      WW_FUZZ_CHECK(text.ends_with("/" + *slice + "/" + *unit));
    }
  } else {
    WW_FUZZ_CHECK(!sliceOfCgroupPath(text));
  }

  if (const auto major = parseSystemdMajor(text)) {
    WW_FUZZ_CHECK(*major >= 0);
    WW_FUZZ_CHECK(parseSystemdMajor(std::to_string(*major)) == major);
    WW_FUZZ_CHECK(parseSystemdMajor("v" + std::to_string(*major) + ".1-2") == major);
  }
  return 0;
}
