#pragma once

#include <string>

namespace ww {

// The text of --help.
std::string usageText();

}  // namespace ww
