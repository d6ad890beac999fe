#include "protocol/ids.hpp"

#include <openssl/evp.h>

#include <array>
#include <limits>
#include <vector>

#include "protocol/ascii.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::protocol {
namespace {

constexpr std::size_t kDeviceIdMinLen = 8;
constexpr std::size_t kDeviceIdMaxLen = 64;
constexpr std::size_t kDisplayNameMaxChars = 32;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Value of one character of the URL- and filename-safe Base64 alphabet, or -1.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded URL-safe Base64 with canonical trailing bits; OpenSSL does the decoding once the strict checks of
// this alphabet (which OpenSSL does not make) have passed.
std::optional<std::string> decode_base64url(std::string_view field) {
  const std::size_t rest = field.size() % 4;
  if (rest == 1) return std::nullopt;
  std::string standard;
  standard.reserve(field.size() + 4);
  for (char c : field) {
    if (base64url_value(c) < 0) return std::nullopt;
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  if (rest != 0) {
    const int last = base64url_value(field.back());
    if ((rest == 2 && (last & 0x0F) != 0) || (rest == 3 && (last & 0x03) != 0)) return std::nullopt;
    standard.append(4 - rest, '=');
  }
  if (standard.empty()) return std::string{};
  std::vector<unsigned char> out(standard.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                static_cast<int>(standard.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  const std::size_t padding = rest == 0 ? 0 : 4 - rest;
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n) - padding);
}

}  // namespace

std::expected<RoomId, RoomIdError> is_valid_room_id(std::string text) {
  if (text.empty() || text.size() > kRoomIdMaxLen) return std::unexpected(RoomIdError{});
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return std::unexpected(RoomIdError{});
  }
  return RoomId(std::move(text));
}

bool is_valid_device_id(std::string_view text) {
  if (text.size() < kDeviceIdMinLen || text.size() > kDeviceIdMaxLen) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (auto d = utf8::decode_first(text)) {
    if (!is_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  while (auto d = utf8::decode_last(text)) {
    if (!is_white_space(d->code_point)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

bool is_valid_display_name(std::string_view text) {
  std::string_view rest = trim_unicode_whitespace(text);
  if (rest.empty()) return false;
  std::size_t chars = 0;
  while (!rest.empty()) {
    auto d = utf8::decode_first(rest);
    if (!d || is_control(d->code_point)) return false;
    if (++chars > kDisplayNameMaxChars) return false;
    rest.remove_prefix(d->length);
  }
  return true;
}

std::optional<DottedTokenFields> split_dotted_token(std::string_view text) {
  // Seven fields at most are of interest; an eighth means no token.
  std::array<std::string_view, 8> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (count == fields.size()) return std::nullopt;
    fields[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count == 6 && fields[0] == "v2") {
    return DottedTokenFields{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], std::nullopt};
  }
  if (count == 7 && fields[0] == "v3") {
    return DottedTokenFields{fields[0], fields[1], fields[2], fields[3], fields[4], fields[6], fields[5]};
  }
  return std::nullopt;
}

std::optional<std::string> decode_token_name(std::string_view field) {
  auto bytes = decode_base64url(field);
  if (!bytes || !utf8::is_valid(*bytes) || !is_valid_display_name(*bytes)) return std::nullopt;
  return std::string(trim_unicode_whitespace(*bytes));
}

std::optional<TokenClaims> parse_dotted_token(std::string_view text) {
  auto fields = split_dotted_token(text);
  if (!fields) return std::nullopt;
  auto id = parse_decimal(fields->id, std::numeric_limits<std::uint64_t>::max(), LeadingPlus::Allowed);
  if (!id) return std::nullopt;
  auto name = decode_token_name(fields->name);
  if (!name) return std::nullopt;
  return TokenClaims{*id, std::move(*name)};
}

bool has_s1_prefix(std::string_view text) {
  return text.starts_with("s1.");
}

}  // namespace zorvane::protocol
