// printf-style formatting that always uses "." as the decimal separator,
// whatever locale the process runs under.
#pragma once

#include <string>

namespace ww {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ww
