#include "app/cli/url.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>

#include "app/cli/text.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::cli::url {

namespace {

using protocol::ascii_lower;

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::expected<Ipv6, UrlError> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const auto fail = std::unexpected(UrlError::InvalidIpv6Address);
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress != -1) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return fail;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (v4 == -1) {
            v4 = number;
          } else if (v4 == 0) {
            return fail;
          } else {
            v4 = v4 * 10 + number;
          }
          if (v4 > 255) return fail;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0)
      ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One IPv4 part as the URL Standard reads it: decimal, octal with a leading 0, hex with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_ascii_hex(c)) {
      d = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // saturate; anything this big fails below
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last)
      digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(UrlError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4Address);
  }
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i)
    limit *= 256;
  if (numbers.back() >= limit) return std::unexpected(UrlError::InvalidIpv4Address);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t scale = 1;
    for (std::size_t k = 0; k < 3 - i; ++k)
      scale *= 256;
    ipv4 += numbers[i] * scale;
  }
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
}

// Domain to ASCII: lower-casing for plain ASCII names, the IDNA mapping of GLib for the others and for names
// that already carry punycode labels (which must decode).
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered;
  if (ascii) {
    for (char c : domain)
      lowered.push_back(ascii_lower(c));
    bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
    if (!punycode) return lowered;
  }
  // U+FFFD means the percent-decoded bytes were not UTF-8; IDNA refuses it.
  if (std::string_view(ascii ? lowered : std::string(domain)).find("\xEF\xBF\xBD") != std::string_view::npos) {
    return std::unexpected(UrlError::IdnaError);
  }
  std::string input = ascii ? lowered : std::string(domain);
  std::unique_ptr<gchar, decltype(&g_free)> converted(g_hostname_to_ascii(input.c_str()), &g_free);
  if (!converted) return std::unexpected(UrlError::IdnaError);
  if (ascii) {
    std::unique_ptr<gchar, decltype(&g_free)> back(g_hostname_to_unicode(converted.get()), &g_free);
    if (!back) return std::unexpected(UrlError::IdnaError);
  }
  return std::string(converted.get());
}

std::expected<std::string, UrlError> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::unexpected(UrlError::InvalidIpv6Address);
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return std::unexpected(a.error());
    return serialize_ipv6(*a);
  }
  if (!special) {
    std::string out;
    for (char ch : in) {
      auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
      if (c < 0x20 || c > 0x7E) {
        out += fmt::format("%{:02X}", c);
      } else {
        out.push_back(ch);
      }
    }
    return out;
  }
  std::string domain = utf8_lossy(percent_decode(in));
  for (char c : domain) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return std::unexpected(UrlError::EmptyHost);
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// The authority of a URL (userinfo, host, port) up to its end; fills the host.
std::expected<std::string, UrlError> parse_authority(std::string_view authority, bool special) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(UrlError::EmptyHost);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  bool brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    if (c == ':' && !brackets) {
      host = authority.substr(0, i);
      port = authority.substr(i + 1);
      break;
    }
  }
  if (host.empty() && (port || special)) return std::unexpected(UrlError::EmptyHost);
  // An empty port is allowed: the scheme's default applies.
  if (port && !port->empty() && !protocol::parse_decimal(*port, 65535)) return std::unexpected(UrlError::InvalidPort);
  if (host.empty()) return std::string();
  return parse_host(host, special);
}

}  // namespace

std::expected<Url, UrlError> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  std::string input;
  for (char c : utf8_lossy(text)) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  if (input.empty() || !is_ascii_alpha(input[0])) return std::unexpected(UrlError::RelativeUrlWithoutBase);
  std::size_t colon = 0;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::unexpected(UrlError::RelativeUrlWithoutBase);

  Url url;
  for (std::size_t i = 0; i < colon; ++i)
    url.scheme.push_back(ascii_lower(input[i]));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  bool special = is_special(url.scheme);

  auto is_end = [&](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); };
  auto take_authority = [&]() -> std::expected<void, UrlError> {
    std::size_t end = 0;
    while (end < rest.size() && !is_end(rest[end]))
      ++end;
    auto host = parse_authority(rest.substr(0, end), special && url.scheme != "file");
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    rest.remove_prefix(end);
    return {};
  };

  if (url.scheme == "file") {
    url.host = "";
    if (rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\')) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_end(rest[end]))
        ++end;
      std::string_view buffer = rest.substr(0, end);
      bool drive = buffer.size() == 2 && is_ascii_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
      if (!drive && !buffer.empty()) {
        auto host = parse_host(buffer, true);
        if (!host) return std::unexpected(host.error());
        url.host = *host == "localhost" ? std::string() : std::move(*host);
      }
      if (!drive) rest.remove_prefix(end);
    }
  } else if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\'))
      rest.remove_prefix(1);
    if (auto r = take_authority(); !r) return std::unexpected(r.error());
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (auto r = take_authority(); !r) return std::unexpected(r.error());
  }

  // The path is not needed; the query runs from the first '?' to the first '#' after it.
  std::size_t hash = rest.find('#');
  std::string_view before_fragment = rest.substr(0, hash);
  if (auto q = before_fragment.find('?'); q != std::string_view::npos) {
    url.query = std::string(before_fragment.substr(q + 1));
  }
  return url;
}

bool is_host_and_port(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The URL reader would drop a tab or line break, end the authority at these, or take what precedes '@'
    // for user information; a server address holds none of them.
    if (c <= 0x20 || c == 0x7F || ch == '@' || ch == '/' || ch == '\\' || ch == '?' || ch == '#') return false;
  }
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return false;
  if (port) {
    if (port->empty() || port->size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : *port) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return false;
  }
  return parse_host(host, true).has_value();
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view sequence = query.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    std::size_t eq = sequence.find('=');
    std::string name(sequence.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
    for (auto* s : {&name, &value}) {
      for (char& c : *s) {
        if (c == '+') c = ' ';
      }
      *s = utf8_lossy(percent_decode(*s));
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace zorvane::cli::url
