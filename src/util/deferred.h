// A value that may be missing, looked for at the first question rather than
// when it is set up: a command that never asks pays nothing for it. It reads
// like a std::optional; any thread may ask, and the search runs once.
// Copies share the value and its search.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ww {

template <class T>
class Deferred {
 public:
  // Missing.
  Deferred() = default;
  // Looked for by `find`, once, at the first question.
  explicit Deferred(std::function<std::optional<T>()> find)
      : state_(std::make_shared<State>(std::move(find))) {}

  // Known at once.
  Deferred& operator=(T value) {
    state_ = std::make_shared<State>(nullptr);
    state_->value = std::move(value);
    return *this;
  }
  void reset() { state_.reset(); }

  bool has_value() const { return get().has_value(); }
  explicit operator bool() const { return has_value(); }
  // Only when has_value().
  const T& operator*() const { return *get(); }
  const T* operator->() const { return &*get(); }

 private:
  struct State {
    explicit State(std::function<std::optional<T>()> f) : find(std::move(f)) {}
    std::once_flag once;
    std::function<std::optional<T>()> find;
    std::optional<T> value;
  };

  const std::optional<T>& get() const {
    static const std::optional<T> kMissing;
    if (!state_) return kMissing;
    State& s = *state_;
    std::call_once(s.once, [&s] {
      if (s.find) s.value = std::exchange(s.find, nullptr)();
    });
    return s.value;
  }

  std::shared_ptr<State> state_;
};

}  // namespace ww
