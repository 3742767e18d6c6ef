// The window system's view of running applications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww {

enum ActivationPolicy : int { kRegular = 0, kAccessory = 1, kBackgroundOnly = 2 };

struct RunningApp {
  int32_t pid = 0;                         // below 1: the application has none
  std::optional<std::string> name;         // display name
  int policy = kRegular;                   // ActivationPolicy
  std::optional<std::string> appDir;       // where it is installed: absolute, no trailing slash
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApp> frontmost() = 0;
  // Every application the window system knows, in its own order.
  virtual std::vector<RunningApp> running() = 0;
  // Whether an executable is an application's own executable rather than a
  // command-line tool, given the running applications.
  virtual bool isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) = 0;
  // Why the window system cannot tell the front application, while it
  // cannot for a reason the user can mend (a desktop extension that is not
  // enabled); nothing otherwise.
  virtual std::optional<std::string> notice() { return std::nullopt; }
  // Whether the desktop session it reads from has ended for good: its
  // compositor went away. The application then restores and ends.
  virtual bool sessionEnded() { return false; }
};

}  // namespace ww
