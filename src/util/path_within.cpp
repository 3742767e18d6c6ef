#include "util/path_within.h"

namespace ww {

bool isWithinDirectory(std::string_view path, std::string_view dir) {
  if (dir.empty() || dir.front() != '/' || path.empty() || path.front() != '/') return false;
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return false;  // the root
  if (path.size() <= dir.size() || !path.starts_with(dir) || path[dir.size()] != '/') return false;
  // Something other than slashes must follow: "/opt/app//" is the directory itself.
  return path.find_first_not_of('/', dir.size()) != std::string_view::npos;
}

}  // namespace ww
