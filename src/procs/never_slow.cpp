#include "procs/never_slow.h"

#include <algorithm>

#include "util/utf8.h"

namespace ww {

std::optional<std::string> neverSlowNameError(std::string_view name) {
  if (name.empty()) return "an application name cannot be empty";
  if (name.size() > kMaxNeverSlowNameBytes) {
    return "an application name has at most " + std::to_string(kMaxNeverSlowNameBytes) + " bytes";
  }
  bool ascii = true;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "an application name cannot hold control characters";
    ascii = ascii && u < 0x80;
  }
  // Only text beyond ASCII can be invalid: most names cost no copy.
  if (!ascii && sanitizeUtf8(name) != name) return "an application name must be valid UTF-8";
  return std::nullopt;
}

std::vector<std::string> neverSlowFromValue(const Value& value) {
  std::vector<std::string> names;
  const Value::Array* array = value.asArray();
  if (!array) return names;
  for (const Value& entry : *array) {
    const std::string* name = entry.asString();
    if (!name || neverSlowNameError(*name)) continue;
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> storedNeverSlow(const SettingsStore& store) {
  const std::optional<Value> v = store.object(kNeverSlowKey);
  if (!v) return {};
  return neverSlowFromValue(*v);
}

bool storeNeverSlow(SettingsStore& store, const std::vector<std::string>& names) {
  Value::Array array;
  array.reserve(names.size());
  for (const std::string& name : names) array.emplace_back(name);
  return store.set(kNeverSlowKey, Value(std::move(array)));
}

std::vector<std::string> withRule(std::vector<std::string> names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

std::vector<std::string> withoutRule(std::vector<std::string> names, std::string_view name) {
  std::erase(names, name);
  return names;
}

}  // namespace ww
