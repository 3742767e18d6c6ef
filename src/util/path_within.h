// Whether a path lies inside a directory, component by component.
#pragma once

#include <string_view>

namespace ww {

// Whether `path` names something strictly inside the directory `dir`:
// "/opt/app/bin/tool" is inside "/opt/app" and "/opt/app/", while
// "/opt/application/tool" and "/opt/app" (or "/opt/app/") itself are not.
// Only absolute paths compare. A directory that is empty, relative or the
// root holds nothing: no application's directory is the whole tree, and a
// missing one must not claim every path.
bool isWithinDirectory(std::string_view path, std::string_view dir);

}  // namespace ww
