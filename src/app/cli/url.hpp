#pragma once
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The part of the WHATWG URL Standard that invitation links need: reading an absolute URL into its scheme,
// host and query, the application/x-www-form-urlencoded query reading, and a percent-encoder.
namespace zorvane::cli::url {

// Why a text is not an absolute URL; the texts are the ones the user reads.
enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
};

// An absolute URL, only as far as it is used: the lower-cased scheme, the serialized host (none when the URL
// has no authority) and the query without its '?' (none when there is no '?').
struct Url {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::string> query;
};

// Reads `text` as an absolute URL (no base), as the URL Standard's basic URL parser does.
std::expected<Url, UrlError> parse(std::string_view text);

// True when `text` is a host with an optional port and nothing else, as a special URL's authority holds them:
// a domain, an IPv4 address or a bracketed IPv6 address, then ':' and at most 65535; no user information, no
// control character and no character that would end the authority or start a path, query or fragment.
bool is_host_and_port(std::string_view text);

// The name-value pairs of a form-encoded text, in order: '+' is a space, percent escapes are decoded, and
// decoded bytes that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Every byte except the RFC 3986 unreserved characters written as '%' and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace zorvane::cli::url

template <>
struct fmt::formatter<zorvane::cli::url::UrlError> : fmt::formatter<std::string_view> {
  auto format(zorvane::cli::url::UrlError e, format_context& ctx) const {
    using E = zorvane::cli::url::UrlError;
    std::string_view text = "";
    switch (e) {
      case E::EmptyHost:
        text = "empty host";
        break;
      case E::IdnaError:
        text = "invalid international domain name";
        break;
      case E::InvalidPort:
        text = "invalid port number";
        break;
      case E::InvalidIpv4Address:
        text = "invalid IPv4 address";
        break;
      case E::InvalidIpv6Address:
        text = "invalid IPv6 address";
        break;
      case E::InvalidDomainCharacter:
        text = "invalid domain character";
        break;
      case E::RelativeUrlWithoutBase:
        text = "relative URL without a base";
        break;
    }
    return fmt::format_to(ctx.out(), "{}", text);
  }
};
