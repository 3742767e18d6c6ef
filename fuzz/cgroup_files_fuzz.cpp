// The cpu controller's and the cgroup's own files: cpu.max, a signed
// integer file (cpu.cfs_quota_us, cpu.idle), cgroup.procs and
// cgroup.controllers. Every value read prints back to a text that reads the
// same.
//
// Input: the file's text, read as each of them.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/band/cgroup_limits.h"
#include "platform/linux/band/cgroup_parse.h"
#include "platform/linux/base/proc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);

  if (const auto max = parseCpuMax(text)) {
    WW_FUZZ_CHECK(max->periodUsec > 0);
    const std::string written =
        (max->quotaUsec ? std::to_string(*max->quotaUsec) : "max") + " " + std::to_string(max->periodUsec) + "\n";
    const auto again = parseCpuMax(written);
    WW_FUZZ_CHECK(again && again->quotaUsec == max->quotaUsec && again->periodUsec == max->periodUsec);
  }

  if (const auto value = parseCgroupInteger(text)) {
    WW_FUZZ_CHECK(parseCgroupInteger(std::to_string(*value) + "\n") == value);
    WW_FUZZ_CHECK(parseCgroupInteger(std::to_string(*value)) == value);
  }

  if (const auto pids = parseCgroupProcs(text)) {
    std::string written;
    for (const int32_t pid : *pids) {
      WW_FUZZ_CHECK(pid >= 1);
      const std::string name = std::to_string(pid);
      WW_FUZZ_CHECK(parsePidName(name) == pid);
      written += name + "\n";
    }
    WW_FUZZ_CHECK(parseCgroupProcs(written) == pids);
    // Each line is a pid's canonical name.
    size_t lines = 0;
    for (const std::string_view line : ww::fuzz::lines(text)) {
      WW_FUZZ_CHECK(lines < pids->size() && std::to_string((*pids)[lines]) == line);
      ++lines;
    }
    WW_FUZZ_CHECK(lines == pids->size());
  }

  // A limit is shown on one line, and the line shown is a limit again with
  // the same value (but for cpu.max, whose text of no limit has a shape).
  for (const char* file : {"memory.max", "pids.max", "io.max", "cpu.max", "cpuset.cpus"}) {
    const auto limit = v2LimitOf(file, text);
    if (!limit) continue;
    WW_FUZZ_CHECK(limit->file == file);
    WW_FUZZ_CHECK(limit->value.find('\n') == std::string::npos);
    if (std::string_view(file) == "cpu.max") continue;
    const auto again = v2LimitOf(file, limit->value + "\n");
    WW_FUZZ_CHECK(again && again->value == limit->value);
  }
  if (const auto quota = v1CpuLimitOf(text)) WW_FUZZ_CHECK(parseCgroupInteger(text) != -1);

  // A controller named in the list is found; one added to it too.
  for (const std::string_view word : ww::fuzz::split(text, ' ')) {
    if (word.empty() || word.find_first_of(" \t\n") != std::string_view::npos) continue;
    WW_FUZZ_CHECK(listsController(text, word));
  }
  WW_FUZZ_CHECK(listsController(std::string(text) + " cpu\n", "cpu"));
  WW_FUZZ_CHECK(!listsController(text, ""));
  return 0;
}
