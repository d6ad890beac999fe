#include "app/ui/theme/fonts.hpp"

#include <fcntl.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>

#include "app/runtime/logging.hpp"

extern const unsigned char kFontInter[];
extern const std::size_t kFontInter_size;
extern const unsigned char kFontInterSemiBold[];
extern const std::size_t kFontInterSemiBold_size;
extern const unsigned char kFontInterBold[];
extern const std::size_t kFontInterBold_size;
extern const unsigned char kFontMono[];
extern const std::size_t kFontMono_size;
extern const unsigned char kFontMonoMedium[];
extern const std::size_t kFontMonoMedium_size;
extern const unsigned char kFontMonoBold[];
extern const std::size_t kFontMonoBold_size;

namespace zorvane::theme {

namespace {

constexpr std::string_view kTarget = "zorvane_app::theme::system_fonts";

// Latin, Latin-1, Latin Extended-A and B, Greek, Cyrillic, general punctuation, currency, letterlike, arrows,
// maths, box, shapes, symbols and dingbats: what the program's texts and typed names commonly hold. Other code
// points are baked when a text shown asks for them.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x017F, 0x0180, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x0500,
                                    0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF,
                                    0x2200, 0x22FF, 0x2500, 0x25FF, 0x2600, 0x27BF, 0};

// Code points baked on demand, at most: every one is baked in every family and size, so a flood of distinct
// characters (a hostile name, a long notice) cannot grow the atlas past what the GPU takes.
constexpr std::size_t kMaxExtraGlyphs = 512;

bool in_base_ranges(unsigned cp) {
  for (std::size_t i = 0; kGlyphRanges[i] != 0; i += 2) {
    if (cp >= kGlyphRanges[i] && cp <= kGlyphRanges[i + 1]) return true;
  }
  return false;
}

std::span<const std::uint8_t> bytes(const unsigned char* data, std::size_t size) {
  return {data, size};
}

// A read-only mapping of a whole file, kept for the process's life.
std::optional<std::span<const std::uint8_t>> map_file(const std::filesystem::path& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    error = st.st_size <= 0 ? "arquivo vazio" : std::error_code(errno, std::generic_category()).message();
    ::close(fd);
    return std::nullopt;
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(st.st_size));
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void walk(const std::filesystem::path& dir, int depth, std::map<std::string, std::filesystem::path>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto path = it->path();
    std::error_code type_ec;
    if (std::filesystem::is_directory(path, type_ec)) {
      if (depth > 0) walk(path, depth - 1, out);
      continue;
    }
    out.emplace(path.filename().string(), path);
  }
}

// The toolkit's base faces, from Debian's outline fonts: a monospace and a light proportional face; the emoji
// and icon keys are filled with the widest outline symbol face present.
struct BaseFace {
  const char* key;
  const char* path;
  float scale;
};
constexpr BaseFace kBaseFaces[] = {
    {"Hack", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 1.0f},
    {"Ubuntu-Light", "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", 1.0f},
    {"NotoEmoji-Regular", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0.81f},
    {"emoji-icon-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0.90f},
};

Fonts* current_fonts() {
  auto* ctx = ui::framework::Context::current();
  if (ctx == nullptr) return nullptr;
  return dynamic_cast<Fonts*>(ctx->fonts.get());
}

int size_key(float size) {
  return static_cast<int>(std::lround(size * 32.0f));
}

}  // namespace

const std::array<SystemFontCandidate, 11> kSystemFontCandidates{{
    {"DejaVu Sans", {"DejaVuSans.ttf"}},
    {"Noto Sans Symbols", {"NotoSansSymbols-Regular.ttf", "NotoSansSymbols[wght].ttf"}},
    {"Noto Sans Symbols 2", {"NotoSansSymbols2-Regular.ttf"}},
    {"Noto Sans Math", {"NotoSansMath-Regular.ttf"}},
    {"Noto Emoji", {"NotoEmoji[wght].ttf", "NotoEmoji-Regular.ttf"}},
    {"Noto Sans CJK",
     {"NotoSansCJK-Regular.ttc", "NotoSansCJK-VF.ttc", "NotoSansCJKsc-Regular.otf", "NotoSansCJKjp-Regular.otf",
      "SourceHanSans-Regular.ttc", "wqy-microhei.ttc", "wqy-zenhei.ttc", "DroidSansFallbackFull.ttf"}},
    {"Noto Sans Arabic",
     {"NotoSansArabic-Regular.ttf", "NotoSansArabic[wdth,wght].ttf", "NotoNaskhArabic-Regular.ttf"}},
    {"Noto Sans Devanagari", {"NotoSansDevanagari-Regular.ttf", "NotoSansDevanagari[wdth,wght].ttf"}},
    {"Noto Sans Bengali", {"NotoSansBengali-Regular.ttf", "NotoSansBengali[wdth,wght].ttf"}},
    {"Noto Sans Tamil", {"NotoSansTamil-Regular.ttf", "NotoSansTamil[wdth,wght].ttf"}},
    {"Noto Sans Thai", {"NotoSansThai-Regular.ttf", "NotoSansThai[wdth,wght].ttf"}},
}};

