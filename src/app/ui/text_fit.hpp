#pragma once
// The one way the screens shorten a text to a width: whole code points off the end, then "…".
#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvane::ui {

// `text` unchanged when it is no wider than `width` in `font` at `size` points; otherwise its last code point
// is removed, and the text becomes the rest with "…" after it, until that fits or only `keep` code points are
// left (with `keep` ≥ 1 the result may stay wider than `width`; a text of `keep` code points or fewer is never
// cut).
std::string fit_text(ImFont* font, float size, std::string_view text, float width, std::size_t keep = 0);

}  // namespace zorvane::ui
