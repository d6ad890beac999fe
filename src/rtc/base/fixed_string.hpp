#pragma once
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::rtc {

// A short string stored inline (mids, rids): cheap to copy and compare on the packet path.
template <std::size_t N>
class FixedString {
 public:
  FixedString() = default;
  // Longer text is refused rather than cut.
  static std::optional<FixedString> from(std::string_view s) {
    if (s.size() > N) return std::nullopt;
    FixedString f;
    std::copy(s.begin(), s.end(), f.data_.begin());
    f.size_ = static_cast<std::uint8_t>(s.size());
    return f;
  }
  // For literals and values already checked.
  FixedString(const char* s)
      : FixedString(*from(std::string_view(s).substr(0, std::min(std::string_view(s).size(), N)))) {}

  std::string_view view() const { return {data_.data(), size_}; }
  std::string str() const { return std::string(view()); }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  friend bool operator==(const FixedString& a, const FixedString& b) { return a.view() == b.view(); }
  friend auto operator<=>(const FixedString& a, const FixedString& b) { return a.view() <=> b.view(); }
  friend bool operator==(const FixedString& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, N> data_{};
  std::uint8_t size_ = 0;
};

using Mid = FixedString<16>;
using Rid = FixedString<8>;

}  // namespace zorvane::rtc

template <std::size_t N>
struct fmt::formatter<zorvane::rtc::FixedString<N>> : fmt::formatter<std::string_view> {
  auto format(const zorvane::rtc::FixedString<N>& s, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};
