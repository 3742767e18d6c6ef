// The line that says why the background band keeps no journal (and so sets
// no CPU budget): the runtime directory it would use is not the user's own.
#pragma once

#include <string>

namespace ww {

// "no journal and no CPU budget: <problem> (remove it, or set
// XDG_RUNTIME_DIR to a directory of your own)"
std::string bandJournalNotice(const std::string& problem);

}  // namespace ww
