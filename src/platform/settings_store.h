// A persistent key-value store of typed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace ww {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored value, or nothing when the key is missing.
  virtual std::optional<Value> object(std::string_view key) const = 0;
  // Stores the value; false when it could not be made to persist.
  virtual bool set(std::string_view key, const Value& value) = 0;
  // Why `set` cannot persist anything now, as far as the store can tell
  // without trying (a directory of another user, or one that cannot be
  // written); nothing when it can, or when the store cannot tell.
  virtual std::optional<std::string> writeProblem() const { return std::nullopt; }

  // A Boolean key: true only for a stored true (or a non-zero number).
  bool boolean(std::string_view key) const {
    auto v = object(key);
    if (!v) return false;
    if (auto b = v->asBool()) return *b;
    if (auto d = v->asDouble()) return *d != 0.0;
    return false;
  }
};

}  // namespace ww
