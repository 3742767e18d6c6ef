// Parsers of the text the kernel writes under /proc. They read views of the
// caller's buffer, allocate nothing and accept any bytes without crashing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ww::lnx {

// The task is a kernel thread (PF_KTHREAD in the ninth field of stat).
inline constexpr uint32_t kKernelThreadFlag = 0x00200000;

// The leading fields of /proc/PID/stat that the process table needs.
struct StatFields {
  int32_t pid = 0;
  std::string_view comm;  // raw bytes between the first '(' and the last ')'
  char state = '?';
  int32_t ppid = 0;
  uint32_t flags = 0;  // the task's PF_* flags
};

// The name may hold any byte but NUL, ')' and newlines included, so it ends at
// the last ')' of the text. Every field up to `flags` must be present and
// followed by a separator: a text cut inside a number is refused.
std::optional<StatFields> parseStat(std::string_view text);

// The effective uid: the second number of the "Uid:" line of /proc/PID/status.
std::optional<uint32_t> parseStatusEffectiveUid(std::string_view text);

// Plain decimal digits (no sign, no blanks) that fit 64 bits.
std::optional<uint64_t> parseDecimal(std::string_view digits);

// A /proc entry name that is a process id: the canonical decimal form of a
// number from 1 to INT32_MAX (no leading zero), so that it prints back to the
// same name.
std::optional<int32_t> parsePidName(std::string_view name);

// The CPU times of one /proc/PID/stat, in clock ticks.
struct ProcTimes {
  int32_t pid = 0;
  uint64_t cpuTicks = 0;   // utime + stime
  uint64_t startTime = 0;  // ticks after boot
};
std::optional<ProcTimes> parseProcTimes(std::string_view text);

// Everything the process table and per-process energy take from one
// /proc/PID/stat, in one pass: the leading fields, accepted as parseStat
// accepts them, and the CPU times where the text runs on, whole, to the
// start time (nothing when a field up to it is missing or malformed).
struct StatRecord {
  StatFields fields;
  std::optional<ProcTimes> times;
};
std::optional<StatRecord> parseStatRecord(std::string_view text);

// The busy ticks of the whole system from the first line of /proc/stat:
// user + nice + system + irq + softirq + steal (guest time is already in
// user and nice).
std::optional<uint64_t> parseBusyTicks(std::string_view text);

}  // namespace ww::lnx
