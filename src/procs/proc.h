// One process of the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ww {

// A process as the governor keeps it from one tick to the next: its pid and,
// where the platform gives one, when it started. A pid that now names
// another process has another start time, so two ProcIds with one pid and
// different start times are different processes. Without a start time the
// pid alone names it.
struct ProcId {
  int32_t pid = 0;
  std::optional<uint64_t> startTicks = std::nullopt;

  bool operator==(const ProcId&) const = default;
};

struct Proc {
  int32_t pid = 0;
  int32_t ppid = 0;
  std::string name;  // the kernel's short name, at most 15 bytes
  // When it started, in the kernel's clock ticks (ShortInfo::startTicks);
  // nothing where the platform does not say. Part of what makes two
  // listings' entries the same process.
  std::optional<uint64_t> startTicks = std::nullopt;

  ProcId id() const { return {pid, startTicks}; }

  bool operator==(const Proc&) const = default;
};

using ProcessTable = std::vector<Proc>;

}  // namespace ww
