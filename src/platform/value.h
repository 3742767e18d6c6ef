// A typed value as the operating system's services hand them out: integer,
// double, Boolean, string, dictionary or array. Readers ask for the type they
// accept and get nothing for a missing value or one of another type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ww {

class Value {
 public:
  using Dict = std::map<std::string, Value, std::less<>>;
  using Array = std::vector<Value>;

  Value() : v_(int64_t{0}) {}
  Value(int v) : v_(int64_t{v}) {}            // NOLINT(google-explicit-constructor)
  Value(int64_t v) : v_(v) {}                 // NOLINT(google-explicit-constructor)
  Value(double v) : v_(v) {}                  // NOLINT(google-explicit-constructor)
  Value(bool v) : v_(v) {}                    // NOLINT(google-explicit-constructor)
  Value(const char* v) : v_(std::string(v)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string v) : v_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Value(Dict v) : v_(std::move(v)) {}         // NOLINT(google-explicit-constructor)
  Value(Array v) : v_(std::move(v)) {}        // NOLINT(google-explicit-constructor)

  static Value dict(std::initializer_list<std::pair<const std::string, Value>> items) {
    return Value(Dict(items));
  }
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

  bool isInteger() const { return std::holds_alternative<int64_t>(v_); }
  bool isDouble() const { return std::holds_alternative<double>(v_); }
  bool isNumber() const { return isInteger() || isDouble(); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isDict() const { return std::holds_alternative<Dict>(v_); }
  bool isArray() const { return std::holds_alternative<Array>(v_); }

  // A number read as a signed 64-bit integer (a double is truncated toward
  // zero and saturated at the integer range); nothing for any other type.
  std::optional<int64_t> asInt64() const;
  // A number read as a double; nothing for any other type.
  std::optional<double> asDouble() const;
  std::optional<bool> asBool() const;
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Dict* asDict() const { return std::get_if<Dict>(&v_); }
  const Array* asArray() const { return std::get_if<Array>(&v_); }

  // The entry under key when this is a dictionary that holds it.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<int64_t, double, bool, std::string, Dict, Array> v_;
};

}  // namespace ww