TextStyle text_style(Style style) {
  switch (style) {
    case Style::Heading:
      return {20, Family::InterSemiBold};
    case Style::Body:
      return {14, Family::Proportional};
    case Style::Button:
      return {14, Family::InterSemiBold};
    case Style::Small:
      return {12, Family::Proportional};
    case Style::Monospace:
      return {12, Family::Monospace};
    case Style::Display:
      return {20, Family::InterSemiBold};
    case Style::Title:
      return {16, Family::InterSemiBold};
    case Style::BodyStrong:
      return {14, Family::InterSemiBold};
    case Style::CaptionStrong:
      return {12, Family::InterSemiBold};
    case Style::MonoLarge:
      return {20, Family::MonoMedium};
  }
  return {};
}

std::vector<std::filesystem::path> system_font_roots(const runtime::DesktopEnv& desktop) {
  std::vector<std::filesystem::path> roots{"/usr/share/fonts", "/usr/local/share/fonts"};
  const bool home = runtime::is_set_not_empty(desktop.home);
  if (runtime::is_set_not_empty(desktop.data_home)) {
    roots.push_back(std::filesystem::path(*desktop.data_home) / "fonts");
  } else if (home) {
    roots.push_back(std::filesystem::path(*desktop.home) / ".local/share/fonts");
  }
  if (home) roots.push_back(std::filesystem::path(*desktop.home) / ".fonts");
  return roots;
}

std::map<std::string, std::filesystem::path> system_fonts_scan(const std::vector<std::filesystem::path>& roots) {
  std::map<std::string, std::filesystem::path> out;
  for (const auto& root : roots)
    walk(root, 4, out);
  return out;
}

FaceCheck check_face(std::span<const std::uint8_t> b, std::uint32_t index, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return FaceCheck::Unreadable;
  };
  if (b.size() < 12) return fail("arquivo curto demais para uma fonte");
  std::size_t offset = 0;
  if (be32(b, 0) == 0x74746366) {  // 'ttcf'
    const std::uint32_t count = be32(b, 8);
    if (index >= count || b.size() < 12 + 4 * static_cast<std::size_t>(count)) return fail("face inexistente");
    offset = be32(b, 12 + 4 * index);
  } else if (index != 0) {
    return fail("face inexistente");
  }
  if (offset + 12 > b.size()) return fail("cabeçalho truncado");
  const std::uint32_t version = be32(b, offset);
  if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) return fail("não é uma fonte");
  const std::uint16_t tables = be16(b, offset + 4);
  if (offset + 12 + 16 * static_cast<std::size_t>(tables) > b.size()) return fail("tabela de tabelas truncada");
  bool outlines = false;
  for (std::uint16_t t = 0; t < tables; ++t) {
    const std::size_t rec = offset + 12 + 16 * static_cast<std::size_t>(t);
    const std::uint32_t tag = be32(b, rec);
    const std::uint64_t at = be32(b, rec + 8);
    const std::uint64_t len = be32(b, rec + 12);
    if (at + len > b.size()) return fail("tabela além do fim do arquivo");
    if (tag == 0x676C7966 || tag == 0x43464620 || tag == 0x43464632) outlines = true;  // glyf, 'CFF ', CFF2
  }
  return outlines ? FaceCheck::Ok : FaceCheck::NoOutlines;
}

std::optional<SystemFont> system_fonts_load(const SystemFontCandidate& candidate,
                                            const std::map<std::string, std::filesystem::path>& found) {
  const std::filesystem::path* path = nullptr;
  for (const char* name : candidate.files) {
    if (auto it = found.find(name); it != found.end()) {
      path = &it->second;
      break;
    }
  }
  if (path == nullptr) return std::nullopt;
  std::string err;
  auto mapped = map_file(*path, err);
  if (!mapped) {
    runtime::log_event(kTarget, spdlog::level::warn, "fonte do sistema ilegível", runtime::kv("err", err),
                       runtime::kv("path", path->string()));
    return std::nullopt;
  }
  switch (check_face(*mapped, 0, &err)) {
    case FaceCheck::Unreadable:
      runtime::log_event(kTarget, spdlog::level::warn, "fonte do sistema ilegível", runtime::kv("err", err),
                         runtime::kv("path", path->string()));
      ::munmap(const_cast<std::uint8_t*>(mapped->data()), mapped->size());
      return std::nullopt;
    case FaceCheck::NoOutlines:
      runtime::log_event(kTarget, spdlog::level::warn, "fonte do sistema sem contornos",
                         runtime::kv("path", path->string()));
      ::munmap(const_cast<std::uint8_t*>(mapped->data()), mapped->size());
      return std::nullopt;
    case FaceCheck::Ok:
      break;
  }
  return SystemFont{candidate.family, *mapped, 0};
}

