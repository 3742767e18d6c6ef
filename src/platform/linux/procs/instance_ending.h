// Ends the running instances of an installed program, for the package's
// removal: every process whose executable is the program (also as the kernel
// shows a file an upgrade replaced, "<path> (deleted)") is sent SIGTERM
// through a pidfd, so that a pid reused between the listing and the signal
// never receives it; then it waits for them to end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ww::lnx {

// Whether a /proc/PID/exe link names `program`, as it is or deleted.
bool isInstanceOf(std::string_view exeLink, std::string_view program);

struct EndedInstances {
  size_t signalled = 0;  // instances sent SIGTERM
  size_t remaining = 0;  // of those, still running when the wait ran out
};

// Every instance of `program` under `procRoot` except this process, asked to
// end, then given up to `wait` to do so.
EndedInstances endInstances(const std::string& procRoot, const std::string& program,
                            std::chrono::milliseconds wait);

// "--end-instances [PATH]": PATH (default: this program's own executable)
// as above, with ten seconds to end. Prints what it did; status 0 when every
// instance ended, 1 otherwise.
int runEndInstances(int argc, char** argv);

}  // namespace ww::lnx
