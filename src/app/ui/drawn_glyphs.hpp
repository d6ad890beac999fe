#pragma once
// Test code: which glyphs the toolkit's last frame drew, read from its draw lists.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::ui::glyphs {

// What the last frame's draw lists hold of text: the glyph quads of each baked font, found by their texture
// corners, inside an optional rectangle (points).
class DrawnGlyphs {
 public:
  explicit DrawnGlyphs(const ImDrawData* data, std::optional<ImRect> area = std::nullopt) {
    if (data == nullptr) return;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawVert& v : list->VtxBuffer) {
        if (area && !area->Contains(v.pos)) continue;
        corners_.insert({v.uv.x, v.uv.y});
      }
    }
  }
  // Whether a glyph of the code point, from any baked font, is drawn.
  bool has(unsigned codepoint) const {
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
      const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint));
      if (g != nullptr && drawn(g)) return true;
    }
    return false;
  }
  // Whether a font's fallback glyph (drawn for a code point no bake holds) is drawn.
  bool has_fallback() const {
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
      if (font->FallbackGlyph != nullptr && font->FallbackGlyph->Visible && drawn(font->FallbackGlyph)) return true;
    }
    return false;
  }

 private:
  bool drawn(const ImFontGlyph* g) const {
    return corners_.contains({g->U0, g->V0}) && corners_.contains({g->U1, g->V1});
  }
  std::set<std::pair<float, float>> corners_;
};

// The code points of a UTF-8 text, spaces left out.
inline std::vector<unsigned> codepoints(std::string_view text) {
  std::vector<unsigned> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += n > 0 ? n : 1;
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace zorvane::ui::glyphs