const std::vector<SystemFont>& system_fonts_list(const runtime::DesktopEnv& desktop) {
  static const std::vector<SystemFont> list = [&desktop] {
    const auto found = system_fonts_scan(system_font_roots(desktop));
    std::vector<SystemFont> out;
    for (const auto& candidate : kSystemFontCandidates) {
      if (auto face = system_fonts_load(candidate, found)) out.push_back(std::move(*face));
    }
    runtime::log_event(kTarget, spdlog::level::info, "fontes do sistema como reserva de glifos",
                       runtime::kv("faces", out.size()), runtime::kv("de", kSystemFontCandidates.size()));
    return out;
  }();
  return list;
}

FontDefinitions font_definitions(const std::vector<SystemFont>& system) {
  FontDefinitions d;
  static const auto base = [] {
    std::vector<std::pair<std::string, FontFace>> faces;
    for (const auto& face : kBaseFaces) {
      std::string err;
      auto mapped = map_file(face.path, err);
      if (mapped && check_face(*mapped, 0) == FaceCheck::Ok)
        faces.emplace_back(face.key, FontFace{*mapped, 0, face.scale});
    }
    return faces;
  }();
  std::vector<std::string> base_proportional;
  std::vector<std::string> base_mono;
  for (const auto& [key, face] : base) {
    d.faces[key] = face;
    if (key == "Hack") base_mono.push_back(key);
  }
  for (const char* key : {"Ubuntu-Light", "NotoEmoji-Regular", "emoji-icon-font"}) {
    if (d.faces.contains(key)) {
      base_proportional.emplace_back(key);
      base_mono.emplace_back(key);
    }
  }
  d.faces["Inter"] = FontFace{bytes(kFontInter, kFontInter_size)};
  d.faces["Inter Semi Bold"] = FontFace{bytes(kFontInterSemiBold, kFontInterSemiBold_size)};
  d.faces["JetBrains Mono"] = FontFace{bytes(kFontMono, kFontMono_size)};
  d.faces["JetBrains Mono Medium"] = FontFace{bytes(kFontMonoMedium, kFontMonoMedium_size)};
  d.faces["Sidebar Inter Bold"] = FontFace{bytes(kFontInterBold, kFontInterBold_size)};
  d.faces["Sidebar Mono Bold"] = FontFace{bytes(kFontMonoBold, kFontMonoBold_size)};

  auto& prop = d.families[Family::Proportional];
  prop.push_back("Inter");
  prop.insert(prop.end(), base_proportional.begin(), base_proportional.end());
  auto& mono = d.families[Family::Monospace];
  mono.push_back("JetBrains Mono");
  mono.insert(mono.end(), base_mono.begin(), base_mono.end());
  d.families[Family::InterSemiBold] = {"Inter Semi Bold", "Inter", "NotoEmoji-Regular", "emoji-icon-font"};
  d.families[Family::MonoMedium] = {"JetBrains Mono Medium", "JetBrains Mono", "NotoEmoji-Regular", "emoji-icon-font"};
  d.families[Family::SidebarInterBold] = {"Sidebar Inter Bold", "Inter"};
  d.families[Family::SidebarMonoBold] = {"Sidebar Mono Bold", "Inter"};
  for (const auto& face : system)
    d.faces[face.family] = FontFace{face.bytes, face.index};
  for (auto& [family, keys] : d.families) {
    for (const auto& face : system)
      keys.push_back(face.family);
  }
  return d;
}

Fonts::Fonts(FontDefinitions definitions) : definitions_(std::move(definitions)) {
  // What the program's screens draw from their first frame.
  for (Style s : {Style::Heading, Style::Body, Style::Button, Style::Small, Style::Monospace, Style::Title,
                  Style::BodyStrong, Style::CaptionStrong, Style::MonoLarge}) {
    const auto ts = text_style(s);
    wanted_.insert({ts.family, size_key(ts.size)});
  }
  wanted_.insert({Family::InterSemiBold, size_key(32)});
  wanted_.insert({Family::InterSemiBold, size_key(44)});
}

