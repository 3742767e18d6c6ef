// A headless PipeWire session of our own for the media tests: a private
// runtime directory and session bus, the daemon, WirePlumber (its Dummy
// Output sink) and pipewire-pulse, and real clients started in it.
//
//   ScratchDir dir;
//   PipewireSession session(dir.path());
//   if (!session.available()) GTEST_SKIP();
//   session.start();
//   pid_t app = session.spawn({"sh", "-c", "pw-play x.wav & echo $!; wait"}, &out);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux_test_support.h"
#include "private_bus.h"

namespace ww::testenv {

class PipewireSession {
 public:
  explicit PipewireSession(const std::filesystem::path& dir)
      : runtime_(dir / "run"), busDir_(dir / "bus") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::create_directories(busDir_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    bus_ = std::make_unique<PrivateBus>(busDir_);
  }
  PipewireSession(const PipewireSession&) = delete;
  PipewireSession& operator=(const PipewireSession&) = delete;
  ~PipewireSession() { stop(); }

  bool available() const {
    return !bus_->address().empty() && findProgram("pipewire") && findProgram("wireplumber") &&
           findProgram("pipewire-pulse");
  }
  std::string socket() const { return (runtime_ / "pipewire-0").string(); }

  // Starts the daemon and waits until it listens, then its session manager
  // and the PulseAudio server; false when the daemon did not come up.
  bool start() {
    daemon_ = spawn({"pipewire"});
    if (!waitFor([&] { return std::filesystem::exists(socket()); },
                 std::chrono::milliseconds(10000))) {
      return false;
    }
    manager_ = spawn({"wireplumber"});
    pulse_ = spawn({"pipewire-pulse"});
    return waitFor([&] { return std::filesystem::exists(runtime_ / "pulse" / "native"); },
                   std::chrono::milliseconds(10000));
  }
  // Ends the daemon and its companions the hard way (the session manager
  // and the PulseAudio server would leave with it anyway).
  void stop() {
    for (pid_t* pid : {&pulse_, &manager_, &daemon_}) {
      reap(*pid, SIGKILL);
      *pid = -1;
    }
    std::error_code ec;
    std::filesystem::remove(socket(), ec);
  }
  pid_t daemon() const { return daemon_; }

  // Runs argv in the session, its output to `out` when given (else nowhere).
  pid_t spawn(const std::vector<std::string>& argv, int* out = nullptr) const {
    int fds[2] = {-1, -1};
    if (out != nullptr && ::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      ::setenv("XDG_STATE_HOME", (runtime_ / "state").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (runtime_ / "config").c_str(), 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
      ::unsetenv("PIPEWIRE_REMOTE");
      ::unsetenv("PULSE_SERVER");
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(out != nullptr ? fds[1] : devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      if (out != nullptr) {
        ::close(fds[0]);
        ::close(fds[1]);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (out != nullptr) {
      ::close(fds[1]);
      *out = fds[0];
    }
    return pid;
  }

 private:
  std::filesystem::path runtime_;
  std::filesystem::path busDir_;
  std::unique_ptr<PrivateBus> bus_;
  pid_t daemon_ = -1;
  pid_t manager_ = -1;
  pid_t pulse_ = -1;
};

// A test "application": a shell that starts `command` in the background
// and waits for it; the player is its child, whose pid it tells us.
struct BackgroundApp {
  pid_t shell = -1;
  int32_t player = -1;

  BackgroundApp(const PipewireSession& session, const std::string& command) {
    int out = -1;
    shell = session.spawn({"sh", "-c", command + " & echo $!; wait"}, &out);
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    player = line.empty() ? -1 : std::atoi(line.c_str());
  }
  BackgroundApp(const BackgroundApp&) = delete;
  BackgroundApp& operator=(const BackgroundApp&) = delete;
  ~BackgroundApp() {
    endPlayer();
    reap(shell, SIGKILL);
  }
  // The player is the shell's child: the shell reaps it.
  void endPlayer() {
    if (player > 0) ::kill(player, SIGKILL);
    player = -1;
  }
};

// A wav file of `seconds` of silence (16-bit stereo at 48 kHz).
inline void writeSilentWav(const std::filesystem::path& path, uint32_t seconds) {
  const uint32_t rate = 48000, channels = 2, bytesPerSample = 2;
  const uint32_t dataSize = seconds * rate * channels * bytesPerSample;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + dataSize);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * bytesPerSample);
  u16(channels * bytesPerSample);
  u16(16);
  f.write("data", 4);
  u32(dataSize);
  const std::string zeros(dataSize, '\0');
  f.write(zeros.data(), zeros.size());
}

}  // namespace ww::testenv
