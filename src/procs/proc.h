// One process of the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ww {

struct Proc {
  int32_t pid = 0;
  int32_t ppid = 0;
  std::string name;  // the kernel's short name, at most 15 bytes

  bool operator==(const Proc&) const = default;
};

using ProcessTable = std::vector<Proc>;

}  // namespace ww
