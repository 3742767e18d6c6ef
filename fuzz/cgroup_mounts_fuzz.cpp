// /proc/self/mountinfo: the cgroup mounts read from any text have absolute
// paths with the kernel's escapes undone and v1 controllers without the
// mount flags, and written back as mountinfo lines they read the same.
//
// Input: the file's text.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/band/cgroup_parse.h"

namespace {

using ww::lnx::CgroupMount;

// A path as the kernel escapes it in mountinfo.
std::string escaped(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const std::vector<CgroupMount> mounts = parseCgroupMounts(text);
  WW_FUZZ_CHECK(mounts.size() <= ww::fuzz::lines(text).size());

  std::string written;
  int id = 20;
  for (const CgroupMount& m : mounts) {
    WW_FUZZ_CHECK(m.mountPoint.starts_with('/') && m.root.starts_with('/'));
    WW_FUZZ_CHECK(m.mountPoint.find('\0') == std::string::npos && m.root.find('\0') == std::string::npos);
    if (m.unified) WW_FUZZ_CHECK(m.controllers.empty());
    std::string options = "rw";
    for (const std::string& c : m.controllers) {
      WW_FUZZ_CHECK(!c.empty() && c.find_first_of(std::string_view(", \n\0", 4)) == std::string::npos);
      WW_FUZZ_CHECK(c != "rw" && c != "ro" && c != "none" &&
                    (c.find('=') == std::string::npos || c.starts_with("name=")));
      options += "," + c;
    }
    written += std::to_string(id) + " 1 0:" + std::to_string(id) + " " + escaped(m.root) + " " +
               escaped(m.mountPoint) + " rw,nosuid,nodev shared:9 - " +
               (m.unified ? "cgroup2 cgroup2 " : "cgroup cgroup ") + options + "\n";
    ++id;
  }
  const std::vector<CgroupMount> again = parseCgroupMounts(written);
  WW_FUZZ_CHECK(again.size() == mounts.size());
  for (size_t i = 0; i < mounts.size(); ++i) {
    WW_FUZZ_CHECK(again[i].mountPoint == mounts[i].mountPoint && again[i].root == mounts[i].root &&
                  again[i].unified == mounts[i].unified && again[i].controllers == mounts[i].controllers);
  }
  return 0;
}
