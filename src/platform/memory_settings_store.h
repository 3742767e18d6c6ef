// A settings store that lives in memory only: the fallback where no
// persistent store can be opened.
#pragma once

#include "platform/settings_store.h"

namespace ww {

class MemorySettingsStore : public SettingsStore {
 public:
  std::optional<Value> object(std::string_view key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool set(std::string_view key, const Value& value) override {
    values_.insert_or_assign(std::string(key), value);
    return true;
  }

 private:
  Value::Dict values_;
};

}  // namespace ww
