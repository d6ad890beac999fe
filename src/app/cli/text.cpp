#include "app/cli/text.hpp"

#include "protocol/utf8.hpp"

namespace zorvane::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the longest prefix of `text` that can start a well-formed sequence (at least 1), following the
// "maximal subpart" rule so that one U+FFFD stands for one broken sequence.
std::size_t broken_sequence_length(std::string_view text) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = b(0);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need && n < text.size(); ++k, ++n) {
    unsigned char c = b(n);
    unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) break;
  }
  return n;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto d = protocol::utf8::decode_first(text);
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  while (!text.empty()) {
    auto d = protocol::utf8::decode_last(text);
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    auto d = protocol::utf8::decode_first(text.substr(i));
    if (d && is_white_space(d->code_point)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += d->length;
      start = i;
    } else {
      i += d ? d->length : 1;
    }
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto d = protocol::utf8::decode_first(text.substr(i));
    if (d && is_white_space(d->code_point)) return true;
    i += d ? d->length : 1;
  }
  return false;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (auto d = protocol::utf8::decode_first(text.substr(i))) {
      out.append(text.substr(i, d->length));
      i += d->length;
    } else {
      out.append(kReplacement);
      i += broken_sequence_length(text.substr(i));
    }
  }
  return out;
}

bool contains_control(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace zorvane::cli
