#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/json_document.hpp"

// The strict reading rules shared by every record and message: exact JSON types, integer ranges, null only where
// a field is optional, keys in any order, unknown keys skipped, repeated keys failing, and the reader's texts.
namespace zorvane::protocol {

using Fault = json::Fault;
using Node = json::Node;
using Read = std::optional<Fault>;  // none when the value was read

// How a value that was found is named in error texts ("integer `5`", "string \"x\"", "map", ...).
std::string describe(const Node& node);

Fault invalid_type(const Node& found, std::string_view expected);
Fault invalid_value(const Node& found, std::string_view expected);
Fault invalid_length(std::size_t length, std::string_view expected, std::size_t offset);
Fault missing_field(std::string_view key, std::size_t offset);
Fault duplicate_field(std::string_view key, std::size_t offset);
Fault unknown_variant(std::string_view found, std::span<const std::string_view> names, std::size_t offset);

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
std::string expected_names(std::span<const std::string_view> names);

// "1 element in sequence", "{} elements in sequence".
std::string elements_in_sequence(std::size_t count);

// A floating-point value as the reader's texts show it: every digit of its shortest exact form, no exponent,
// and ".0" when it would otherwise look like an integer.
std::string float_text(double value);

Read read_json(const Node& node, bool& out);
Read read_json(const Node& node, std::uint16_t& out);
Read read_json(const Node& node, std::uint32_t& out);
Read read_json(const Node& node, std::uint64_t& out);
Read read_json(const Node& node, std::string& out);

// A field whose storage is optional; whether null means none is decided by the field's presence, not here.
template <class T>
Read read_json(const Node& node, std::optional<T>& out) {
  T value{};
  if (auto fault = read_json(node, value)) return fault;
  out = std::move(value);
  return std::nullopt;
}

template <class T>
Read read_json(const Node& node, std::vector<T>& out) {
  if (node.kind != Node::Kind::Array) return invalid_type(node, "a sequence");
  std::vector<T> items;
  items.reserve(node.items.size());
  for (const auto& item : node.items) {
    T value{};
    if (auto fault = read_json(item, value)) return fault;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return std::nullopt;
}

// An enumeration: one of its JSON strings, or an object with one member named by one of them whose value is null
// or an empty object (a form nothing sends, kept for readers that write enumerations that way).
template <ProtocolEnum E>
Read read_json(const Node& node, E& out) {
  const auto& names = EnumNames<E>::json;
  const Node* name = &node;
  std::string_view text;
  if (node.kind == Node::Kind::String) {
    text = node.text;
  } else if (node.kind == Node::Kind::Object) {
    if (node.members.size() != 1) return invalid_length(node.members.size(), "map with a single key", node.end);
    text = node.members.front().key;
    name = nullptr;
  } else {
    return invalid_type(node, "string or map");
  }
  auto value = enum_from_json_name<E>(text);
  if (!value) return unknown_variant(text, names, name != nullptr ? name->end : node.members.front().key_end);
  if (name == nullptr) {
    const Node& unit = node.members.front().value;
    const bool is_unit = unit.kind == Node::Kind::Null || (unit.kind == Node::Kind::Object && unit.members.empty());
    if (!is_unit) return invalid_type(unit, "unit");
  }
  out = *value;
  return std::nullopt;
}

// ---- records and message bodies ----

enum class Presence : std::uint8_t {
  Required,   // missing: error; null: wrong type
  Optional,   // missing or null: none
  Defaulted,  // missing: the member's initial value; null: wrong type
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::Required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  return {key, member, Presence::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted};
}

struct StructInfo {
  std::string_view expected;     // "struct Member": for a value that is neither object nor array
  std::string_view length_text;  // "struct Member with 8 elements": for a short array form
  bool array_form = true;        // flattened records and messages have none
  bool optional_tail = true;     // optional fields may be left off the end of the array form (records, not kinds)
};

namespace detail {

template <class T, class M>
Read read_field(const Node& value, T& out, const Field<T, M>& field) {
  if constexpr (requires { (out.*field.member).reset(); }) {
    if (field.presence == Presence::Optional && value.kind == Node::Kind::Null) {
      (out.*field.member).reset();
      return std::nullopt;
    }
  }
  return read_json(value, out.*field.member);
}

template <class T, class M>
Read missing(T& out, const Field<T, M>& field, std::size_t offset) {
  if (field.presence == Presence::Required) return missing_field(field.key, offset);
  if constexpr (requires { (out.*field.member).reset(); }) {
    if (field.presence == Presence::Optional) (out.*field.member).reset();
  }
  return std::nullopt;
}

// Reads the members of `object` that belong to `fields`; the others are passed to `other` (or skipped).
template <class T, class Other, class... M, std::size_t... I>
Read read_members(const Node& object, T& out, Other&& other, std::index_sequence<I...>, const Field<T, M>&... fields) {
  constexpr std::size_t n = sizeof...(M);
  const std::array<std::string_view, n> keys = {fields.key...};
  std::array<bool, n> seen{};
  for (const auto& member : object.members) {
    std::size_t index = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i] == member.key) {
        index = i;
        break;
      }
    }
    if (index == n) {
      other(member);
      continue;
    }
    if (seen[index]) return duplicate_field(member.key, member.key_end);
    seen[index] = true;
    Read fault;
    ((index == I ? (void)(fault = read_field(member.value, out, fields)) : void()), ...);
    if (fault) return fault;
  }
  Read fault;
  ((!fault && !seen[I] ? (void)(fault = missing(out, fields, object.end)) : void()), ...);
  return fault;
}

