// The kept applications on the controller, once a second.
#include "app/warden.h"
#include "procs/never_slow.h"

namespace ww {

void Warden::updateKeptApps(const ProcessTable& procs) {
  MediaActivity& media = platform().media();
  const std::optional<std::string> notice = media.notice();
  if (notice && notice != shownMediaNotice_) {
    platform().systemLog().write("WattWarden: " + *notice);
  }
  shownMediaNotice_ = notice;
  const std::vector<MediaPid> uses = notice ? std::vector<MediaPid>{} : media.active();
  const std::vector<RunningApp> running = platform().workspace().running();
  kept = keptApps(procs, running, uses, globals().REALTIME_KEEP, storedNeverSlow(*globals().store),
                  platform().clock().now(), mediaMemory);
  markNeverSlow(running);
}

}  // namespace ww
