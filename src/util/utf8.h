// Decoding of outside bytes as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ww {

// The bytes as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace ww
