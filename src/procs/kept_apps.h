// The applications that are never slowed, for Eco Mode and Match Charger
// alike: those the user hears, speaks into or shows (a process of their tree
// plays or captures audio, has a camera open or holds an idle inhibitor, and
// for a short grace period after), the call and media applications known by
// name, and the user's own rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/clock.h"
#include "platform/media_activity.h"
#include "platform/workspace.h"
#include "procs/pid_set.h"
#include "procs/proc.h"

namespace ww {

// How long an application stays kept after its last media use, so that the
// pause between two songs does not put it back in the band.
inline constexpr Duration kMediaGrace = std::chrono::seconds(10);

enum class KeepReason {
  kUserRule,       // "your rule"
  kRealtimeName,   // "a call or media application"
  kCamera,         // "camera in use"
  kCall,           // "on a call (microphone)"
  kPlayingVideo,   // "playing video" (an idle inhibitor)
  kPlayingAudio,   // "playing audio"
};

// The reason as the output shows it.
std::string_view keepReasonText(KeepReason reason);

// What the user sees as the reason of one media use.
KeepReason reasonOfUse(MediaUse use);

struct KeptEntry {
  int32_t pid = 0;
  std::string name;          // the application's display name; a lone process's short name
  KeepReason reason = KeepReason::kUserRule;
  bool application = true;   // false: a process in media use outside every application's tree

  bool operator==(const KeptEntry&) const = default;
};

struct KeptSet {
  // Running applications kept out of the band, each with its whole tree.
  PidSet appPids;
  // Processes in media use now or within the grace period: kept themselves
  // even where their application's own rules would not reach them.
  PidSet processPids;
  // For the output: the kept applications in the window system's order,
  // then the lone media processes by pid.
  std::vector<KeptEntry> entries;

  bool keepsApp(int32_t pid) const { return pid >= 1 && appPids.contains(pid); }
};

// The media uses seen lately, by application and by process, with when each
// was seen last; what the grace period runs on. Empty at first.
struct MediaMemory {
  struct Seen {
    KeepReason reason = KeepReason::kPlayingAudio;
    TimePoint at{};
  };
  std::unordered_map<int32_t, Seen> apps;
  std::unordered_map<int32_t, Seen> procs;
};

// The kept set now. Media uses of pids that are neither in the table nor a
// running application are ignored (not the user's). A media process keeps
// every running application among its ancestors (itself included), and
// itself. Rules and `realtimeKeep` match a display name whole and with its
// case. An application kept for several reasons shows the first of: your
// rule, a call or media application, its media use (camera, microphone,
// video, audio).
KeptSet keptApps(const ProcessTable& procs, const std::vector<RunningApp>& running,
                 const std::vector<MediaPid>& media,
                 const std::unordered_set<std::string>& realtimeKeep,
                 const std::vector<std::string>& rules, TimePoint now, MediaMemory& memory);

}  // namespace ww
