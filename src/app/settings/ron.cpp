#include "app/settings/ron.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "app/settings/escape_table.hpp"

namespace zorvane::settings {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_continue(char c) {
  return is_ident_start(c) || is_digit(c);
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes one UTF-8 character at `i`, advancing past it; none for an invalid or truncated sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool escaped_code_point(char32_t cp) {
  if (cp >= 0x3FFFE) return true;
  std::span ranges(detail::kEscapedRanges, detail::kEscapedRangeCount);
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t v, const detail::CodeRange& r) { return v < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

int digit_value(char c, int base) {
  int v;
  if (is_digit(c)) {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  } else {
    return -1;
  }
  return v < base ? v : -1;
}

// End of a decimal float literal (digits, fraction, exponent, "_" after a digit) starting at `i`, or npos.
std::size_t scan_decimal(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
  bool digits = false;
  if (is_digit(at(i))) {
    digits = true;
    while (is_digit(at(i)) || at(i) == '_')
      ++i;
  }
  if (at(i) == '.' && (digits || is_digit(at(i + 1)))) {
    ++i;
    if (is_digit(at(i))) {
      digits = true;
      while (is_digit(at(i)) || at(i) == '_')
        ++i;
    }
  }
  if (!digits) return npos;
  if (at(i) == 'e' || at(i) == 'E') {
    std::size_t k = i + 1;
    if (at(k) == '+' || at(k) == '-') ++k;
    if (!is_digit(at(k))) return npos;
    while (is_digit(at(k)) || at(k) == '_')
      ++k;
    i = k;
  }
  return i;
}

// Whether a decimal literal too large or too small for a float is on the large side.
bool magnitude_above_one(std::string_view digits) {
  std::int64_t order = 0;
  std::size_t e = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, e);
  if (e != npos) {
    std::string_view exp = digits.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    std::int64_t v = 0;
    for (char c : exp)
      v = std::min<std::int64_t>(v * 10 + (c - '0'), 1'000'000'000);
    order = neg ? -v : v;
  }
  std::size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::size_t lead = whole.find_first_not_of('0');
  if (lead != npos) return order + static_cast<std::int64_t>(whole.size() - lead) - 1 >= 0;
  std::string_view frac = dot == npos ? std::string_view{} : mantissa.substr(dot + 1);
  std::size_t first = frac.find_first_not_of('0');
  return first != npos && order - static_cast<std::int64_t>(first) - 1 >= 0;
}

}  // namespace

// ---- Writing ----------------------------------------------------------------------------------------------

bool is_identifier(std::string_view name) {
  return !name.empty() && is_ident_start(name[0]) && std::all_of(name.begin(), name.end(), is_ident_continue);
}

void append_quoted(std::string& out, std::string_view utf8) {
  out += '"';
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t start = i;
    auto cp = decode_utf8(utf8, i);
    if (!cp) {
      ++i;
      append_utf8(out, 0xFFFD);
      continue;
    }
    switch (*cp) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (escaped_code_point(*cp)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
        } else {
          out.append(utf8.substr(start, i - start));
        }
    }
  }
  out += '"';
}

