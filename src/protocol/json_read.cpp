#include "protocol/json_read.hpp"

#include <fmt/format.h>

#include "protocol/debug_text.hpp"

namespace zorvane::protocol {
namespace {

using Kind = Node::Kind;

template <class U>
Read read_unsigned(const Node& node, U& out, std::string_view type) {
  switch (node.kind) {
    case Kind::Unsigned:
      if (node.unsigned_value > std::numeric_limits<U>::max()) return invalid_value(node, type);
      out = static_cast<U>(node.unsigned_value);
      return std::nullopt;
    case Kind::Negative:
    case Kind::BigInteger:
      return invalid_value(node, type);
    default:
      return invalid_type(node, type);
  }
}

}  // namespace

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return "unit value";
    case Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", node.unsigned_value);
    case Kind::Negative:
    case Kind::BigInteger:
      return fmt::format("integer `{}`", node.text);
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(node.float_value));
    case Kind::String:
      return "string " + debug_quote(node.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Fault invalid_type(const Node& found, std::string_view expected) {
  return Fault{fmt::format("invalid type: {}, expected {}", describe(found), expected), found.end};
}

Fault invalid_value(const Node& found, std::string_view expected) {
  return Fault{fmt::format("invalid value: {}, expected {}", describe(found), expected), found.end};
}

Fault invalid_length(std::size_t length, std::string_view expected, std::size_t offset) {
  return Fault{fmt::format("invalid length {}, expected {}", length, expected), offset};
}

Fault missing_field(std::string_view key, std::size_t offset) {
  return Fault{fmt::format("missing field `{}`", key), offset};
}

Fault duplicate_field(std::string_view key, std::size_t offset) {
  return Fault{fmt::format("duplicate field `{}`", key), offset};
}

Fault unknown_variant(std::string_view found, std::span<const std::string_view> names, std::size_t offset) {
  return Fault{fmt::format("unknown variant `{}`, expected {}", found, expected_names(names)), offset};
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", count);
}

std::string float_text(double value) {
  // fmt's "{}" gives the shortest form that reads back exactly, sometimes with an exponent; spell it out.
  std::string shortest = fmt::format("{}", value);
  std::string sign;
  std::string_view s = shortest;
  if (s.starts_with('-')) {
    sign = "-";
    s.remove_prefix(1);
  }
  if (s == "inf" || s == "nan") return shortest;
  int exponent = 0;
  if (auto e = s.find('e'); e != std::string_view::npos) {
    exponent = std::stoi(std::string(s.substr(e + 1)));
    s = s.substr(0, e);
  }
  std::string digits;
  int point = static_cast<int>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      point = static_cast<int>(i);
    } else {
      digits.push_back(s[i]);
    }
  }
  point += exponent;
  std::string out = sign;
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

Read read_json(const Node& node, bool& out) {
  if (node.kind != Kind::Bool) return invalid_type(node, "a boolean");
  out = node.boolean;
  return std::nullopt;
}

Read read_json(const Node& node, std::uint16_t& out) {
  return read_unsigned(node, out, "u16");
}
Read read_json(const Node& node, std::uint32_t& out) {
  return read_unsigned(node, out, "u32");
}
Read read_json(const Node& node, std::uint64_t& out) {
  return read_unsigned(node, out, "u64");
}

Read read_json(const Node& node, std::string& out) {
  if (node.kind != Kind::String) return invalid_type(node, "a string");
  out = node.text;
  return std::nullopt;
}

Read read_json(const Node& node, RoomId& out) {
  std::string text;
  if (auto fault = read_json(node, text)) return fault;
  auto id = is_valid_room_id(std::move(text));
  if (!id) return Fault{fmt::format("{}", id.error()), node.end};
  out = std::move(*id);
  return std::nullopt;
}

namespace detail {

const RoomId& unread_room_id() {
  static const RoomId id = *is_valid_room_id("-");
  return id;
}

}  // namespace detail

}  // namespace zorvane::protocol
