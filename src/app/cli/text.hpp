#pragma once
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the link, registration and desktop-entry code. Texts are UTF-8 byte strings
// that may hold bytes that are not UTF-8; nothing here assumes they are well formed.
namespace zorvane::cli {

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end; bytes that are not UTF-8 count as non-space.
std::string_view trim_white_space(std::string_view text);

// True when the text holds at least one Unicode white-space character.
bool contains_white_space(std::string_view text);

// The non-empty words of the text, split at Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// True when the text holds a C0 control character or DEL.
bool contains_control(std::string_view text);

}  // namespace zorvane::cli
