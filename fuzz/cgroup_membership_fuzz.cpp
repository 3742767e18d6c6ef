// /proc/PID/cgroup: every line read is a well-formed membership, written
// back it reads the same, and the v1 and unified paths are found among them.
//
// Input: the file's text.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/band/cgroup_parse.h"

namespace {

using ww::lnx::CgroupMembership;

bool same(const std::vector<CgroupMembership>& a, const std::vector<CgroupMembership>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].hierarchy != b[i].hierarchy || a[i].controllers != b[i].controllers || a[i].path != b[i].path) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto lines = parseProcCgroup(text);
  if (!lines) return 0;

  std::string written;
  for (const CgroupMembership& m : *lines) {
    WW_FUZZ_CHECK(m.controllers.empty() == (m.hierarchy == 0));
    WW_FUZZ_CHECK(!m.path.empty() && m.path.front() == '/');
    WW_FUZZ_CHECK(m.path.find('\n') == std::string::npos && m.path.find('\0') == std::string::npos);
    for (const std::string& c : m.controllers) {
      WW_FUZZ_CHECK(!c.empty() && c.find_first_of(std::string_view(",:\n\0", 4)) == std::string::npos);
    }
    written += std::to_string(m.hierarchy) + ":";
    for (size_t i = 0; i < m.controllers.size(); ++i) written += (i > 0 ? "," : "") + m.controllers[i];
    written += ":" + m.path + "\n";
  }
  const auto again = parseProcCgroup(written);
  WW_FUZZ_CHECK(again && same(*again, *lines));

  // The unified path is the first line of id 0; the cpu controller's path
  // is the first line of another id that lists "cpu".
  std::optional<std::string> unified;
  std::optional<std::string> cpu;
  for (const CgroupMembership& m : *lines) {
    if (m.hierarchy == 0 && !unified) unified = m.path;
    if (m.hierarchy != 0 && !cpu) {
      for (const std::string& c : m.controllers) {
        if (c == "cpu") cpu = m.path;
      }
    }
  }
  WW_FUZZ_CHECK(unifiedPathOf(*lines) == unified);
  WW_FUZZ_CHECK(v1PathOf(*lines, "cpu") == cpu);
  return 0;
}
