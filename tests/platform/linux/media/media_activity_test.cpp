// The Linux media activity as a whole: PipeWire's streams (a real headless
// daemon), logind's idle inhibitors (a stand-in on a private bus) and an open
// camera (a device-like node in a scratch directory) in one answer; and the
// Linux platform making it only when asked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "fake_logind.h"
#include "linux_test_support.h"
#include "pipewire_session.h"
#include "platform/linux/media/linux_media_activity.h"
#include "platform/linux/linux_platform.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::BackgroundApp;
using testenv::waitFor;

// One LinuxMediaActivity is pointed at three sources built under one scratch directory, and
// active() is polled until each source has put its process in the answer. Two sources are then
// withdrawn and only the playback entry may remain. The polling is needed because the changes
// happen in other processes. The second test compares this process's thread count around
// makeLinuxPlatform() and media() to show when the media part starts.
size_t threadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// Demands exactly one match, so a pair reported twice fails just like a missing one. The same pid
// may still appear under another use.
bool holds(const std::vector<MediaPid>& active, int32_t pid, MediaUse use) {
  return std::count(active.begin(), active.end(), MediaPid{pid, use}) == 1;
}

TEST(LinuxMediaActivity, StreamsInhibitorsAndCamerasAreOneAnswer) {
  testenv::ScratchDir dir;
  testenv::PipewireSession session(dir.path());
  if (!session.available()) GTEST_SKIP() << "pipewire, wireplumber or dbus-daemon missing";
  ASSERT_TRUE(session.start());
  std::filesystem::create_directories(dir.path() / "logind");
  testenv::PrivateBus systemBus(dir.path() / "logind");
  testenv::FakeLogind logind(systemBus.address());
  ASSERT_TRUE(logind.ready());
  const auto dev = dir.path() / "dev";
  std::filesystem::create_directories(dev);
  // Making a device node needs privilege; without it a plain file of the same name takes its
  // place.
  if (::mknod((dev / "video0").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    testenv::writeText(dev / "video0", "");
  }

  LinuxMediaConfig config = sessionMediaConfig("/proc");
  config.pipewire.remote = session.socket();
  config.systemBus = systemBus.address();
  config.inhibitorPoll = 20ms;
  config.camera.devDir = dev.string();
  config.camera.settle = 10ms;
  LinuxMediaActivity media(config);
  EXPECT_FALSE(media.notice().has_value());

  testenv::writeSilentWav(dir.path() / "call.wav", 120);
  BackgroundApp player(session, "pw-play " + (dir.path() / "call.wav").string());
  // Descriptor 3 survives the exec, so the node stays open in the sleeping process until
  // endPlayer().
  BackgroundApp camera(session, "(exec 3<" + (dev / "video0").string() + "; exec sleep 1000)");
  // Names the player's own pid, so one process has to appear under two uses at once.
  logind.setInhibitors({{"idle", "player", "video", "block", ::getuid(),
                         static_cast<uint32_t>(player.player)}});
  EXPECT_TRUE(waitFor([&] {
    const auto active = media.active();
    return holds(active, player.player, MediaUse::kPlayback) &&
           holds(active, player.player, MediaUse::kIdleInhibitor) &&
           holds(active, camera.player, MediaUse::kCamera);
  }));
  camera.endPlayer();
  logind.setInhibitors({});
  EXPECT_TRUE(waitFor([&] {
    const auto active = media.active();
    // Compares the whole list: playback must survive while both other entries go.
    return active == std::vector<MediaPid>{{player.player, MediaUse::kPlayback}};
  }));
}

TEST(LinuxMediaActivity, ThePlatformMakesItOnFirstUse) {
  const size_t before = threadCount();
  auto platform = makeLinuxPlatform();
  EXPECT_EQ(threadCount(), before);
  MediaActivity& media = platform->media();
  EXPECT_GT(threadCount(), before);
  EXPECT_EQ(&platform->media(), &media);
}

}  // namespace
}  // namespace ww::lnx
