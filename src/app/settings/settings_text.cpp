#include "app/settings/settings_text.hpp"

#include <array>
#include <bitset>
#include <limits>
#include <new>

#include "app/settings/stored_fields.hpp"

// Returns the error of a failed step from the enclosing function.
#define ZV_TRY(expr)                                                                   \
  do {                                                                                 \
    if (auto zv_r_ = (expr); !zv_r_) return std::unexpected(std::move(zv_r_).error()); \
  } while (false)

// Assigns the value of a successful read to `target`, or returns its error.
#define ZV_READ(target, expr)                                     \
  do {                                                            \
    auto zv_v_ = (expr);                                          \
    if (!zv_v_) return std::unexpected(std::move(zv_v_).error()); \
    target = std::move(*zv_v_);                                   \
  } while (false)

namespace zorvane::settings {

namespace {

using Kind = ErrorCode::Kind;

enum class RecordForm {
  Named,      // an optional name, then "(" fields ")"
  Variant,    // a struct variant whose name was read: "(" fields ")"
  Unwrapped,  // the fields stand directly inside Some(...)
};

// The record procedure: fields in any order, unknown ones skipped, a known one at most once, then the
// required ones checked in field order.
template <std::size_t N, class ReadField>
ReadResult<void> read_fields(TextReader& r, std::string_view name, const std::array<std::string_view, N>& fields,
                             const std::array<bool, N>& required, RecordForm form, ReadField&& read_field) {
  if (form == RecordForm::Named) {
    bool named;
    ZV_READ(named, r.identifier_follows());
    if (named) {
      std::size_t start = r.offset();
      std::string_view found;
      ZV_READ(found, r.identifier());
      if (found != name) {
        return std::unexpected(r.error_between(
            start, r.offset(), {Kind::ExpectedDifferentStructName, std::string(name), std::string(found)}));
      }
    } else if (r.extensions().explicit_struct_names) {
      return std::unexpected(r.error({Kind::ExpectedStructName, std::string(name)}));
    }
  }
  if (form != RecordForm::Unwrapped) {
    bool open;
    ZV_READ(open, r.consume('('));
    if (!open) {
      return std::unexpected(form == RecordForm::Named ? r.error({Kind::ExpectedNamedStructLike, std::string(name)})
                                                       : r.error({Kind::ExpectedStructLike}));
    }
  }
  ZV_TRY(r.enter());
  std::bitset<N> seen;
  bool first = true;
  bool comma = false;
  for (;;) {
    char next;
    ZV_READ(next, r.peek());
    if (next == ')' && !r.at_end()) break;
    if (!first && !comma) return std::unexpected(r.error({Kind::ExpectedComma}));
    if (r.at_end()) return std::unexpected(r.error({Kind::Eof}));
    first = false;
    std::size_t start = r.offset();
    std::string_view field;
    ZV_READ(field, r.identifier());
    std::size_t index = 0;
    while (index < N && fields[index] != field)
      ++index;
    if (index < N && seen[index]) {
      return std::unexpected(
          r.error_between(start, r.offset(), {Kind::DuplicateStructField, std::string(field), std::string(name)}));
    }
    bool colon;
    ZV_READ(colon, r.consume(':'));
    if (!colon) return std::unexpected(r.error({Kind::ExpectedColon}));
    if (index < N) {
      seen[index] = true;
      ZV_TRY(read_field(index));
    } else {
      ZV_TRY(r.skip_value());
    }
    ZV_READ(comma, r.consume(','));
  }
  for (std::size_t index = 0; index < N; ++index) {
    if (required[index] && !seen[index]) {
      return std::unexpected(r.error({Kind::MissingStructField, std::string(fields[index]), std::string(name)}));
    }
  }
  if (form != RecordForm::Unwrapped) ZV_TRY(r.consume(')'));
  r.leave();
  return {};
}

template <class V>
ReadResult<V> read_value(TextReader& r);

// Reads field I of a stored record into `record`.
template <class T, std::size_t I>
ReadResult<void> read_member(TextReader& r, T& record) {
  constexpr const auto& f = stored_field_at<T, I>();
  using M = std::remove_cvref_t<decltype(record.*f.member)>;
  ZV_READ(record.*f.member, read_value<M>(r));
  return {};
}

// A stored record's names, required flags and field readers, by field index.
template <class T>
struct StoredTable {
  static constexpr std::size_t size = kStoredFieldCount<T>;
  static constexpr auto names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, size>{stored_field_at<T, I>().name...};
  }
  (std::make_index_sequence<size>{});
  static constexpr auto required = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, size>{stored_field_at<T, I>().required...};
  }
  (std::make_index_sequence<size>{});
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadResult<void> (*)(TextReader&, T&), size>{&read_member<T, I>...};
  }
  (std::make_index_sequence<size>{});
};

