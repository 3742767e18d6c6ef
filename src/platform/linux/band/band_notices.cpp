/*
 * Puts each event's details into one line of text and hands it to noticeOnce; no function returns
 * anything, so callers learn nothing about whether the line was printed.
 */
#include "platform/linux/band/band_notices.h"

#include <cstdio>
#include <cstring>

namespace ww::lnx {

void noteJournalNotWritten(const std::string& path, int error) {
  // With error 0 the bracketed reason is left out, because strerror(0) would still give a text,
  // one that reads like success.
  const std::string why = error != 0 ? std::string(" (") + std::strerror(error) + ")" : "";
  noticeOnce("background band: its journal " + path + " cannot be written" + why +
             ": no process enters the band until it can, so nothing is changed that could not be put back");
}

void noteGroupRemoved(const std::string& group, int32_t pid) {
  noticeOnce("background band: the cgroup " + group + " was removed from outside while process " +
             std::to_string(pid) + " was in it; the process stays where it is now");
}

void noteManagerGone(const std::string& unit, int32_t pid) {
  noticeOnce("background band: the systemd manager went away while " + unit +
             " held the budget of process " + std::to_string(pid) +
             "; the budget ended with it");
}

}  // namespace ww::lnx
