#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// The program's one reader of decimal numbers and its one ASCII case folding.
namespace zorvane::protocol {

// Whether a decimal number may start with one "+".
enum class LeadingPlus : bool { Refused, Allowed };

// An unsigned decimal number of at most `max`: the digits 0 to 9 only, after one "+" when `plus` allows it.
// Nothing for an empty text, a lone "+", any other character or a value above `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text,
                                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max(),
                                           LeadingPlus plus = LeadingPlus::Refused);

// The letter in lower case when it is an ASCII capital, otherwise the byte itself.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with its ASCII capitals in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace zorvane::protocol
