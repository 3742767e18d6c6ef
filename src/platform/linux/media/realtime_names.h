// The call, conferencing, music, video and streaming applications that are
// never slowed on Linux, by the display names their desktop entries give.
#pragma once

#include <string>
#include <vector>

namespace ww::lnx {

// The Name= values (untranslated) of those applications' own desktop
// entries, whole.
std::vector<std::string> linuxRealtimeKeepNames();

}  // namespace ww::lnx
