// Open cameras, seen through inotify and the openers' descriptors. No
// /dev/video* can exist in this VM (no v4l2 modules): the tests create a
// device-like node (a character device with /dev/null's numbers as root, else
// a plain file) named video0 in a scratch device directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "linux_test_support.h"
#include "platform/linux/media/camera_watch.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::ScratchDir;
using testenv::waitFor;

void makeNode(const std::filesystem::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    testenv::writeText(path, "");
  }
  ::chmod(path.c_str(), 0666);
}

// A child process that opens and closes a file when told, as a video call
// application would its camera.
class Opener {
 public:
  explicit Opener(bool asNobody = false) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      if (asNobody && !testenv::dropRootToNobody()) ::_exit(2);
      char command;
      int fd = -1;
      std::string path;
      while (::read(toChild[0], &command, 1) == 1) {
        if (command == 'o') {
          char c;
          path.clear();
          while (::read(toChild[0], &c, 1) == 1 && c != '\n') path += c;
          fd = ::open(path.c_str(), O_RDONLY);
        } else if (command == 'c') {
          ::close(fd);
          fd = -1;
        }
        const char ok = fd >= 0 ? 'y' : 'n';
        (void)!::write(fromChild[1], &ok, 1);
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    to_ = toChild[1];
    from_ = fromChild[0];
  }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  ~Opener() {
    ::close(to_);
    ::close(from_);
    testenv::reap(pid_, SIGKILL);
  }
  int32_t pid() const { return pid_; }
  // Whether the child holds the file afterwards.
  bool open(const std::filesystem::path& path) {
    std::string command(1, 'o');
    command.append(path.string()).push_back('\n');
    return say(command);
  }
  bool close() { return say("c"); }

 private:
  bool say(const std::string& what) {
    char answer = 'n';
    return ::write(to_, what.data(), what.size()) == static_cast<ssize_t>(what.size()) &&
           ::read(from_, &answer, 1) == 1 && answer == 'y';
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

bool has(const std::vector<int32_t>& pids, int32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

class LinuxMediaCamera : public ::testing::Test {
 protected:
  LinuxMediaCamera() {
    std::filesystem::create_directories(dev());
    config_.devDir = dev().string();
    config_.uid = ::getuid();
    config_.settle = 10ms;
  }
  std::filesystem::path dev() const { return dir_.path() / "dev"; }

  ScratchDir dir_;
  CameraWatchConfig config_;
};

TEST_F(LinuxMediaCamera, AnOpenIsSeenAndSoIsTheClose) {
  makeNode(dev() / "video0");
  CameraWatch watch(config_);
  ASSERT_TRUE(watch.watching());
  Opener app;
  EXPECT_TRUE(watch.pids().empty());
  ASSERT_TRUE(app.open(dev() / "video0"));
  EXPECT_TRUE(waitFor([&] { return has(watch.pids(), app.pid()); }));
  EXPECT_FALSE(app.close());  // holds nothing any more
  EXPECT_TRUE(waitFor([&] { return watch.pids().empty(); }));
}

TEST_F(LinuxMediaCamera, ANodeThatAppearsLaterIsWatched) {
  CameraWatch watch(config_);
  makeNode(dev() / "video2");
  makeNode(dev() / "not-a-camera");
  Opener app;
  Opener other;
  // The directory's event reaches the watch after the node exists; open
  // until the watch has the node (the first open may come before its watch).
  ASSERT_TRUE(other.open(dev() / "not-a-camera"));
  EXPECT_TRUE(waitFor([&] {
    app.close();
    return app.open(dev() / "video2") && has(watch.pids(), app.pid());
  }));
  EXPECT_FALSE(has(watch.pids(), other.pid()));
}

TEST_F(LinuxMediaCamera, ACameraOpenAtTheStartIsSeen) {
  makeNode(dev() / "video0");
  Opener app;
  ASSERT_TRUE(app.open(dev() / "video0"));
  CameraWatch watch(config_);
  EXPECT_TRUE(has(watch.pids(), app.pid()));
}

TEST_F(LinuxMediaCamera, AnotherUsersOpenDoesNotCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs another user's process (root)";
  makeNode(dev() / "video0");
  CameraWatch watch(config_);
  Opener stranger(true);
  Opener own;
  ASSERT_TRUE(stranger.open(dev() / "video0"));
  ASSERT_TRUE(own.open(dev() / "video0"));
  EXPECT_TRUE(waitFor([&] { return has(watch.pids(), own.pid()); }));
  EXPECT_FALSE(has(watch.pids(), stranger.pid()));
}

TEST(LinuxMediaCameraNames, VideoNodesAreTold) {
  const std::pair<const char*, bool> cases[] = {
      {"video0", true}, {"video12", true}, {"video", false}, {"videox", false},
      {"vbi0", false},  {"media0", false}, {"video0p", false},
  };
  for (const auto& [name, video] : cases) EXPECT_EQ(isVideoNodeName(name), video) << name;
}

}  // namespace
}  // namespace ww::lnx
