// The operating system's login-item service for this application.
#pragma once

#include <optional>
#include <string>

namespace ww {

enum class LoginItemStatus { kNotRegistered, kEnabled, kRequiresApproval, kNotFound };

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual LoginItemStatus status() = 0;
  // Each returns nothing on success, or a description of the error.
  virtual std::optional<std::string> registerApp() = 0;
  virtual std::optional<std::string> unregisterApp() = 0;
};

}  // namespace ww
