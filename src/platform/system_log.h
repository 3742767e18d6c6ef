// The system log: one line at a time, written as plain text.
#pragma once

#include <string_view>

namespace ww {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Writes the line as it stands: a "%" in it is printed, never interpreted.
  virtual void write(std::string_view line) = 0;
};

}  // namespace ww
