#pragma once
// The RON notation as the settings store writes and reads it: a compact writer with a nesting limit, and a
// reader of the notation's tokens (comments, extension attributes, literals, any value) with a recursion budget.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::settings {

inline constexpr std::uint32_t kRonDepthLimit = 128;

// ---- Writing ----------------------------------------------------------------------------------------------

struct WriteError {
  enum class Kind { Output, InvalidIdentifier, NestingLimit } kind;
  std::string name;  // the refused identifier
  bool operator==(const WriteError&) const = default;
};

// The compact writer: no white space outside strings, record names never written, no extensions.
class TextWriter {
 public:
  explicit TextWriter(std::uint32_t nesting_limit = kRonDepthLimit) : limit_(nesting_limit) {}

  // Opens a record; `name` is checked but not written.
  std::expected<void, WriteError> begin_struct(std::string_view name, std::size_t fields);
  // Opens a struct variant of enum `enum_name`: the variant's name, then its fields as a record.
  std::expected<void, WriteError> begin_struct_variant(std::string_view enum_name, std::string_view variant,
                                                       std::size_t fields);
  // Starts the next field of the innermost record: "," before all but the first, then "name:".
  std::expected<void, WriteError> field(std::string_view name);
  std::expected<void, WriteError> end_struct();

  std::expected<void, WriteError> unit_variant(std::string_view variant);
  void write_str(std::string_view utf8);
  void write_unsigned(std::uint64_t value);
  void write_bool(bool value);
  void write_f32(float value);

  void write_none();
  std::expected<void, WriteError> begin_some();
  void end_some();

  std::expected<void, WriteError> begin_map();
  // Starts the next entry of the innermost map, its key written as a string.
  void map_key(std::string_view key);
  void end_map();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::expected<void, WriteError> enter();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  std::uint32_t limit_;
};

// True for a plain identifier: an ASCII letter or "_", then letters, digits and "_".
bool is_identifier(std::string_view name);
// Appends `utf8` as a double-quoted string literal with the settings text's escapes; a byte that is not part
// of valid UTF-8 is written as U+FFFD so the text always reads back.
void append_quoted(std::string& out, std::string_view utf8);
// The shortest positional text that reads back as `value`, with ".0" after whole numbers ("120.0", "-inf").
std::string format_f32(float value);

// ---- Reading ----------------------------------------------------------------------------------------------

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;  // counted in characters from 1
  bool operator==(const Position&) const = default;
};

struct Span {
  Position start;
  Position end;
  bool operator==(const Span&) const = default;
};

struct ErrorCode {
  enum class Kind {
    Eof,
    ExpectedDifferentStructName,  // name: expected, other: found
    ExpectedNamedStructLike,      // name
    ExpectedStructLike,
    ExpectedStructName,    // name
    DuplicateStructField,  // name: field, other: record
    MissingStructField,    // name: field, other: record
    NoSuchEnumVariant,     // name: found, other: enum, variants
    ExpectedColon,
    ExpectedComma,
    ExpectedOptionEnd,
    ExpectedStructLikeEnd,
    ExpectedArrayEnd,
    ExpectedMap,
    ExpectedMapEnd,
    ExpectedIdentifier,
    ExpectedString,
    ExpectedStringEnd,
    ExpectedChar,
    ExpectedBoolean,
    ExpectedInteger,
    ExpectedFloat,
    ExpectedOption,
    ExpectedValue,
    IntegerOutOfBounds,
    UnderscoreAtBeginning,
    InvalidEscape,
    InvalidUtf8,
    ExpectedAttribute,
    NoSuchExtension,  // name
    TrailingCharacters,
    UnclosedBlockComment,
    ExceededRecursionLimit,
  } kind;
  std::string name{};
  std::string other{};
  std::vector<std::string> variants{};
  bool operator==(const ErrorCode&) const = default;
};

struct ReadError {
  ErrorCode code;
  Span span;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

struct Extensions {
  bool unwrap_newtypes = false;
  bool implicit_some = false;
  bool unwrap_variant_newtypes = false;
  bool explicit_struct_names = false;
};

// A cursor over one RON text. Every read skips white space and comments first.
class TextReader {
 public:
  explicit TextReader(std::string_view text, std::uint32_t recursion_limit = kRonDepthLimit);

  // Fails when the text is not UTF-8; call once before anything else.
  ReadResult<void> check_utf8() const;
  ReadResult<void> skip_ws();
  // Reads leading `#![enable(...)]` attributes and switches their extensions on.
  ReadResult<void> read_attributes();
  const Extensions& extensions() const { return ext_; }

  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte after white space and comments, or 0 at the end.
  ReadResult<char> peek();
  ReadResult<bool> consume(char c);
  // True when the keyword `word` stands here as a whole identifier; consumes it then.
  ReadResult<bool> consume_keyword(std::string_view word);
  // True when an identifier (not a raw string) starts here.
  ReadResult<bool> identifier_follows();
  // Reads an identifier (a raw identifier r#name gives name); "Expected identifier" otherwise.
  ReadResult<std::string_view> identifier();
  // A quoted or raw string literal, unescaped; "Expected string" otherwise.
  ReadResult<std::string> string();
  ReadResult<bool> boolean();
  // An integer literal in 0..=max; "Integer is out of bounds" outside it.
  ReadResult<std::uint64_t> unsigned_integer(std::uint64_t max);
  ReadResult<float> f32();
  // Reads any value of the notation and drops it.
  ReadResult<void> skip_value();

  // Draws on the recursion budget; give it back with leave().
  ReadResult<void> enter();
  void leave() { ++budget_; }

  std::size_t offset() const { return pos_; }
  void rewind(std::size_t offset) { pos_ = offset; }
  ReadError error(ErrorCode code) const { return error_between(pos_, pos_, std::move(code)); }
  ReadError error_between(std::size_t start, std::size_t end, ErrorCode code) const;

 private:
  ReadResult<void> skip_generic_body(char close);
  ReadResult<void> skip_number();
  ReadResult<char32_t> escape();
  Position position_at(std::size_t offset) const;
  char byte_at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }
  std::size_t raw_string_hashes() const;  // hashes of a raw string starting here, or npos

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t budget_;
  Extensions ext_;
};

}  // namespace zorvane::settings

template <>
struct fmt::formatter<zorvane::settings::WriteError> : fmt::formatter<std::string_view> {
  format_context::iterator format(const zorvane::settings::WriteError& e, format_context& ctx) const;
};

template <>
struct fmt::formatter<zorvane::settings::ErrorCode> : fmt::formatter<std::string_view> {
  format_context::iterator format(const zorvane::settings::ErrorCode& e, format_context& ctx) const;
};

template <>
struct fmt::formatter<zorvane::settings::ReadError> : fmt::formatter<std::string_view> {
  format_context::iterator format(const zorvane::settings::ReadError& e, format_context& ctx) const;
};
