#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvane::protocol {

// The server's identifier of one member's session in a room; a stream is named by its transmitter's.
using SessionId = std::uint64_t;

inline constexpr std::size_t kRoomIdMaxLen = 64;

// The failure of the room identifier check; it carries nothing but its text.
struct RoomIdError {
  friend bool operator==(const RoomIdError&, const RoomIdError&) = default;
};

// A room identifier that passed `is_valid_room_id`, kept exactly as received.
class RoomId {
 public:
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const RoomId&, const RoomId&) = default;

 private:
  explicit RoomId(std::string text) : text_(std::move(text)) {}
  friend std::expected<RoomId, RoomIdError> is_valid_room_id(std::string text);

  std::string text_;
};

// The text itself as a RoomId when it is 1..=64 bytes of [A-Za-z0-9_-]; nothing is trimmed.
std::expected<RoomId, RoomIdError> is_valid_room_id(std::string text);

// True for 8..=64 bytes of [A-Za-z0-9-].
bool is_valid_device_id(std::string_view text);

// True when the text, trimmed of Unicode white space, is 1..=32 characters with no control character.
bool is_valid_display_name(std::string_view text);

// The text without Unicode white space at either end; invalid UTF-8 is left untouched.
std::string_view trim_unicode_whitespace(std::string_view text);

// The fields of a dotted token, as views into the token's text.
struct DottedTokenFields {
  std::string_view version;
  std::string_view id;
  std::string_view name;
  std::string_view field3;
  std::string_view field4;
  std::string_view last;
  std::optional<std::string_view> extra;  // only in version 3
};

// What the program reads out of a dotted token.
struct TokenClaims {
  std::uint64_t id = 0;
  std::string name;
  friend bool operator==(const TokenClaims&, const TokenClaims&) = default;
};

// The fields of a "v2" token of 6 fields or a "v3" token of 7; nothing for any other shape.
std::optional<DottedTokenFields> split_dotted_token(std::string_view text);

// The trimmed display name held in unpadded URL-safe Base64, when it decodes to a valid display name.
std::optional<std::string> decode_token_name(std::string_view field);

// The numeric identifier and display name of a well-formed token.
std::optional<TokenClaims> parse_dotted_token(std::string_view text);

// True when the text begins with exactly "s1.".
bool has_s1_prefix(std::string_view text);

}  // namespace zorvane::protocol

template <>
struct fmt::formatter<zorvane::protocol::RoomIdError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::protocol::RoomIdError&, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "room_id must be 1..={} chars of [A-Za-z0-9_-]", zorvane::protocol::kRoomIdMaxLen);
  }
};

// A room identifier holds only [A-Za-z0-9_-], so its quoted form needs no escaping.
template <>
struct fmt::formatter<zorvane::protocol::RoomId> : fmt::formatter<std::string_view> {
  auto format(const zorvane::protocol::RoomId& id, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "RoomId(\"{}\")", id.text());
  }
};
