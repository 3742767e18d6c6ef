// The Linux platform builds each part at its first use: a reading of the
// power supplies opens nothing else, and parts first reached from several
// threads at once are built once.
#include "platform/linux/linux_platform.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// An empty /sys: no supplies, no energy counters, no backlight.
class LinuxPlatformParts : public testing::Test {
 protected:
  void SetUp() override {
    sys_ = fs::temp_directory_path() / ("ww-parts-" + std::to_string(::getpid()));
    fs::create_directories(sys_ / "class" / "power_supply");
  }
  void TearDown() override { fs::remove_all(sys_); }
  fs::path sys_;
};

TEST_F(LinuxPlatformParts, ReadingThePowerSuppliesOpensNothingElse) {
  const size_t before = openDescriptors();
  auto platform = makeLinuxPlatform({"/proc", sys_.string()});
  EXPECT_FALSE(platform->power().read().battery.has_value());
  EXPECT_EQ(openDescriptors(), before);  // no /proc, no /proc/stat held open

  platform->processes();  // the process source holds /proc open from here
  EXPECT_GT(openDescriptors(), before);
}

TEST_F(LinuxPlatformParts, PartsFirstReachedFromSeveralThreadsAreBuiltOnce) {
  auto platform = makeLinuxPlatform({"/proc", sys_.string()});
  constexpr int kThreads = 8;
  std::vector<ProcessSource*> sources(kThreads);
  std::vector<Workspace*> workspaces(kThreads);
  std::vector<EnergyMeterKind> meters(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Half ask for the meter before the process source, half after.
      if (i % 2 == 0) meters[i] = platform->energyMeter().kind;
      sources[i] = &platform->processes();
      workspaces[i] = &platform->workspace();
      if (i % 2 == 1) meters[i] = platform->energyMeter().kind;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(sources[i], sources[0]);
    EXPECT_EQ(workspaces[i], workspaces[0]);
    EXPECT_EQ(meters[i], meters[0]);
  }
  // No counters or sensor under this /sys: the estimate from CPU time.
  EXPECT_EQ(meters[0], EnergyMeterKind::kCpuTimeModel);
}

}  // namespace
}  // namespace ww::lnx
