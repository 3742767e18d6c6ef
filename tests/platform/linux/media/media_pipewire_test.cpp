// The PipeWire stream watcher against a real headless daemon and real
// clients, native and through pipewire-pulse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "linux_test_support.h"
#include "pipewire_session.h"
#include "platform/linux/media/pipewire_streams.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::BackgroundApp;
using testenv::PipewireSession;
using testenv::ScratchDir;
using testenv::waitFor;

// Each test gets its own daemon from the fixture, builds a PipewireStreams on that daemon's socket
// through configFor, and starts real players as background processes. What the watcher knows is
// read through active() for streams and notice() for the state of the connection. Both follow the
// daemon with a delay, so changes are mostly awaited with waitFor. Some tests stop and restart the
// session under a living watcher.
bool holds(const std::vector<MediaPid>& active, int32_t pid, MediaUse use) {
  return std::find(active.begin(), active.end(), MediaPid{pid, use}) != active.end();
}

// Ignores the use, for checks that a pid is absent altogether.
bool anyOf(const std::vector<MediaPid>& active, int32_t pid) {
  return std::any_of(active.begin(), active.end(), [&](const MediaPid& m) { return m.pid == pid; });
}

// The short retry lets a watcher find a restarted daemon soon enough for the waits in these tests.
PipewireStreamsConfig configFor(const PipewireSession& session) {
  PipewireStreamsConfig config;
  config.remote = session.socket();
  config.uid = ::getuid();
  config.retry = 100ms;
  return config;
}

class LinuxMediaPipewire : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure here also keeps the test body from running.
    if (!session_.available()) GTEST_SKIP() << "pipewire, wireplumber or dbus-daemon missing";
    ASSERT_TRUE(session_.start());
    testenv::writeSilentWav(dir_.path() / "silence.wav", 120);
  }
  std::string wav() const { return (dir_.path() / "silence.wav").string(); }

  // Must stay declared before session_, whose initializer reads its path; destruction runs in
  // reverse, so the session goes before its directory.
  ScratchDir dir_;
  PipewireSession session_{dir_.path()};
};

struct StreamCase {
  const char* name;
  const char* command;  // %s is the wav file
  MediaUse use;
};

TEST_F(LinuxMediaPipewire, ARunningStreamIsSeenWithThePlayersPidUntilItEnds) {
  const StreamCase cases[] = {
      {"native playback", "exec pw-play %s", MediaUse::kPlayback},
      {"PulseAudio playback", "exec paplay --raw /dev/zero", MediaUse::kPlayback},
      {"native capture", "exec pw-record %s.rec.wav", MediaUse::kCapture},
  };
  PipewireStreams streams(configFor(session_));
  ASSERT_FALSE(streams.notice().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = c.command;
    // The paplay command has no %s and stays as it is. In the capture command the result ends in
    // "silence.wav.rec.wav", so the recording never overwrites the input.
    if (const auto at = command.find("%s"); at != std::string::npos) command.replace(at, 2, wav());
    // The shell's "exec" makes the player the background child itself.
    BackgroundApp app(session_, "(" + command + ")");
    ASSERT_GT(app.player, 0);
    EXPECT_TRUE(waitFor([&] { return holds(streams.active(), app.player, c.use); }));
    // The stream must be credited to the player, not to the shell that launched it.
    EXPECT_FALSE(anyOf(streams.active(), app.shell));
    // Copied first, so the check below doesn't depend on what endPlayer() leaves in app.
    const int32_t player = app.player;
    app.endPlayer();
    EXPECT_TRUE(waitFor([&] { return !anyOf(streams.active(), player); }));
  }
}

TEST_F(LinuxMediaPipewire, TheDaemonGoingAwayStallsNothingAndItsReturnIsSeen) {
  PipewireStreams streams(configFor(session_));
  {
    BackgroundApp app(session_, "pw-play " + wav());
    ASSERT_TRUE(waitFor([&] { return holds(streams.active(), app.player, MediaUse::kPlayback); }));
    // Stopped while the player is still in scope, so the watcher loses the daemon with a stream on
    // record.
    session_.stop();
    // Asked while the daemon is gone: what was last known, at once.
    for (int i = 0; i < 20; ++i) {
      const auto before = std::chrono::steady_clock::now();
      (void)streams.active();
      EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    }
    EXPECT_TRUE(waitFor([&] { return streams.notice().has_value(); }));
    EXPECT_EQ(streams.notice(), std::string(kPipewireGoneNotice));
    EXPECT_TRUE(waitFor([&] { return streams.active().empty(); }));
  }
  ASSERT_TRUE(session_.start());
  EXPECT_TRUE(waitFor([&] { return !streams.notice().has_value(); }));
  // The cleared notice shows only the reconnection; a new player shows that streams are tracked
  // again.
  BackgroundApp again(session_, "pw-play " + wav());
  EXPECT_TRUE(waitFor([&] { return holds(streams.active(), again.player, MediaUse::kPlayback); }));
}

TEST_F(LinuxMediaPipewire, ASessionWithoutPipewireSaysSoAndIsFoundWhenItStarts) {
  session_.stop();
  PipewireStreams streams(configFor(session_));
  // Asked without waiting: the notice must already be set when the constructor returns.
  EXPECT_EQ(streams.notice(), std::string(kNoPipewireNotice));
  EXPECT_TRUE(streams.active().empty());
  ASSERT_TRUE(session_.start());
  EXPECT_TRUE(waitFor([&] { return !streams.notice().has_value(); }));
}

TEST_F(LinuxMediaPipewire, AnotherUsersStreamDoesNotCount) {
  PipewireStreamsConfig config = configFor(session_);
  // Shifting the expected uid makes our own player count as a stranger's, with no second account
  // needed.
  config.uid = ::getuid() + 1;
  PipewireStreams streams(config);
  // Serves as the control: once it sees the player, the stream is known to exist, so the other
  // watcher's empty answer means something.
  PipewireStreams own(configFor(session_));
  BackgroundApp app(session_, "pw-play " + wav());
  ASSERT_TRUE(waitFor([&] { return holds(own.active(), app.player, MediaUse::kPlayback); }));
  EXPECT_TRUE(streams.active().empty());
}

}  // namespace
}  // namespace ww::lnx
