#pragma once
// Nested drawing areas: an optional id salt, width limit and disabled state over a group of the parent's layout.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/ui/describe.hpp"

namespace zorvane::ui {

using IdSalt = std::variant<std::string, std::uint8_t, std::uint64_t>;

// Anything left out is inherited from the enclosing area.
struct ScopeDescription {
  std::optional<IdSalt> salt;
  std::optional<float> max_width;
  bool disabled = false;
};

// Runs `content` in the child area and moves the parent's cursor past what it used; the response covers that
// rectangle. The parent's id stack is as it was afterwards, so the parent's later ids never depend on the child.
Response child_scope_run(const ScopeDescription& scope, const std::function<void()>& content);

// The content's result with the response (the response alone for content without a result).
template <class F>
auto child_scope(const ScopeDescription& scope, F&& content) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    return child_scope_run(scope, content);
  } else {
    std::optional<Result> result;
    Response response = child_scope_run(scope, [&] { result.emplace(content()); });
    return std::pair<Result, Response>(std::move(*result), response);
  }
}

// A toggle switch bound to `on`, disabled while `enabled` is false.
Response enabled_toggle_scope(bool enabled, bool& on);

}  // namespace zorvane::ui
