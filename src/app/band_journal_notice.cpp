#include "app/band_journal_notice.h"

namespace ww {

std::string bandJournalNotice(const std::string& problem) {
  return "no journal and no CPU budget: " + problem +
         " (remove it, or set XDG_RUNTIME_DIR to a directory of your own)";
}

}  // namespace ww
