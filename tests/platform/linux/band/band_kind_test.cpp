// What the Linux process source says its band is, from a recorded /sys:
// the status line's "E-cores" only where the band confines threads to them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/governor_text.h"
#include "linux_test_support.h"
#include "platform/linux/procs/linux_process_source.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::ScratchDir;
using testenv::writeText;

TEST(LinuxBandKind, EfficiencyCoresOnlyOnAHybridCpu) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> files;
    BandKind kind;
  };
  const std::string pmu = "bus/event_source/devices/";
  const Case cases[] = {
      {"Intel hybrid",
       {{pmu + "cpu_core/cpus", "0-7\n"}, {pmu + "cpu_atom/cpus", "8-15\n"}},
       BandKind::kEfficiencyCores},
      {"one kind of core",
       {{"devices/system/cpu/cpu0/cpu_capacity", "1024\n"},
        {"devices/system/cpu/cpu1/cpu_capacity", "1024\n"}},
       BandKind::kPriority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir sys, journal;
    for (const auto& [path, text] : c.files) {
      fs::create_directories((sys.path() / path).parent_path());
      writeText(sys.path() / path, text);
    }
    // No budget may be set here, so the band is priority alone besides the cores.
    BudgetEnvironment env;
    env.useSystemd = false;
    env.useCgroupfs = false;
    env.journalDir = journal.path().string();
    LinuxProcessSource source("/proc", sys.path().string(), env);
    const BandMechanism mechanism = source.bandMechanism();
    EXPECT_FALSE(mechanism.capsCpu);
    EXPECT_EQ(bandKindOf(mechanism), c.kind);
  }
}

}  // namespace
}  // namespace ww::lnx