std::string format_f32(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-NaN" : "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits come in scientific form ("-1.5e+20"); they are laid out positionally here, since the
  // fixed form of to_chars prints every exact digit of a large value.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, ec == std::errc{} ? end : buf);
  std::string text;
  if (!sci.empty() && sci[0] == '-') {
    text += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (exp >= 0) {
    auto whole = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= whole) {
      text += digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      text += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  } else {
    text += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return text;
}

std::expected<void, WriteError> TextWriter::enter() {
  if (first_.size() >= limit_) return std::unexpected(WriteError{WriteError::Kind::NestingLimit, {}});
  first_.push_back(true);
  return {};
}

std::expected<void, WriteError> TextWriter::begin_struct(std::string_view name, std::size_t /*fields*/) {
  if (!is_identifier(name)) return std::unexpected(WriteError{WriteError::Kind::InvalidIdentifier, std::string(name)});
  if (auto r = enter(); !r) return r;
  out_ += '(';
  return {};
}

std::expected<void, WriteError> TextWriter::begin_struct_variant(std::string_view enum_name, std::string_view variant,
                                                                 std::size_t /*fields*/) {
  for (auto name : {enum_name, variant}) {
    if (!is_identifier(name)) {
      return std::unexpected(WriteError{WriteError::Kind::InvalidIdentifier, std::string(name)});
    }
  }
  if (auto r = enter(); !r) return r;
  out_ += variant;
  out_ += '(';
  return {};
}

std::expected<void, WriteError> TextWriter::field(std::string_view name) {
  if (!is_identifier(name)) return std::unexpected(WriteError{WriteError::Kind::InvalidIdentifier, std::string(name)});
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  out_ += name;
  out_ += ':';
  return {};
}

std::expected<void, WriteError> TextWriter::end_struct() {
  out_ += ')';
  first_.pop_back();
  return {};
}

std::expected<void, WriteError> TextWriter::unit_variant(std::string_view variant) {
  if (!is_identifier(variant)) {
    return std::unexpected(WriteError{WriteError::Kind::InvalidIdentifier, std::string(variant)});
  }
  out_ += variant;
  return {};
}

void TextWriter::write_str(std::string_view utf8) {
  append_quoted(out_, utf8);
}
void TextWriter::write_unsigned(std::uint64_t value) {
  fmt::format_to(std::back_inserter(out_), "{}", value);
}
void TextWriter::write_bool(bool value) {
  out_ += value ? "true" : "false";
}
void TextWriter::write_f32(float value) {
  out_ += format_f32(value);
}
void TextWriter::write_none() {
  out_ += "None";
}

std::expected<void, WriteError> TextWriter::begin_some() {
  if (auto r = enter(); !r) return r;
  out_ += "Some(";
  return {};
}

void TextWriter::end_some() {
  out_ += ')';
  first_.pop_back();
}

std::expected<void, WriteError> TextWriter::begin_map() {
  if (auto r = enter(); !r) return r;
  out_ += '{';
  return {};
}

void TextWriter::map_key(std::string_view key) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  append_quoted(out_, key);
  out_ += ':';
}

void TextWriter::end_map() {
  out_ += '}';
  first_.pop_back();
}

// ---- Reading ----------------------------------------------------------------------------------------------

using Kind = ErrorCode::Kind;

TextReader::TextReader(std::string_view text, std::uint32_t recursion_limit) : text_(text), budget_(recursion_limit) {}

ReadResult<void> TextReader::check_utf8() const {
  std::size_t i = 0;
  while (i < text_.size()) {
    std::size_t at = i;
    if (!decode_utf8(text_, i)) return std::unexpected(error_between(at, at, {Kind::InvalidUtf8}));
  }
  return {};
}

Position TextReader::position_at(std::size_t offset) const {
  Position p;
  offset = std::min(offset, text_.size());
  for (std::size_t i = 0; i < offset; ++i) {
    auto b = static_cast<unsigned char>(text_[i]);
    if (b == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

ReadError TextReader::error_between(std::size_t start, std::size_t end, ErrorCode code) const {
  return ReadError{std::move(code), Span{position_at(start), position_at(end)}};
}

ReadResult<void> TextReader::skip_ws() {
  for (;;) {
    while (pos_ < text_.size() && is_space(text_[pos_]))
      ++pos_;
    if (byte_at(pos_) == '/' && byte_at(pos_ + 1) == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n')
        ++pos_;
      continue;
    }
    if (byte_at(pos_) == '/' && byte_at(pos_ + 1) == '*') {
      std::size_t start = pos_;
      pos_ += 2;
      int depth = 1;
      while (depth > 0) {
        if (pos_ >= text_.size()) return std::unexpected(error_between(start, pos_, {Kind::UnclosedBlockComment}));
        if (text_[pos_] == '/' && byte_at(pos_ + 1) == '*') {
          ++depth, pos_ += 2;
        } else if (text_[pos_] == '*' && byte_at(pos_ + 1) == '/') {
          --depth, pos_ += 2;
        } else {
          ++pos_;
        }
      }
      continue;
    }
    return {};
  }
}

ReadResult<void> TextReader::read_attributes() {
  for (;;) {
    if (auto r = skip_ws(); !r) return r;
    if (byte_at(pos_) != '#') return {};
    std::size_t start = pos_++;
    auto fail = [&] { return std::unexpected(error_between(start, pos_, {Kind::ExpectedAttribute})); };
    for (char c : {'!', '['}) {
      auto got = consume(c);
      if (!got) return std::unexpected(got.error());
      if (!*got) return fail();
    }
    auto word = consume_keyword("enable");
    if (!word) return std::unexpected(word.error());
    auto open = word.value() ? consume('(') : ReadResult<bool>(false);
    if (!open) return std::unexpected(open.error());
    if (!*open) return fail();
    for (;;) {
      auto close = consume(')');
      if (!close) return std::unexpected(close.error());
      if (*close) break;
      if (auto r = skip_ws(); !r) return r;
      std::size_t name_start = pos_;
      auto name = identifier();
      if (!name) return std::unexpected(name.error());
      if (*name == "unwrap_newtypes") {
        ext_.unwrap_newtypes = true;
      } else if (*name == "implicit_some") {
        ext_.implicit_some = true;
      } else if (*name == "unwrap_variant_newtypes") {
        ext_.unwrap_variant_newtypes = true;
      } else if (*name == "explicit_struct_names") {
        ext_.explicit_struct_names = true;
      } else {
        return std::unexpected(error_between(name_start, pos_, {Kind::NoSuchExtension, std::string(*name)}));
      }
      auto comma = consume(',');
      if (!comma) return std::unexpected(comma.error());
      if (!*comma) {
        auto end = consume(')');
        if (!end) return std::unexpected(end.error());
        if (!*end) return fail();
        break;
      }
    }
    auto end = consume(']');
    if (!end) return std::unexpected(end.error());
    if (!*end) return fail();
  }
}

ReadResult<char> TextReader::peek() {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  return byte_at(pos_);
}

ReadResult<bool> TextReader::consume(char c) {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  if (byte_at(pos_) != c || at_end()) return false;
  ++pos_;
  return true;
}

ReadResult<bool> TextReader::consume_keyword(std::string_view word) {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  if (!text_.substr(pos_).starts_with(word) || is_ident_continue(byte_at(pos_ + word.size()))) return false;
  pos_ += word.size();
  return true;
}

std::size_t TextReader::raw_string_hashes() const {
  if (byte_at(pos_) != 'r') return npos;
  std::size_t k = pos_ + 1;
  while (byte_at(k) == '#')
    ++k;
  return byte_at(k) == '"' ? k - pos_ - 1 : npos;
}

ReadResult<bool> TextReader::identifier_follows() {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  return is_ident_start(byte_at(pos_)) && raw_string_hashes() == npos;
}

ReadResult<std::string_view> TextReader::identifier() {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  std::size_t start = pos_;
  if (byte_at(pos_) == 'r' && byte_at(pos_ + 1) == '#' && is_ident_start(byte_at(pos_ + 2))) start = pos_ + 2;
  if (!is_ident_start(byte_at(start)) || raw_string_hashes() != npos)
    return std::unexpected(error({Kind::ExpectedIdentifier}));
  std::size_t end = start;
  while (is_ident_continue(byte_at(end)))
    ++end;
  pos_ = end;
  return text_.substr(start, end - start);
}

ReadResult<char32_t> TextReader::escape() {
  std::size_t start = pos_++;  // the backslash
  auto invalid = [&] { return std::unexpected(error_between(start, pos_, {Kind::InvalidEscape})); };
  if (at_end()) return std::unexpected(error({Kind::ExpectedStringEnd}));
  char c = text_[pos_++];
  auto hex = [&](std::size_t count, char32_t& out) {
    out = 0;
    for (std::size_t k = 0; k < count; ++k) {
      int d = digit_value(byte_at(pos_), 16);
      if (d < 0) return false;
      out = out * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return true;
  };
  switch (c) {
    case '"':
      return U'"';
    case '\'':
      return U'\'';
    case '\\':
      return U'\\';
    case '/':
      return U'/';
    case 'b':
      return U'\b';
    case 'f':
      return U'\f';
    case 'n':
      return U'\n';
    case 'r':
      return U'\r';
    case 't':
      return U'\t';
    case '0':
      return U'\0';
    case 'x': {
      char32_t v;
      if (!hex(2, v) || v > 0x7F) return invalid();
      return v;
    }
    case 'u': {
      char32_t v = 0;
      if (byte_at(pos_) == '{') {
        ++pos_;
        std::size_t digits = 0;
        while (digits < 6 && digit_value(byte_at(pos_), 16) >= 0) {
          v = v * 16 + static_cast<char32_t>(digit_value(text_[pos_++], 16));
          ++digits;
        }
        if (digits == 0 || byte_at(pos_) != '}') return invalid();
        ++pos_;
      } else {
        if (!hex(4, v)) return invalid();
        if (v >= 0xD800 && v <= 0xDBFF) {
          char32_t low;
          if (byte_at(pos_) != '\\' || byte_at(pos_ + 1) != 'u') return invalid();
          pos_ += 2;
          if (!hex(4, low) || low < 0xDC00 || low > 0xDFFF) return invalid();
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return invalid();
      return v;
    }
    default:
      return invalid();
  }
}

ReadResult<std::string> TextReader::string() {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  std::size_t start = pos_;
  std::string out;
  if (byte_at(pos_) == '"') {
    ++pos_;
    for (;;) {
      if (at_end()) return std::unexpected(error_between(start, pos_, {Kind::ExpectedStringEnd}));
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        auto cp = escape();
        if (!cp) return std::unexpected(cp.error());
        append_utf8(out, *cp);
      } else {
        out += c;
        ++pos_;
      }
    }
  }
  if (std::size_t hashes = raw_string_hashes(); hashes != npos) {
    std::size_t body = pos_ + 2 + hashes;
    std::string closing = "\"" + std::string(hashes, '#');
    std::size_t end = text_.find(closing, body);
    if (end == npos) {
      pos_ = text_.size();
      return std::unexpected(error_between(start, pos_, {Kind::ExpectedStringEnd}));
    }
    pos_ = end + closing.size();
    return std::string(text_.substr(body, end - body));
  }
  return std::unexpected(error({Kind::ExpectedString}));
}

ReadResult<bool> TextReader::boolean() {
  for (bool value : {true, false}) {
    auto got = consume_keyword(value ? "true" : "false");
    if (!got) return std::unexpected(got.error());
    if (*got) return value;
  }
  return std::unexpected(error({Kind::ExpectedBoolean}));
}

ReadResult<std::uint64_t> TextReader::unsigned_integer(std::uint64_t max) {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  std::size_t start = pos_;
  bool negative = false;
  if (byte_at(pos_) == '+' || byte_at(pos_) == '-') negative = text_[pos_++] == '-';
  int base = 10;
  if (byte_at(pos_) == '0') {
    char p = byte_at(pos_ + 1);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) pos_ += 2;
  }
  if (base != 10 && byte_at(pos_) == '_') {
    return std::unexpected(error_between(start, pos_, {Kind::UnderscoreAtBeginning}));
  }
  if (digit_value(byte_at(pos_), base) < 0) {
    pos_ = start;
    return std::unexpected(error({Kind::ExpectedInteger}));
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (;; ++pos_) {
    char c = byte_at(pos_);
    if (c == '_') continue;
    int d = digit_value(c, base);
    if (d < 0) break;
    auto ud = static_cast<std::uint64_t>(d);
    if (value > (std::numeric_limits<std::uint64_t>::max() - ud) / static_cast<std::uint64_t>(base)) overflow = true;
    value = value * static_cast<std::uint64_t>(base) + ud;
  }
  char next = byte_at(pos_);
  if (next == '.' || is_ident_continue(next))
    return std::unexpected(error_between(start, pos_, {Kind::ExpectedInteger}));
  if (overflow || (negative && value != 0) || value > max) {
    return std::unexpected(error_between(start, pos_, {Kind::IntegerOutOfBounds}));
  }
  return value;
}

ReadResult<float> TextReader::f32() {
  if (auto r = skip_ws(); !r) return std::unexpected(r.error());
  std::size_t start = pos_;
  bool negative = false;
  if (byte_at(pos_) == '+' || byte_at(pos_) == '-') negative = text_[pos_++] == '-';
  auto sign = [&](float v) { return negative ? -v : v; };
  for (auto [word, value] : {std::pair{std::string_view("inf"), std::numeric_limits<float>::infinity()},
                             std::pair{std::string_view("NaN"), std::numeric_limits<float>::quiet_NaN()}}) {
    if (text_.substr(pos_).starts_with(word) && !is_ident_continue(byte_at(pos_ + word.size()))) {
      pos_ += word.size();
      return sign(value);
    }
  }
  std::size_t end = scan_decimal(text_, pos_);
  if (end == npos || is_ident_continue(byte_at(end)) || byte_at(end) == '.') {
    pos_ = start;
    return std::unexpected(error({Kind::ExpectedFloat}));
  }
  std::string digits;
  for (char c : text_.substr(pos_, end - pos_)) {
    if (c != '_') digits += c;
  }
  pos_ = end;
  float value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = magnitude_above_one(digits) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc{} || ptr != digits.data() + digits.size()) {
    return std::unexpected(error_between(start, pos_, {Kind::ExpectedFloat}));
  }
  return sign(value);
}

ReadResult<void> TextReader::enter() {
  if (budget_ == 0) return std::unexpected(error({Kind::ExceededRecursionLimit}));
  --budget_;
  return {};
}

ReadResult<void> TextReader::skip_number() {
  std::size_t start = pos_;
  if (byte_at(pos_) == '+' || byte_at(pos_) == '-') ++pos_;
  for (std::string_view word : {"inf", "NaN"}) {
    if (text_.substr(pos_).starts_with(word) && !is_ident_continue(byte_at(pos_ + word.size()))) {
      pos_ += word.size();
      return {};
    }
  }
  if (byte_at(pos_) == '0' && (byte_at(pos_ + 1) == 'x' || byte_at(pos_ + 1) == 'o' || byte_at(pos_ + 1) == 'b')) {
    pos_ = start;
    auto r = unsigned_integer(std::numeric_limits<std::uint64_t>::max());
    if (!r && r.error().code.kind != Kind::IntegerOutOfBounds) return std::unexpected(r.error());
    return {};
  }
  std::size_t end = scan_decimal(text_, pos_);
  if (end == npos) {
    pos_ = start;
    return std::unexpected(error({Kind::ExpectedValue}));
  }
  pos_ = end;
  return {};
}

ReadResult<void> TextReader::skip_generic_body(char close) {
  bool first = true;
  bool comma = false;
  for (;;) {
    auto done = consume(close);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
    if (!first && !comma) {
      Kind end_kind = close == ')'   ? Kind::ExpectedStructLikeEnd
                      : close == ']' ? Kind::ExpectedArrayEnd
                                     : Kind::ExpectedMapEnd;
      return std::unexpected(error({at_end() ? end_kind : Kind::ExpectedComma}));
    }
    if (at_end()) return std::unexpected(error({close == '}' ? Kind::ExpectedMapEnd : Kind::Eof}));
    first = false;
    if (close == '}') {
      if (auto r = skip_value(); !r) return r;
      auto colon = consume(':');
      if (!colon) return std::unexpected(colon.error());
      if (!*colon) return std::unexpected(error({Kind::ExpectedColon}));
    } else if (close == ')') {
      // A field name and its colon, or a tuple element.
      auto ident = identifier_follows();
      if (!ident) return std::unexpected(ident.error());
      if (*ident) {
        std::size_t save = pos_;
        (void)identifier();
        auto colon = consume(':');
        if (!colon) return std::unexpected(colon.error());
        if (!*colon) pos_ = save;
      }
    }
    if (auto r = skip_value(); !r) return r;
    auto c = consume(',');
    if (!c) return std::unexpected(c.error());
    comma = *c;
  }
}

ReadResult<void> TextReader::skip_value() {
  if (auto r = skip_ws(); !r) return r;
  if (at_end()) return std::unexpected(error({Kind::Eof}));
  char c = text_[pos_];
  if (c == '"' || raw_string_hashes() != npos) {
    auto s = string();
    if (!s) return std::unexpected(s.error());
    return {};
  }
  if (c == '\'') {
    std::size_t start = pos_++;
    if (byte_at(pos_) == '\\') {
      if (auto cp = escape(); !cp) return std::unexpected(cp.error());
    } else if (at_end() || byte_at(pos_) == '\'' || !decode_utf8(text_, pos_)) {
      return std::unexpected(error_between(start, pos_, {Kind::ExpectedChar}));
    }
    if (byte_at(pos_) != '\'') return std::unexpected(error_between(start, pos_, {Kind::ExpectedChar}));
    ++pos_;
    return {};
  }
  if (c == '(' || c == '[' || c == '{') {
    if (auto r = enter(); !r) return r;
    ++pos_;
    auto r = skip_generic_body(c == '(' ? ')' : c == '[' ? ']' : '}');
    leave();
    return r;
  }
  if (is_digit(c) || c == '+' || c == '-' || c == '.') return skip_number();
  if (is_ident_start(c)) {
    for (std::string_view word : {"inf", "NaN"}) {
      if (text_.substr(pos_).starts_with(word) && !is_ident_continue(byte_at(pos_ + word.size()))) return skip_number();
    }
    (void)identifier();
    auto open = consume('(');
    if (!open) return std::unexpected(open.error());
    if (!*open) return {};
    if (auto r = enter(); !r) return r;
    auto r = skip_generic_body(')');
    leave();
    return r;
  }
  return std::unexpected(error({Kind::ExpectedValue}));
}

}  // namespace zorvane::settings

namespace {

// A name taken from the text is shown by its first 64 bytes (whole characters) and "…": an error reaches the log,
// and a file of one long identifier must not follow it there.
constexpr std::size_t kShownNameBytes = 64;

std::string shown(std::string_view name) {
  if (name.size() <= kShownNameBytes) return std::string(name);
  std::size_t cut = kShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(name.substr(0, cut)) + "…";
}

std::string one_of(const std::vector<std::string>& alts) {
  switch (alts.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("expected `{}` instead", alts[0]);
    case 2:
      return fmt::format("expected either `{}` or `{}` instead", alts[0], alts[1]);
    default: {
      std::string out = fmt::format("expected one of `{}`", alts[0]);
      for (std::size_t i = 1; i + 1 < alts.size(); ++i)
        out += fmt::format(", `{}`", alts[i]);
      out += fmt::format(", or `{}` instead", alts.back());
      return out;
    }
  }
}

}  // namespace

fmt::format_context::iterator fmt::formatter<zorvane::settings::WriteError>::format(
    const zorvane::settings::WriteError& e, format_context& ctx) const {
  using K = zorvane::settings::WriteError::Kind;
  switch (e.kind) {
    case K::Output:
      return fmt::format_to(ctx.out(), "the output could not grow");
    case K::InvalidIdentifier:
      return fmt::format_to(ctx.out(), "Invalid identifier `{}`", e.name);
    case K::NestingLimit:
      return fmt::format_to(ctx.out(), "Exceeded recursion limit");
  }
  return ctx.out();
}

fmt::format_context::iterator fmt::formatter<zorvane::settings::ErrorCode>::format(
    const zorvane::settings::ErrorCode& e, format_context& ctx) const {
  using K = zorvane::settings::ErrorCode::Kind;
  auto out = ctx.out();
  switch (e.kind) {
    case K::Eof:
      return fmt::format_to(out, "Unexpected end of RON");
    case K::ExpectedDifferentStructName:
      return fmt::format_to(out, "Expected struct `{}` but found `{}`", shown(e.name), shown(e.other));
    case K::ExpectedNamedStructLike:
      return fmt::format_to(out, "Expected opening `(` for struct `{}`", shown(e.name));
    case K::ExpectedStructLike:
      return fmt::format_to(out, "Expected opening `(`");
    case K::ExpectedStructName:
      return fmt::format_to(out, "Expected the explicit struct name `{}`, but none was found", shown(e.name));
    case K::DuplicateStructField:
      return fmt::format_to(out, "Unexpected duplicate field named `{}` in `{}`", shown(e.name), shown(e.other));
    case K::MissingStructField:
      return fmt::format_to(out, "Unexpected missing field named `{}` in `{}`", shown(e.name), shown(e.other));
    case K::NoSuchEnumVariant:
      return fmt::format_to(out, "Unexpected variant named `{}` in enum `{}`, {}", shown(e.name), shown(e.other),
                            one_of(e.variants));
    case K::ExpectedColon:
      return fmt::format_to(out, "Expected colon");
    case K::ExpectedComma:
      return fmt::format_to(out, "Expected comma");
    case K::ExpectedOptionEnd:
    case K::ExpectedStructLikeEnd:
      return fmt::format_to(out, "Expected closing `)`");
    case K::ExpectedArrayEnd:
      return fmt::format_to(out, "Expected closing `]`");
    case K::ExpectedMap:
      return fmt::format_to(out, "Expected opening `{{`");
    case K::ExpectedMapEnd:
      return fmt::format_to(out, "Expected closing `}}`");
    case K::ExpectedIdentifier:
      return fmt::format_to(out, "Expected identifier");
    case K::ExpectedString:
      return fmt::format_to(out, "Expected string");
    case K::ExpectedStringEnd:
      return fmt::format_to(out, "Expected end of string");
    case K::ExpectedChar:
      return fmt::format_to(out, "Expected char");
    case K::ExpectedBoolean:
      return fmt::format_to(out, "Expected boolean");
    case K::ExpectedInteger:
      return fmt::format_to(out, "Expected integer");
    case K::ExpectedFloat:
      return fmt::format_to(out, "Expected float");
    case K::ExpectedOption:
      return fmt::format_to(out, "Expected option");
    case K::ExpectedValue:
      return fmt::format_to(out, "Expected a value");
    case K::IntegerOutOfBounds:
      return fmt::format_to(out, "Integer is out of bounds");
    case K::UnderscoreAtBeginning:
      return fmt::format_to(out, "Unexpected leading underscore in a number");
    case K::InvalidEscape:
      return fmt::format_to(out, "Invalid escape sequence");
    case K::InvalidUtf8:
      return fmt::format_to(out, "Invalid UTF-8");
    case K::ExpectedAttribute:
      return fmt::format_to(out, "Expected an `#![enable(...)]` attribute");
    case K::NoSuchExtension:
      return fmt::format_to(out, "No RON extension named `{}`", shown(e.name));
    case K::TrailingCharacters:
      return fmt::format_to(out, "Non-whitespace trailing characters");
    case K::UnclosedBlockComment:
      return fmt::format_to(out, "Unclosed block comment");
    case K::ExceededRecursionLimit:
      return fmt::format_to(out, "Exceeded recursion limit");
  }
  return out;
}

fmt::format_context::iterator fmt::formatter<zorvane::settings::ReadError>::format(
    const zorvane::settings::ReadError& e, format_context& ctx) const {
  const auto& [start, end] = e.span;
  if (start == end) return fmt::format_to(ctx.out(), "{}:{}: {}", start.line, start.column, e.code);
  return fmt::format_to(ctx.out(), "{}:{}-{}:{}: {}", start.line, start.column, end.line, end.column, e.code);
}
