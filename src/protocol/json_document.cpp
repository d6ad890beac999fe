#include "protocol/json_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "protocol/json_read.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::protocol::json {
namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// nlohmann-json's error id for a number that does not fit a double.
constexpr int kNumberOverflow = 406;

// A well-formed number beyond the range of a double, which nlohmann-json refuses outright although the reading
// rules hold such a value back like any other (and judge it only where a field must read it).
struct BigNumber {
  std::size_t start = 0;
  std::string literal;
};

// The length of the longest prefix of `t` that is a JSON number, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?,
// as nlohmann-json's reader takes it; 0 when there is none.
std::size_t json_number_length(std::string_view t) {
  auto digits = [&](std::size_t i) {
    while (i < t.size() && is_digit(t[i]))
      ++i;
    return i;
  };
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return 0;
  i = t[i] == '0' ? i + 1 : digits(i);
  if (i + 1 < t.size() && t[i] == '.' && is_digit(t[i + 1])) i = digits(i + 1);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && is_digit(t[j])) i = digits(j);
  }
  return i;
}

// True when a well-formed number's magnitude is too large for a double (too small only rounds to zero).
bool overflows_double(std::string_view literal) {
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: it overflows when its decimal order is not negative.
  std::string_view t = literal;
  if (t.starts_with('-')) t.remove_prefix(1);
  const auto exp_at = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, exp_at);
  long long exponent = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view e = t.substr(exp_at + 1);
    const bool negative = e.starts_with('-');
    if (e.starts_with('-') || e.starts_with('+')) e.remove_prefix(1);
    for (char c : e)
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  while (!whole.empty() && whole.front() == '0')
    whole.remove_prefix(1);
  long long order = 0;
  if (!whole.empty()) {
    order = static_cast<long long>(whole.size()) - 1 + exponent;
  } else {
    const auto first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return false;
    order = exponent - static_cast<long long>(first) - 1;
  }
  return order >= 0;
}

// A copy of `text` in which every number beyond double range outside strings is replaced by "0" and spaces of
// the same length, so that offsets stay; the numbers replaced are listed in textual order.
std::string tame_big_numbers(std::string_view text, std::vector<BigNumber>& found) {
  std::string copy(text);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && !is_digit(c)) continue;
    const auto length = json_number_length(text.substr(i));
    if (length == 0) continue;
    const auto literal = text.substr(i, length);
    if (overflows_double(literal)) {
      found.push_back(BigNumber{.start = i, .literal = std::string(literal)});
      copy[i] = '0';
      std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(i) + 1, length - 1, ' ');
    }
    i += length - 1;
  }
  return copy;
}

// Hands the text to nlohmann-json byte by byte and remembers how far it has read, since its SAX events carry no
// positions of their own.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* base, const char* at, std::size_t* consumed)
      : base_(base), at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* base_ = nullptr;
  const char* at_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// nlohmann-json's text without its exception prefix and position (we give positions separately), and with any