ImFont* Fonts::get(Family family, float size) {
  const int key = size_key(size);
  if (auto it = baked_.find({family, key}); it != baked_.end()) return it->second;
  if (wanted_.insert({family, key}).second) dirty_ = true;
  // The nearest larger bake, else the largest one, until the next build has this size.
  auto it = baked_.lower_bound({family, key});
  if (it != baked_.end() && it->first.first == family) return it->second;
  if (it != baked_.begin() && std::prev(it)->first.first == family) return std::prev(it)->second;
  return nullptr;
}

bool Fonts::needs_rebuild(float) const {
  return dirty_;
}

bool Fonts::want_text(std::string_view text) {
  bool added = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    unsigned cp = 0;
    const int n = ImTextCharFromUtf8(&cp, p, end);
    p += n > 0 ? n : 1;
    // The toolkit keeps 16-bit characters and reads what lies beyond (and broken UTF-8) as U+FFFD: drawn as the
    // fallback glyph whatever is baked.
    if (cp >= IM_UNICODE_CODEPOINT_INVALID || in_base_ranges(cp) || extra_.size() >= kMaxExtraGlyphs) continue;
    if (extra_.insert(static_cast<ImWchar>(cp)).second) added = true;
  }
  if (added) dirty_ = true;
  return added;
}

std::vector<ImWchar> Fonts::glyph_ranges() const {
  const std::size_t fixed = std::size(kGlyphRanges) - 1;
  std::vector<ImWchar> out(std::begin(kGlyphRanges), std::begin(kGlyphRanges) + fixed);
  // Neighbours share one range.
  for (ImWchar cp : extra_) {
    if (out.size() > fixed && out.back() + 1 == cp) {
      out.back() = cp;
    } else {
      out.push_back(cp);
      out.push_back(cp);
    }
  }
  out.push_back(0);
  return out;
}

void Fonts::build(ImFontAtlas& atlas, float ppp) {
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = 0;
  baked_.clear();
  // The atlas keeps pointing at the ranges until its next build, which clears it first.
  ranges_ = glyph_ranges();
  for (const auto& [family, size_key_value] : wanted_) {
    const float size = static_cast<float>(size_key_value) / 32.0f;
    ImFont* font = nullptr;
    bool merge = false;
    for (const auto& key : definitions_.families[family]) {
      auto it = definitions_.faces.find(key);
      if (it == definitions_.faces.end()) continue;
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;
      config.FontNo = static_cast<int>(it->second.index);
      config.MergeMode = merge;
      config.PixelSnapH = false;
      config.OversampleH = 1;
      config.OversampleV = 1;
      // Merged faces take the bake's size so lines keep one height; the emoji and icon faces their share.
      config.SizePixels = size * ppp * (merge ? it->second.scale : 1.0f);
      std::snprintf(config.Name, sizeof config.Name, "%s %.1f", key.c_str(), static_cast<double>(size));
      ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(it->second.bytes.data()),
                                                 static_cast<int>(it->second.bytes.size()), config.SizePixels, &config,
                                                 ranges_.data());
      if (!merge) font = added;
      merge = true;
    }
    if (font == nullptr) continue;
    baked_[{family, size_key_value}] = font;
  }
  atlas.Build();
  // Body text is the toolkit's default font.
  if (auto it = baked_.find({Family::Proportional, size_key(14)}); it != baked_.end()) {
    ImGui::GetIO().FontDefault = it->second;
  }
  dirty_ = false;
}

std::vector<std::pair<Family, int>> Fonts::baked() const {
  std::vector<std::pair<Family, int>> out;
  for (const auto& [k, f] : baked_)
    out.push_back(k);
  return out;
}

void font_families_setup(ui::framework::Context& ctx, const runtime::DesktopEnv& desktop) {
  font_families_setup(ctx, system_fonts_list(desktop));
}

void font_families_setup(ui::framework::Context& ctx, const std::vector<SystemFont>& system) {
  ctx.fonts = std::make_shared<Fonts>(font_definitions(system));
}

void want_glyphs(std::string_view text) {
  auto* ctx = ui::framework::Context::current();
  auto* fonts = current_fonts();
  if (fonts == nullptr || text.empty()) return;
  if (fonts->want_text(text)) ctx->repaint->request();
}

ImFont* font(Style style) {
  const auto ts = text_style(style);
  return font(ts.family, ts.size);
}

ImFont* font(Family family, float size) {
  auto* fonts = current_fonts();
  return fonts != nullptr ? fonts->get(family, size) : nullptr;
}

}  // namespace zorvane::theme
