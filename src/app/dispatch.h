// The command line: which face of the program runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/command_context.h"

namespace ww {

// A decimal integer that fits 32 signed bits: an optional sign, then one or
// more digits 0-9, nothing else.
std::optional<int32_t> parsePid(std::string_view text);

// Runs the command the arguments name and returns the exit status.
int dispatch(CommandContext& ctx);

}  // namespace ww
