// /proc/PID/stat: the one-pass record, the leading fields and the CPU times
// read from the same text must agree, and a record written back as a stat
// line reads back the same.
//
// Input: the stat text.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/base/proc_parse.h"

namespace {

using ww::lnx::ProcTimes;
using ww::lnx::StatRecord;

bool sameTimes(const ProcTimes& a, const ProcTimes& b) {
  return a.pid == b.pid && a.cpuTicks == b.cpuTicks && a.startTime == b.startTime;
}

// A stat line of the kernel's shape holding the record's fields; the CPU
// ticks go to utime and the rest of every number is 0.
std::string statLine(const StatRecord& r) {
  std::string line = std::to_string(r.fields.pid) + " (";
  line += r.fields.comm;
  line += ") ";
  line += r.fields.state;
  line += " " + std::to_string(r.fields.ppid) + " 0 0 0 -1 " + std::to_string(r.fields.flags);
  for (int field = 10; field <= 22; ++field) {
    line += ' ';
    if (field == 14) {
      line += std::to_string(r.times->cpuTicks);
    } else if (field == 22) {
      line += std::to_string(r.times->startTime);
    } else {
      line += '0';
    }
  }
  line += " 0 0\n";
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto record = parseStatRecord(text);
  const auto stat = parseStat(text);
  const auto times = parseProcTimes(text);

  WW_FUZZ_CHECK(record.has_value() == stat.has_value());
  if (times) WW_FUZZ_CHECK(times->pid >= 1);
  if (!record) return 0;

  const StatFields& f = record->fields;
  WW_FUZZ_CHECK(stat->pid == f.pid && stat->comm == f.comm && stat->state == f.state &&
                stat->ppid == f.ppid && stat->flags == f.flags);
  WW_FUZZ_CHECK(f.pid >= 0 && f.ppid >= 0);
  WW_FUZZ_CHECK(f.state != ' ' && f.state != '\n');
  // The name is a view of the text between the first '(' and the last ')'.
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  WW_FUZZ_CHECK(open != std::string_view::npos && close != std::string_view::npos);
  WW_FUZZ_CHECK(f.comm.data() == text.data() + open + 1);
  WW_FUZZ_CHECK(f.comm.size() == close - open - 1);

  if (record->times) WW_FUZZ_CHECK(record->times->pid == f.pid);
  // The times agree wherever both readers give them; the times' reader
  // takes only a pid in canonical form.
  if (times) WW_FUZZ_CHECK(record->times && sameTimes(*times, *record->times));
  if (record->times && parsePidName(text.substr(0, open - 1))) {
    WW_FUZZ_CHECK(times && sameTimes(*times, *record->times));
  }

  if (record->times) {
    const std::string line = statLine(*record);
    const auto again = parseStatRecord(line);
    WW_FUZZ_CHECK(again && again->fields.pid == f.pid && again->fields.comm == f.comm &&
                  again->fields.state == f.state && again->fields.ppid == f.ppid &&
                  again->fields.flags == f.flags);
    WW_FUZZ_CHECK(again->times && sameTimes(*again->times, *record->times));
  }
  return 0;
}
