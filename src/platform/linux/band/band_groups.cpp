#include "platform/linux/band/band_groups.h"

#include <string>

namespace ww::lnx {

bool namesBandGroup(std::string_view procCgroupText, std::string_view cgroupTop) {
  // The last component of our directory, so that it is found also where it
  // sits below the process's own groups.
  while (cgroupTop.ends_with('/')) cgroupTop.remove_suffix(1);
  const size_t slash = cgroupTop.rfind('/');
  const std::string_view topName =
      slash == std::string_view::npos ? cgroupTop : cgroupTop.substr(slash + 1);
  std::string group(1, '/');  // appended piece by piece: GCC 12's -Wrestrict
  group.append(topName);
  group.append("/band-");
  constexpr std::string_view kScope = "/wattwarden-band-";
  while (!procCgroupText.empty()) {
    const size_t end = procCgroupText.find('\n');
    std::string_view line = procCgroupText.substr(0, end);
    procCgroupText = end == std::string_view::npos ? std::string_view{} : procCgroupText.substr(end + 1);
    // "ID:controllers:path": the path is what follows the second colon.
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view path = line.substr(second + 1);
    if (!topName.empty() && path.find(group) != std::string_view::npos) return true;
    if (const size_t at = path.find(kScope); at != std::string_view::npos) {
      const std::string_view unit = path.substr(at + 1, path.find('/', at + 1) - (at + 1));
      if (unit.ends_with(".scope")) return true;
    }
  }
  return false;
}

}  // namespace ww::lnx
