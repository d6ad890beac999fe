#pragma once
// The program's typefaces: six faces built into the executable, the toolkit's base set, and faces of the system
// as a last fallback for glyphs; font families of those faces; the text styles. Each (family, size) drawn is a
// baked font whose fallbacks are merged in family order; a size not baked yet is drawn with the nearest larger
// one and baked for the next frame.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/desktop_env.hpp"
#include "app/ui/framework/context.hpp"

namespace zorvane::theme {

enum class Family : std::uint8_t {
  Proportional,
  Monospace,
  InterSemiBold,
  MonoMedium,
  SidebarInterBold,
  SidebarMonoBold
};

enum class Style : std::uint8_t {
  Heading,
  Body,
  Button,
  Small,
  Monospace,
  Display,
  Title,
  BodyStrong,
  CaptionStrong,
  MonoLarge
};

struct TextStyle {
  float size = 14;
  Family family = Family::Proportional;
};

TextStyle text_style(Style style);

// One registered face: its bytes (static or mapped, never copied), face index and size relative to the nominal.
struct FontFace {
  std::span<const std::uint8_t> bytes;
  std::uint32_t index = 0;
  float scale = 1.0f;
};

struct FontDefinitions {
  std::map<std::string, FontFace, std::less<>> faces;
  std::map<Family, std::vector<std::string>> families;
};

struct SystemFontCandidate {
  const char* family;
  std::vector<const char*> files;
};
extern const std::array<SystemFontCandidate, 11> kSystemFontCandidates;

struct SystemFont {
  std::string family;
  std::span<const std::uint8_t> bytes;
  std::uint32_t index = 0;
};

// "/usr/share/fonts", "/usr/local/share/fonts", the data folder's "fonts" (XDG_DATA_HOME when not empty, else
// "~/.local/share") and "~/.fonts", each when known.
std::vector<std::filesystem::path> system_font_roots(const runtime::DesktopEnv& desktop);
// File name → first path found under the roots, four directory levels deep, earlier roots first.
std::map<std::string, std::filesystem::path> system_fonts_scan(const std::vector<std::filesystem::path>& roots);

enum class FaceCheck : std::uint8_t { Ok, Unreadable, NoOutlines };
// Whether the bytes are an OpenType/TrueType font (or collection) with a face at `index` that has outlines
// (`glyf`, `CFF ` or `CFF2`); `error` gets the reason of an unreadable one.
FaceCheck check_face(std::span<const std::uint8_t> bytes, std::uint32_t index, std::string* error = nullptr);
std::optional<SystemFont> system_fonts_load(const SystemFontCandidate& candidate,
                                            const std::map<std::string, std::filesystem::path>& found);
// The process's fallback faces, scanned under `desktop`'s roots and loaded on the first call, then kept (the
// faces stay mapped for the whole run).
const std::vector<SystemFont>& system_fonts_list(const runtime::DesktopEnv& desktop);

// The embedded faces, the base set and the families, with `system` appended to every family.
FontDefinitions font_definitions(const std::vector<SystemFont>& system);

class Fonts final : public ui::framework::FontAtlasBuilder {
 public:
  explicit Fonts(FontDefinitions definitions);
  // The font to draw `family` at `size` points.
  ImFont* get(Family family, float size);
  bool needs_rebuild(float pixels_per_point) const override;
  void build(ImFontAtlas& atlas, float pixels_per_point) override;
  // Takes the code points of a UTF-8 text that the bakes leave out (up to a bound); true when one is new, and the
  // next build bakes it from whichever face of each family has it.
  bool want_text(std::string_view text);
  // What each face is baked for: the fixed ranges and the code points asked for, ending with 0.
  std::vector<ImWchar> glyph_ranges() const;
  const FontDefinitions& definitions() const { return definitions_; }
  // The (family, size in 1/32 points) bakes of the last build.
  std::vector<std::pair<Family, int>> baked() const;

 private:
  FontDefinitions definitions_;
  std::map<std::pair<Family, int>, ImFont*> baked_;
  std::set<std::pair<Family, int>> wanted_;
  std::set<ImWchar> extra_;
  std::vector<ImWchar> ranges_;
  bool dirty_ = true;
};

// Installs the fonts in the context (with the system fallbacks found under `roots`, the usual ones by default).
void font_families_setup(ui::framework::Context& ctx, const runtime::DesktopEnv& desktop);
void font_families_setup(ui::framework::Context& ctx, const std::vector<SystemFont>& system);

// Asks the current context's fonts for the characters of a text shown from outside the program (names, titles,
// notices, typed text); a new one is baked on the next frame, which is asked for.
void want_glyphs(std::string_view text);

// The current context's font for a style or a family and size; null before fonts are installed.
ImFont* font(Style style);
ImFont* font(Family family, float size);

}  // namespace zorvane::theme
