#pragma once
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/ids.hpp"
#include "protocol/json_document.hpp"
#include "protocol/json_fields.hpp"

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

// A checked room identifier, read as a string and refused with the check's text.
Read read_json(const Node& node, RoomId& out);

template <HasJsonFields T>
Read read_json(const Node& node, T& out);

namespace detail {

// The value a record starts from before its fields are read. A record that holds a checked RoomId, which has no
// empty value, starts from a placeholder; its required room_id always replaces it before the record is handed out.
const RoomId& unread_room_id();

template <class T>
T blank_record() {
  if constexpr (std::is_default_constructible_v<T>) {
    return T{};
  } else {
    return T{.room_id = unread_room_id()};
  }
}

// The keys a record reads from its own members, in field order; a flattened record's name is no key.
template <class T>
struct OwnKeys {
  static constexpr std::size_t size = kFieldCount<T>;
  static constexpr auto keys = [] {
    std::array<std::string_view, size> out{};
    for_each_field<T>([&](auto i) { out[i] = field_at<T, i>().key; });
    return out;
  }();
  static constexpr auto own = [] {
    std::array<bool, size> out{};
    for_each_field<T>([&](auto i) { out[i] = field_at<T, i>().presence != Presence::Flattened; });
    return out;
  }();

  static constexpr std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < size; ++i) {
      if (own[i] && keys[i] == key) return i;
    }
    return size;
  }
};

template <class T>
std::string expected_text() {
  constexpr const RecordInfo& info = JsonFields<T>::info;
  switch (info.family) {
    case Family::Record:
      return fmt::format("struct {}", info.name);
    case Family::ServerKind:
      return fmt::format("struct variant ServerMessage::{}", info.name);
    case Family::ClientKind:
      return fmt::format("struct variant ClientMessage::{}", info.name);
  }
  return std::string(info.name);
}

template <class T>
std::string length_text() {
  constexpr std::size_t n = kFieldCount<T>;
  return n == 1 ? expected_text<T>() + " with 1 element" : fmt::format("{} with {} elements", expected_text<T>(), n);
}

template <class T, std::size_t I>
Read read_field(const Node& value, T& out) {
  constexpr const auto& field = field_at<T, I>();
  auto& member = out.*field.member;
  if constexpr (requires { member.reset(); }) {
    if (field.presence == Presence::Optional && value.kind == Node::Kind::Null) {
      member.reset();
      return std::nullopt;
    }
  }
  return read_json(value, member);
}

// Reads the record's own fields from the members of `object` that `skip` leaves (it names the keys a holder
// has read already), then each flattened record from the members that remain after that.
template <class T, class Skip>
Read read_members(const Node& object, T& out, const Skip& skip) {
  using Keys = OwnKeys<T>;
  std::array<bool, Keys::size> seen{};
  for (const auto& member : object.members) {
    if (skip(member.key)) continue;
    const std::size_t index = Keys::find(member.key);
    if (index == Keys::size) continue;
    if (seen[index]) return duplicate_field(member.key, member.key_end);
    seen[index] = true;
    Read fault;
    for_each_field<T>([&](auto i) {
      if (i == index) fault = read_field<T, i>(member.value, out);
    });
    if (fault) return fault;
  }
  Read fault;
  for_each_field<T>([&](auto i) {
    constexpr const auto& field = field_at<T, i>();
    if (fault || seen[i] || field.presence == Presence::Flattened) return;
    if (field.presence == Presence::Required) {
      fault = missing_field(field.key, object.end);
    } else if constexpr (requires { (out.*field.member).reset(); }) {
      if (field.presence == Presence::Optional) (out.*field.member).reset();
    }
  });
  for_each_field<T>([&](auto i) {
    constexpr const auto& field = field_at<T, i>();
    if constexpr (field.presence == Presence::Flattened) {
      if (fault) return;
      const auto leave = [&](std::string_view key) { return skip(key) || Keys::find(key) != Keys::size; };
      fault = read_members(object, out.*field.member, leave);
    }
  });
  return fault;
}

// The array form: the fields in declaration order. A record may leave off trailing fields that are not required,
// a server kind only trailing defaulted ones.
template <class T>
Read read_elements(const Node& array, T& out) {
  constexpr bool optional_tail = JsonFields<T>::info.family == Family::Record;
  const auto given = array.items.size();
  Read fault;
  for_each_field<T>([&](auto i) {
    constexpr const auto& field = field_at<T, i>();
    if (fault) return;
    if (i < given) {
      fault = read_field<T, i>(array.items[i], out);
    } else if (field.presence == Presence::Required || (field.presence == Presence::Optional && !optional_tail)) {
      fault = invalid_length(given, length_text<T>(), array.end);
    }
  });
  if (!fault && given > kFieldCount<T>) fault = invalid_length(given, elements_in_sequence(kFieldCount<T>), array.end);
  return fault;
}

}  // namespace detail

// A record or a message kind's body: an object, or (except for client kinds and records with a flattened part) an
// array of its fields in order.
template <HasJsonFields T>
Read read_json(const Node& node, T& out) {
  if (node.kind == Node::Kind::Object) return detail::read_members(node, out, [](std::string_view) { return false; });
  if constexpr (JsonFields<T>::info.family != Family::ClientKind && !has_flattened_field<T>()) {
    if (node.kind == Node::Kind::Array) return detail::read_elements(node, out);
  }
  return invalid_type(node, detail::expected_text<T>());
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
