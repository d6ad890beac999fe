#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json_read.hpp"
#include "protocol/record_fields.hpp"

// Writing of records and message kinds by their field lists, and the reading of a whole message frame, for the
// message readers and writers of this library and of the room server.
namespace zorvane::protocol {

using OrderedJson = nlohmann::ordered_json;

namespace detail {

template <class T>
const T& record_defaults() {
  static const T defaults = blank_record<T>();
  return defaults;
}

}  // namespace detail

template <class Json, class V>
Json json_value(const V& value);

// Adds the fields of `record` to `object` in declaration order by their write policies, the keys of a flattened
// record beside the holder's own.
template <class Json, HasJsonFields T>
void add_fields(Json& object, const T& record) {
  for_each_field<T>([&](auto i) {
    constexpr const auto& field = detail::field_at<T, i>();
    const auto& value = record.*field.member;
    if constexpr (field.presence == Presence::Flattened) {
      add_fields(object, value);
    } else if constexpr (field.write == Write::OmitAbsent) {
      if (value) object[std::string(field.key)] = json_value<Json>(*value);
    } else if constexpr (field.write == Write::OmitDefault) {
      if (!(value == detail::record_defaults<T>().*field.member)) {
        object[std::string(field.key)] = json_value<Json>(value);
      }
    } else {
      object[std::string(field.key)] = json_value<Json>(value);
    }
  });
}

// A value as JSON: a record as an object of its fields, an enumeration as its string, an absent optional as null.
template <class Json, class V>
Json json_value(const V& value) {
  if constexpr (HasJsonFields<V>) {
    Json out = Json::object();
    add_fields(out, value);
    return out;
  } else if constexpr (ProtocolEnum<V>) {
    return Json(json_name(value));
  } else if constexpr (std::is_same_v<V, RoomId>) {
    return Json(value.text());
  } else if constexpr (detail::IsOptional<V>::value) {
    return value ? json_value<Json>(*value) : Json(nullptr);
  } else if constexpr (detail::IsVector<V>::value) {
    Json out = Json::array();
    for (const auto& item : value)
      out.push_back(json_value<Json>(item));
    return out;
  } else {
    return Json(value);
  }
}

// The compact text of a written value: strings escaped as the protocol writes them, UTF-8 copied as it is.
std::string compact_text(const OrderedJson& value);

// The compact JSON of a record, keys in declaration order.
template <HasJsonFields T>
std::string record_text(const T& record) {
  return compact_text(json_value<OrderedJson>(record));
}

// The compact text of one message: "type" with the kind's name from `types` first, then the kind's fields.
template <class Variant, std::size_t N>
std::string message_text(const Variant& message, const std::array<std::string_view, N>& types) {
  static_assert(N == std::variant_size_v<Variant>);
  OrderedJson out = OrderedJson::object();
  out["type"] = types[message.index()];
  std::visit(
      [&out](const auto& kind) {
        if constexpr (!std::is_empty_v<std::remove_cvref_t<decltype(kind)>>) add_fields(out, kind);
      },
      message);
  return compact_text(out);
}

namespace detail {

template <class Variant, std::size_t I>
std::expected<Variant, Fault> read_kind(const Node& body) {
  using K = std::variant_alternative_t<I, Variant>;
  K out = blank_record<K>();
  if constexpr (!std::is_empty_v<K>) {
    if (auto fault = read_json(body, out)) return std::unexpected(std::move(*fault));
  }
  return std::expected<Variant, Fault>(std::in_place, std::in_place_index<I>, std::move(out));
}

template <class Variant, std::size_t... I>
constexpr auto kind_readers(std::index_sequence<I...>) {
  using Reader = std::expected<Variant, Fault> (*)(const Node&);
  return std::array<Reader, sizeof...(I)>{&read_kind<Variant, I>...};
}

}  // namespace detail

// How the frames of one direction name their kinds.
struct MessageRule {
  json::TagRule tag;        // "type" and the kinds' names
  std::string_view what;    // "internally tagged enum ServerMessage": what a frame of another JSON type is not
  bool array_form = false;  // a frame may be an array led by the kind's name
};

// Reads one frame as one message under the strict reading rules, or gives the first fault; never a partial message.
template <class Variant>
std::expected<Variant, JsonError> read_message(std::string_view text, const MessageRule& rule) {
  static constexpr auto kReaders =
      detail::kind_readers<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});
  const auto fail = [text](Fault fault) { return std::unexpected(json::to_error(text, std::move(fault))); };
  auto document = json::parse_document(text, &rule.tag);
  if (!document) return fail(std::move(document.error()));
  const Node& root = document->root;
  if (root.kind != Node::Kind::Object && !(rule.array_form && root.kind == Node::Kind::Array)) {
    return fail(invalid_type(root, rule.what));
  }
  if (!document->tag) return fail(missing_field(rule.tag.key, root.end));
  // The tag was taken out of the tree while parsing, so the root holds the body alone.
  auto message = kReaders[*document->tag](root);
  if (!message) return fail(std::move(message.error()));
  if (document->trailing_offset) return fail(Fault{"trailing characters", *document->trailing_offset});
  return std::move(*message);
}

}  // namespace zorvane::protocol
