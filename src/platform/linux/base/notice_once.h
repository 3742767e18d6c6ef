// A line on standard error, once per run for each distinct line, so that a
// fault that lasts (a full disk, a directory that is not ours) is not
// repeated every tick.
#pragma once

#include <string>

namespace ww::lnx {

// Writes "wattwarden: <line>" to standard error unless this process already
// wrote that line.
void noticeOnce(const std::string& line);

}  // namespace ww::lnx
