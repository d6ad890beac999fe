#include "protocol/json_document.hpp"

#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "protocol/json_read.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::protocol::json {
namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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
  TreeBuilder(std::string_view text, const std::size_t* consumed, const TagRule* tag)
      : text_(text), consumed_(consumed), tag_(tag) {}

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
  Document take() { return Document{.root = std::move(root_), .tag = tag_index_, .trailing_offset = trailing_}; }

 private:
  // A number is known to have ended only when the byte after it was read; step back over that byte.
  std::size_t number_end() const {
    auto end = *consumed_;
    if (end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return end;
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

std::expected<Document, Fault> parse_document(std::string_view text, const TagRule* tag) {
  // nlohmann-json skips a leading byte order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(Fault{.message = "syntax error while parsing value - byte order mark", .offset = 1});
  }
  std::size_t consumed = 0;
  TreeBuilder builder(text, &consumed, tag);
  const char* base = text.data();
  nlohmann::json::sax_parse(CountingIterator(base, base, &consumed),
                            CountingIterator(base, base + text.size(), &consumed), &builder,
                            nlohmann::json::input_format_t::json, true, false);
  if (auto& fault = builder.fault()) return std::unexpected(std::move(*fault));
  return builder.take();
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
