#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace zorvane::protocol::utf8 {

// One decoded character and the number of bytes it took.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The character that starts `text`, when `text` starts with a well-formed UTF-8 sequence (no overlong forms,
// no surrogates, nothing above U+10FFFF).
std::optional<Decoded> decode_first(std::string_view text);

// The character that ends `text`, under the same rules.
std::optional<Decoded> decode_last(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

}  // namespace zorvane::protocol::utf8