template <class T, class... M, std::size_t... I>
Read read_elements(const Node& array, T& out, const StructInfo& info, std::index_sequence<I...>,
                   const Field<T, M>&... fields) {
  constexpr std::size_t n = sizeof...(M);
  const auto given = array.items.size();
  Read fault;
  auto element = [&](std::size_t i, const auto& field) {
    if (fault) return;
    if (i < given) {
      fault = read_field(array.items[i], out, field);
    } else if (field.presence == Presence::Required || (field.presence == Presence::Optional && !info.optional_tail)) {
      fault = invalid_length(given, info.length_text, array.end);
    }
  };
  (element(I, fields), ...);
  if (!fault && given > n) fault = invalid_length(given, elements_in_sequence(n), array.end);
  return fault;
}

}  // namespace detail

// Reads a record (or a message body) from an object, or from an array holding its fields in order.
template <class T, class... M>
Read read_struct(const Node& node, T& out, const StructInfo& info, const Field<T, M>&... fields) {
  if (node.kind == Node::Kind::Object) {
    return detail::read_members(
        node, out, [](const json::Member&) {}, std::index_sequence_for<M...>{}, fields...);
  }
  if (node.kind == Node::Kind::Array && info.array_form) {
    return detail::read_elements(node, out, info, std::index_sequence_for<M...>{}, fields...);
  }
  return invalid_type(node, info.expected);
}

// Reads the members of an object that belong to `fields`, handing every other member to `other` in order.
template <class T, class Other, class... M>
Read read_some_members(const Node& object, T& out, Other&& other, const Field<T, M>&... fields) {
  return detail::read_members(object, out, std::forward<Other>(other), std::index_sequence_for<M...>{}, fields...);
}

// Reads a whole JSON text as one value of T with `read_json`, then refuses anything after the value.
template <class T>
std::expected<T, JsonError> read_document(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::unexpected(json::to_error(text, std::move(document.error())));
  T value{};
  if (auto fault = read_json(document->root, value)) return std::unexpected(json::to_error(text, std::move(*fault)));
  if (document->trailing_offset) {
    return std::unexpected(json::to_error(text, Fault{"trailing characters", *document->trailing_offset}));
  }
  return value;
}

}  // namespace zorvane::protocol
