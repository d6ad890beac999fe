#include "protocol/ascii.hpp"

namespace zorvane::protocol {

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max, LeadingPlus plus) {
  if (plus == LeadingPlus::Allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

}  // namespace zorvane::protocol
