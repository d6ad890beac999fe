#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json_error.hpp"

// A parsed JSON text as the protocol readers need it: members in textual order with repeats kept, numbers with
// the form they were written in, and where each value ends in the text.
namespace zorvane::protocol::json {

struct Member;

struct Node {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,    // an integer without sign that fits u64
    Negative,    // an integer with a minus sign that fits i64, "-0" included
    BigInteger,  // an integer beyond both ranges; `text` holds its digits
    Float,       // a number with fraction or exponent; `text` holds it as written
    String,
    Array,
    Object,
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
  std::string text;  // a string's decoded text, or the literal of a Negative, BigInteger or Float number
  std::vector<Node> items;
  std::vector<Member> members;
  std::size_t end = 0;  // byte offset just past the value's last byte
};

struct Member {
  std::string key;
  std::size_t key_end = 0;
  Node value;
};

inline Node make_node(Node::Kind kind, std::size_t end) {
  Node node;
  node.kind = kind;
  node.end = end;
  return node;
}

// A fault found while reading, located by a byte offset into the text; turned into a JsonError at the top.
struct Fault {
  std::string message;
  std::size_t offset = 0;
};

// The member of the top-level object (or the first element of a top-level array) that names a message's kind.
// It is checked while the text is parsed, so its faults come in textual order with syntax errors; it is left out
// of the parsed tree.
struct TagRule {
  std::string_view key;                     // "type"
  std::span<const std::string_view> names;  // the kinds, in declaration order
};

struct Document {
  Node root;
  std::optional<std::size_t> tag;              // index into TagRule::names when the tag was met
  std::optional<std::size_t> trailing_offset;  // where something other than white space follows the value
};

inline constexpr std::size_t kMaxDepth = 127;

// Parses one JSON value with nlohmann-json's SAX reader. Syntax errors, a nesting deeper than kMaxDepth and the
// tag's faults fail here; anything after the value is only recorded, since the caller reports the value's own
// faults first.
std::expected<Document, Fault> parse_document(std::string_view text, const TagRule* tag = nullptr);

// The error for a fault, with the line and column of the fault's offset in `text`.
JsonError to_error(std::string_view text, Fault fault);

}  // namespace zorvane::protocol::json
