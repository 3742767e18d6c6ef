#include "platform/linux/base/notice_once.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace ww::lnx {

void noticeOnce(const std::string& line) {
  static std::mutex mu;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mu);
    if (!said.insert(line).second) return;
  }
  std::fprintf(stderr, "wattwarden: %s\n", line.c_str());
}

}  // namespace ww::lnx
