// A sysfs CPU list ("0-3,8,10-11\n", the efficiency cores of a hybrid CPU):
// the CPUs read are sorted, distinct and within the CPU set's range, and
// written back as a list they read the same.
//
// Input: the file's text.
#include <sched.h>

#include <string>

#include "fuzz_support.h"
#include "platform/linux/band/background_band.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto cpus = parseCpuList(text);
  if (!cpus) return 0;

  std::string written;
  for (size_t i = 0; i < cpus->size(); ++i) {
    const int cpu = (*cpus)[i];
    WW_FUZZ_CHECK(cpu >= 0 && cpu < CPU_SETSIZE);
    if (i > 0) WW_FUZZ_CHECK((*cpus)[i - 1] < cpu);
    if (i > 0) written += ',';
    written += std::to_string(cpu);
  }
  WW_FUZZ_CHECK(parseCpuList(written + "\n") == cpus);
  // A range of the same CPUs is the same list.
  if (!cpus->empty() && cpus->back() - cpus->front() + 1 == static_cast<int>(cpus->size())) {
    WW_FUZZ_CHECK(parseCpuList(std::to_string(cpus->front()) + "-" + std::to_string(cpus->back())) == cpus);
  }
  return 0;
}