// byte of the input that is not UTF-8 replaced, since the text may reach the screen.
std::string syntax_message(const nlohmann::detail::exception& ex) {
  std::string_view m = ex.what();
  if (auto p = m.find("] "); p != std::string_view::npos) m.remove_prefix(p + 2);
  if (m.starts_with("parse error")) {
    if (auto p = m.find(": "); p != std::string_view::npos) m.remove_prefix(p + 2);
  }
  std::string out;
  while (!m.empty()) {
    if (auto d = utf8::decode_first(m)) {
      out.append(m.substr(0, d->length));
      m.remove_prefix(d->length);
    } else {
      out += "\xEF\xBF\xBD";
      m.remove_prefix(1);
    }
  }
  return out;
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t* consumed, const TagRule* tag,
              const std::vector<BigNumber>* big = nullptr)
      : text_(text), consumed_(consumed), tag_(tag), big_(big) {}

  bool null() { return add_scalar(make_node(Node::Kind::Null, *consumed_)); }

  bool boolean(bool value) {
    auto node = make_node(Node::Kind::Bool, *consumed_);
    node.boolean = value;
    return add_scalar(std::move(node));
  }

  bool number_integer(std::int64_t value) {
    // nlohmann-json reports only integers written with a minus sign here.
    auto node = make_node(Node::Kind::Negative, number_end());
    node.negative_value = value;
    node.text = value == 0 ? "-0" : std::to_string(value);
    return add_scalar(std::move(node));
  }

  bool number_unsigned(std::uint64_t value) {
    if (auto big = take_big_number()) return add_scalar(std::move(*big));
    auto node = make_node(Node::Kind::Unsigned, number_end());
    node.unsigned_value = value;
    return add_scalar(std::move(node));
  }

  bool number_float(double value, const std::string& literal) {
    const bool integer = literal.find_first_of(".eE") == std::string::npos;
    auto node = make_node(integer ? Node::Kind::BigInteger : Node::Kind::Float, number_end());
    node.float_value = value;
    node.text = literal;
    return add_scalar(std::move(node));
  }

  bool string(std::string& value) {
    auto node = make_node(Node::Kind::String, *consumed_);
    node.text = std::move(value);
    return add_scalar(std::move(node));
  }

  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (tag_ != nullptr && stack_.size() == 1 && name == tag_->key) {
      if (tag_seen_) return fail(duplicate_field(tag_->key, *consumed_));
      tag_seen_ = true;
      awaiting_tag_ = true;
      return true;
    }
    auto& member = stack_.back()->members.emplace_back();
    member.key = std::move(name);
    member.key_end = *consumed_;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (ex.id == kNumberOverflow) overflow_ = true;
    if (root_done_) {
      auto at = root_.end;
      while (at < text_.size() && is_json_space(text_[at]))
        ++at;
      trailing_ = at + 1;
    } else {
      fault_ = Fault{.message = syntax_message(ex), .offset = position};
    }
    return false;
  }

  std::optional<Fault>& fault() { return fault_; }
  bool overflow() const { return overflow_; }
  Document take() { return Document{.root = std::move(root_), .tag = tag_index_, .trailing_offset = trailing_}; }

 private:
  // A number is known to have ended only when the byte after it was read; step back over that byte.
  std::size_t number_end() const {
    auto end = *consumed_;
    if (end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return end;
  }

  // The node of a number beyond double range that stood where the parser has just read the "0" put in its place.
  std::optional<Node> take_big_number() {
    if (big_ == nullptr || next_big_ >= big_->size()) return std::nullopt;
    const auto& big = (*big_)[next_big_];
    if (big.start + 1 != number_end()) return std::nullopt;
    ++next_big_;
    const bool integer = big.literal.find_first_of(".eE") == std::string::npos;
    auto node = make_node(integer ? Node::Kind::BigInteger : Node::Kind::Float, big.start + big.literal.size());
    node.float_value = big.literal.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    node.text = big.literal;
    return node;
  }

  bool fail(Fault fault) {
    fault_ = std::move(fault);
    return false;
  }

  // True when the next value is the tag: the value of the tag member, or the first element of a top-level array.
  bool next_is_tag() {
    if (tag_ == nullptr || stack_.size() != 1) return false;
    if (awaiting_tag_) {
      awaiting_tag_ = false;
      return true;
    }
    if (stack_.back()->kind == Node::Kind::Array && !array_tag_taken_) {
      array_tag_taken_ = true;
      return true;
    }
    return false;
  }

  bool check_tag(const Node& value) {
    if (value.kind != Node::Kind::String) return fail(invalid_type(value, "variant identifier"));
    for (std::size_t i = 0; i < tag_->names.size(); ++i) {
      if (tag_->names[i] == value.text) {
        tag_index_ = i;
        return true;
      }
    }
    return fail(unknown_variant(value.text, tag_->names, value.end));
  }

  Node* place(Node node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    parent.members.back().value = std::move(node);
    return &parent.members.back().value;
  }

  bool add_scalar(Node node) {
    if (next_is_tag()) return check_tag(node);
    place(std::move(node));
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  bool open(Node::Kind kind) {
    auto node = make_node(kind, *consumed_);
    if (stack_.size() >= kMaxDepth) return fail(Fault{.message = "recursion limit exceeded", .offset = *consumed_});
    if (next_is_tag()) return fail(invalid_type(node, "variant identifier"));
    stack_.push_back(place(std::move(node)));
    return true;
  }

  bool close() {
    stack_.back()->end = *consumed_;
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  const TagRule* tag_;
  const std::vector<BigNumber>* big_;
  std::size_t next_big_ = 0;
  bool overflow_ = false;
  Node root_;
  std::vector<Node*> stack_;  // parents stay put: only the innermost open container grows
  bool root_done_ = false;
  bool tag_seen_ = false;
  bool awaiting_tag_ = false;
  bool array_tag_taken_ = false;
  std::optional<std::size_t> tag_index_;
  std::optional<std::size_t> trailing_;
  std::optional<Fault> fault_;
};

}  // namespace

namespace {

std::expected<Document, Fault> parse_once(std::string_view text, const TagRule* tag, const std::vector<BigNumber>* big,
                                          bool& overflow) {
  std::size_t consumed = 0;
  TreeBuilder builder(text, &consumed, tag, big);
  const char* base = text.data();
  nlohmann::json::sax_parse(CountingIterator(base, base, &consumed),
                            CountingIterator(base, base + text.size(), &consumed), &builder,
                            nlohmann::json::input_format_t::json, true, false);
  overflow = builder.overflow();
  if (auto& fault = builder.fault()) return std::unexpected(std::move(*fault));
  auto document = builder.take();
  // nlohmann-json takes a NUL byte for the end of the input, so whatever follows one is looked at here.
  if (!document.trailing_offset) {
    auto at = document.root.end;
    while (at < text.size() && is_json_space(text[at]))
      ++at;
    if (at < text.size()) document.trailing_offset = at + 1;
  }
  return document;
}

}  // namespace

std::expected<Document, Fault> parse_document(std::string_view text, const TagRule* tag) {
  // nlohmann-json skips a leading byte order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(Fault{.message = "syntax error while parsing value - byte order mark", .offset = 1});
  }
  bool overflow = false;
  auto document = parse_once(text, tag, nullptr, overflow);
  if (document || !overflow) return document;
  // Rare: read again with the big numbers set aside, then put them back into the tree as they were written.
  std::vector<BigNumber> big;
  const auto tamed = tame_big_numbers(text, big);
  return parse_once(tamed, tag, &big, overflow);
}

JsonError to_error(std::string_view text, Fault fault) {
  const auto offset = std::min(fault.offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{.message = std::move(fault.message), .line = line, .column = offset - line_start};
}

}  // namespace zorvane::protocol::json
