// The reverse-DNS identifier that names the program to the system: its
// settings suite and its launch-at-login entry.
#pragma once

namespace ww {

inline constexpr const char* kAppIdentifier = "org.wattwarden.WattWarden";

}  // namespace ww
