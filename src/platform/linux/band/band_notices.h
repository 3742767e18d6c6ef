// What the background band says on standard error when the system takes
// away something it relies on, each once per run (notice_once.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/base/notice_once.h"

namespace ww::lnx {

// The journal could not be written (`error`: the errno): the process that was
// entering gets no budget, and nothing was changed for it.
void noteJournalNotWritten(const std::string& path, int error);

// Our cgroup was removed from outside while the band held a process in it.
void noteGroupRemoved(const std::string& group, int32_t pid);

// The systemd manager that carried a budget went away (its bus connection
// broke): the budget ends with its unit, and the band carries on.
void noteManagerGone(const std::string& unit, int32_t pid);

}  // namespace ww::lnx
