#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The field lists of the JSON records and message kinds: each record's fields once, in declaration order, with
// how each is read (required, optional, defaulted, flattened), how it is written (always, left out or null when
// absent, left out at its default) and how its printed form shows it. The readers, the writers and the printed
// forms all walk these lists, so the three cannot drift apart.
namespace zorvane::protocol {

enum class Presence : std::uint8_t {
  Required,   // missing: error; null: wrong type
  Optional,   // missing or null: none
  Defaulted,  // missing: the member's initial value; null: wrong type
  Flattened,  // a record whose keys stand beside the holder's own; read from the keys the holder leaves
};

enum class Write : std::uint8_t {
  Value,        // always written; an optional that holds nothing as null
  OmitAbsent,   // an optional that holds nothing is left out
  OmitDefault,  // left out when it equals the member's initial value, which is what a reader takes for a missing key
};

enum class Shown : std::uint8_t {
  Plain,
  SessionId,  // a member or stream identifier: SessionId(n), inside Some(...) and lists too
  Secret,     // its presence may show, its text never does: "***"
};

template <class T, class M>
struct Field {
  std::string_view key;  // the wire key; for a flattened record, the name its printed form shows it under
  M T::*member;
  Presence presence;
  Write write;
  Shown shown = Shown::Plain;

  constexpr Field sid() const { return with_shown(Shown::SessionId); }
  constexpr Field secret() const { return with_shown(Shown::Secret); }
  constexpr Field null_when_absent() const {
    Field f = *this;
    f.write = Write::Value;
    return f;
  }
  constexpr Field omit_when_default() const {
    Field f = *this;
    f.write = Write::OmitDefault;
    return f;
  }

 private:
  constexpr Field with_shown(Shown s) const {
    Field f = *this;
    f.shown = s;
    return f;
  }
};

// Makes the fields of one presence with its usual write policy: `required("session", &Member::session)`.
template <Presence presence, Write write>
struct FieldOf {
  template <class T, class M>
  constexpr Field<T, M> operator()(std::string_view key, M T::*member) const {
    return {key, member, presence, write};
  }
};

inline constexpr FieldOf<Presence::Required, Write::Value> required;
inline constexpr FieldOf<Presence::Optional, Write::OmitAbsent> optional;
inline constexpr FieldOf<Presence::Defaulted, Write::Value> defaulted;
inline constexpr FieldOf<Presence::Flattened, Write::Value> flattened;  // its key is the name it prints under

// What a field list describes; it decides the texts a reader's errors name it by and whether an array form exists.
enum class Family : std::uint8_t {
  Record,      // "struct Member"; array form with optional fields that may be left off its end
  ServerKind,  // "struct variant ServerMessage::Kicked"; array form that may leave off only defaulted fields
  ClientKind,  // "struct variant ClientMessage::Join"; objects only
};

struct RecordInfo {
  std::string_view name;  // the printed name
  Family family = Family::Record;
};

// Specialised for every record and message kind, through the macros below, as
//   static constexpr RecordInfo info{...};
//   static constexpr std::tuple list{required(...), ...};
template <class T>
struct JsonFields;

// The field list of a record or a kind whose printed name is its type's name; `T` names the type in the list:
// ZORVANE_RECORD(Layer, required("rid", &T::rid), ...);
#define ZORVANE_JSON_FIELDS(Type, Name, Of, ...)   \
  template <>                                      \
  struct JsonFields<Type> {                        \
    using T = Type;                                \
    static constexpr RecordInfo info{Name, Of};    \
    static constexpr std::tuple list{__VA_ARGS__}; \
  }
#define ZORVANE_RECORD(Type, ...) ZORVANE_JSON_FIELDS(Type, #Type, Family::Record, __VA_ARGS__)
#define ZORVANE_SERVER_KIND(Type, ...) ZORVANE_JSON_FIELDS(server::Type, #Type, Family::ServerKind, __VA_ARGS__)
#define ZORVANE_CLIENT_KIND(Type, ...) ZORVANE_JSON_FIELDS(client::Type, #Type, Family::ClientKind, __VA_ARGS__)

template <class T>
concept HasJsonFields = requires {
  JsonFields<T>::info;
  JsonFields<T>::list;
};

template <class T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(JsonFields<T>::list)>>;

// Calls `fn(std::integral_constant<std::size_t, I>{})` for each field index in order, so that the callee can
// take the field as a constant (detail::field_at).
template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<kFieldCount<T>>{});
}

// Like for_each_field, stopping at the first call that returns true; true when one did.
template <class T, class Fn>
constexpr bool any_field(Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (fn(std::integral_constant<std::size_t, I>{}) || ...);
  }
  (std::make_index_sequence<kFieldCount<T>>{});
}

namespace detail {

// Field I of T's list, usable as a constant: `constexpr const auto& f = field_at<T, i>();`.
template <class T, std::size_t I>
constexpr const auto& field_at() {
  return std::get<I>(JsonFields<T>::list);
}

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};

}  // namespace detail

template <class T>
constexpr bool has_flattened_field() {
  return any_field<T>([](auto i) { return detail::field_at<T, i>().presence == Presence::Flattened; });
}

}  // namespace zorvane::protocol
