#pragma once
#include <string>
#include <string_view>

namespace zorvane::protocol {

// The text between double quotes as diagnostics show it: `"` and `\` escaped with a backslash; tab, carriage
// return, line feed and NUL as \t, \r, \n and \0; other characters that do not print as \u{hex}; a byte that is
// not UTF-8 as \x followed by two hexadecimal digits; everything else as it is.
std::string debug_quote(std::string_view text);

}  // namespace zorvane::protocol