// A stored record by its table, its fields read into a record that starts with every field's initial value.
template <HasStoredFields T>
ReadResult<T> read_record(TextReader& r, RecordForm form) {
  using Table = StoredTable<T>;
  T record;
  ZV_TRY(read_fields(r, StoredRecord<T>::name, Table::names, Table::required, form,
                     [&](std::size_t index) { return Table::readers[index](r, record); }));
  return record;
}

template <class E>
ReadResult<E> read_enum(TextReader& r) {
  const auto& info = kStoredEnum<E>;
  ZV_TRY(r.skip_ws());
  std::size_t start = r.offset();
  std::string_view found;
  ZV_READ(found, r.identifier());
  for (std::size_t i = 0; i < info.names.size(); ++i) {
    if (info.names[i] == found) return static_cast<E>(i);
  }
  return std::unexpected(r.error_between(start, r.offset(),
                                         {Kind::NoSuchEnumVariant, std::string(found), std::string(info.type),
                                          std::vector<std::string>(info.names.begin(), info.names.end())}));
}

ReadResult<std::uint32_t> read_u32(TextReader& r) {
  std::uint64_t v;
  ZV_READ(v, r.unsigned_integer(std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(v);
}

ReadResult<std::uint8_t> read_u8(TextReader& r) {
  std::uint64_t v;
  ZV_READ(v, r.unsigned_integer(std::numeric_limits<std::uint8_t>::max()));
  return static_cast<std::uint8_t>(v);
}

// None, Some(value), or with implicit_some the bare value; `inner` reads the value in the given record form.
template <class T, class Inner>
ReadResult<std::optional<T>> read_option(TextReader& r, bool record, Inner&& inner) {
  bool none;
  ZV_READ(none, r.consume_keyword("None"));
  if (none) return std::optional<T>{};
  std::size_t save = r.offset();
  bool some;
  ZV_READ(some, r.consume_keyword("Some"));
  if (some) {
    bool open;
    ZV_READ(open, r.consume('('));
    if (open) {
      ZV_TRY(r.enter());
      RecordForm form = RecordForm::Named;
      if (record && r.extensions().unwrap_variant_newtypes) {
        // Either the record in its own parentheses (maybe named) or its fields directly.
        char next;
        ZV_READ(next, r.peek());
        if (next != '(') {
          form = RecordForm::Unwrapped;
          bool ident;
          ZV_READ(ident, r.identifier_follows());
          if (ident) {
            std::size_t before = r.offset();
            (void)r.identifier();
            ZV_READ(next, r.peek());
            if (next == '(') form = RecordForm::Named;
            r.rewind(before);
          }
        }
      }
      T value;
      ZV_READ(value, inner(form));
      ZV_TRY(r.consume(','));
      bool close;
      ZV_READ(close, r.consume(')'));
      if (!close) return std::unexpected(r.error({Kind::ExpectedOptionEnd}));
      r.leave();
      return std::optional<T>(std::move(value));
    }
    r.rewind(save);
  }
  if (r.extensions().implicit_some) {
    T value;
    ZV_READ(value, inner(RecordForm::Named));
    return std::optional<T>(std::move(value));
  }
  return std::unexpected(r.error({Kind::ExpectedOption}));
}

ReadResult<std::map<std::string, audio_mixer::Application>> read_applications(TextReader& r) {
  bool open;
  ZV_READ(open, r.consume('{'));
  if (!open) return std::unexpected(r.error({Kind::ExpectedMap}));
  ZV_TRY(r.enter());
  std::map<std::string, audio_mixer::Application> apps;
  bool first = true;
  bool comma = false;
  for (;;) {
    bool close;
    ZV_READ(close, r.consume('}'));
    if (close) break;
    if (!first && !comma) {
      char next;
      ZV_READ(next, r.peek());
      bool another_key = next == '"' || next == 'r';
      return std::unexpected(r.error({another_key && !r.at_end() ? Kind::ExpectedComma : Kind::ExpectedMapEnd}));
    }
    if (r.at_end()) return std::unexpected(r.error({Kind::ExpectedMapEnd}));
    first = false;
    std::string key;
    ZV_READ(key, r.string());
    bool colon;
    ZV_READ(colon, r.consume(':'));
    if (!colon) return std::unexpected(r.error({Kind::ExpectedColon}));
    audio_mixer::Application app;
    ZV_READ(app, read_record<audio_mixer::Application>(r, RecordForm::Named));
    apps.insert_or_assign(std::move(key), std::move(app));
    ZV_READ(comma, r.consume(','));
  }
  r.leave();
  return apps;
}

ReadResult<FullscreenMonitor> read_fullscreen(TextReader& r) {
  ZV_TRY(r.skip_ws());
  std::size_t start = r.offset();
  std::string_view found;
  ZV_READ(found, r.identifier());
  const auto& names = kStoredEnum<FullscreenMonitor>.names;
  if (found == names[0]) return fullscreen::Primary{};
  if (found == names[1]) return fullscreen::Window{};
  if (found == names[2]) {
    fullscreen::Chosen c;
    ZV_READ(c, read_record<fullscreen::Chosen>(r, RecordForm::Variant));
    return c;
  }
  return std::unexpected(
      r.error_between(start, r.offset(),
                      {Kind::NoSuchEnumVariant, std::string(found), std::string(kStoredEnum<FullscreenMonitor>.type),
                       std::vector<std::string>(names.begin(), names.end())}));
}

template <class V>
ReadResult<V> read_value(TextReader& r) {
  if constexpr (HasStoredFields<V>) {
    return read_record<V>(r, RecordForm::Named);
  } else if constexpr (std::is_enum_v<V>) {
    return read_enum<V>(r);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return r.string();
  } else if constexpr (std::is_same_v<V, bool>) {
    return r.boolean();
  } else if constexpr (std::is_same_v<V, float>) {
    return r.f32();
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    return read_u32(r);
  } else if constexpr (std::is_same_v<V, std::uint8_t>) {
    return read_u8(r);
  } else if constexpr (std::is_same_v<V, FullscreenMonitor>) {
    return read_fullscreen(r);
  } else if constexpr (IsOptional<V>::value) {
    using T = typename V::value_type;
    return read_option<T>(r, HasStoredFields<T>, [&](RecordForm form) -> ReadResult<T> {
      if constexpr (HasStoredFields<T>) {
        return read_record<T>(r, form);
      } else {
        return read_value<T>(r);
      }
    });
  } else {
    static_assert(std::is_same_v<V, std::map<std::string, audio_mixer::Application>>);
    return read_applications(r);
  }
}

}  // namespace

std::expected<std::string, WriteError> settings_to_ron(const Settings& settings) {
  try {
    TextWriter writer;
    ZV_TRY(write_record(writer, settings));
    return writer.take();
  } catch (const std::bad_alloc&) {
    return std::unexpected(WriteError{WriteError::Kind::Output, {}});
  }
}

ReadResult<Settings> settings_from_ron(std::string_view text) {
  TextReader r(text);
  ZV_TRY(r.check_utf8());
  ZV_TRY(r.read_attributes());
  Settings settings;
  ZV_READ(settings, read_record<Settings>(r, RecordForm::Named));
  ZV_TRY(r.skip_ws());
  if (!r.at_end()) return std::unexpected(r.error({Kind::TrailingCharacters}));
  settings.token.clear();
  return settings;
}

}  // namespace zorvane::settings
