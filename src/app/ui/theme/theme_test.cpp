#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::theme {
namespace {

TEST(Palette, DesignColoursResolvePerVariant) {
  struct Case {
    std::uint32_t design;
    std::uint32_t dark;
    std::uint32_t light;
  } cases[] = {
      {0x2563EB, 0x4263D7, 0x3157C6},   {0x00285D, 0xFFFFFF, 0xFFFFFF}, {0x002E6A, 0xFFFFFF, 0xFFFFFF},
      {0xADC6FF, 0x4263D7, 0x3157C6},   {0x93C5FD, 0x9BAFF4, 0x3157C6}, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
      {0x000000, 0x000000, 0x000000},   {0x9B353D, 0xC84F5A, 0xB53F4B}, {0xDC2626, 0xC84F5A, 0xB53F4B},
      {0x012563EB, 0x2563EB, 0x2563EB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Palette::DARK.resolve(c.design).hex(), c.dark) << std::hex << c.design;
    EXPECT_EQ(Palette::LIGHT.resolve(c.design).hex(), c.light) << std::hex << c.design;
  }
  EXPECT_EQ(Palette::DARK.text_color(0xADC6FF).hex(), 0x9BAFF4u);
  EXPECT_EQ(Palette::LIGHT.text_color(0xADC6FF).hex(), 0x3157C6u);
  EXPECT_EQ(Palette::DARK.text_color(0x93C5FD).hex(), 0x9BAFF4u);
}

class FontRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(::testing::TempDir()) /
           ("fonts-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void write(const std::filesystem::path& rel, const std::string& bytes) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
  // A minimal sfnt with the given table tags.
  static std::string sfnt(std::initializer_list<const char*> tags) {
    std::string out;
    auto be32 = [&](std::uint32_t v) {
      for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<char>(v >> s));
    };
    auto be16 = [&](std::uint16_t v) {
      out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v));
    };
    be32(0x00010000);
    be16(static_cast<std::uint16_t>(tags.size()));
    be16(0);
    be16(0);
    be16(0);
    for (const char* tag : tags) {
      out.append(tag, 4);
      be32(0);
      be32(12);
      be32(0);
    }
    return out;
  }
  std::filesystem::path root;
};

TEST_F(FontRoots, ScanDepthAndFirstRootWins) {
  write("a/b/c/d/Deep4.ttf", "x");
  write("a/b/c/d/e/Deep5.ttf", "x");
  write("DejaVuSans.ttf", "first");
  write("second/.fonts/DejaVuSans.ttf", "second");
  auto from_root = system_fonts_scan({root});
  EXPECT_EQ(from_root.count("Deep4.ttf"), 1u) << "a file inside the fourth-level folder is found";
  EXPECT_EQ(from_root.count("Deep5.ttf"), 0u) << "one level deeper is not";
  auto both = system_fonts_scan({root, root / "second/.fonts"});
  EXPECT_EQ(both["DejaVuSans.ttf"], root / "DejaVuSans.ttf");
}

struct RootsCase {
  const char* name;
  std::optional<std::string> data_home;
  std::optional<std::string> home;
  std::vector<std::filesystem::path> user_roots;  // after the two system folders
};

class UserFontRoots : public ::testing::TestWithParam<RootsCase> {};

TEST_P(UserFontRoots, FollowTheDataFolderAndHome) {
  runtime::DesktopEnv desktop;
  desktop.data_home = GetParam().data_home;
  desktop.home = GetParam().home;
  std::vector<std::filesystem::path> expected{"/usr/share/fonts", "/usr/local/share/fonts"};
  expected.insert(expected.end(), GetParam().user_roots.begin(), GetParam().user_roots.end());
  EXPECT_EQ(system_font_roots(desktop), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, UserFontRoots,
    ::testing::Values(RootsCase{"data_home_and_home", "/d", "/h", {"/d/fonts", "/h/.fonts"}},
                      RootsCase{"home_only", std::nullopt, "/h", {"/h/.local/share/fonts", "/h/.fonts"}},
                      RootsCase{"empty_data_home_is_none", "", "/h", {"/h/.local/share/fonts", "/h/.fonts"}},
                      RootsCase{"data_home_only", "/d", std::nullopt, {"/d/fonts"}},
                      RootsCase{"empty_home_is_none", std::nullopt, "", {}},
                      RootsCase{"neither", std::nullopt, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontRoots, FacesWithoutOutlinesOrTruncatedAreLeftOut) {
  EXPECT_EQ(check_face(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0), FaceCheck::Unreadable);
  const auto bitmap = sfnt({"CBDT", "CBLC", "cmap"});
  EXPECT_EQ(check_face({reinterpret_cast<const std::uint8_t*>(bitmap.data()), bitmap.size()}, 0),
            FaceCheck::NoOutlines);
  const auto outline = sfnt({"glyf", "cmap"});
  EXPECT_EQ(check_face({reinterpret_cast<const std::uint8_t*>(outline.data()), outline.size()}, 0), FaceCheck::Ok);
  const auto cff = sfnt({"CFF ", "cmap"});
  EXPECT_EQ(check_face({reinterpret_cast<const std::uint8_t*>(cff.data()), cff.size()}, 0), FaceCheck::Ok);

  // A truncated first candidate ends the entry: the valid second one is not tried.
  write("NotoEmoji[wght].ttf", "trunc");
  write("NotoEmoji-Regular.ttf", outline);
  const auto found = system_fonts_scan({root});
  EXPECT_FALSE(system_fonts_load(kSystemFontCandidates[4], found));
  write("NotoSansMath-Regular.ttf", bitmap);
  EXPECT_FALSE(system_fonts_load(kSystemFontCandidates[3], system_fonts_scan({root})));
  write("DejaVuSans.ttf", outline);
  auto loaded = system_fonts_load(kSystemFontCandidates[0], system_fonts_scan({root}));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->family, "DejaVu Sans");
}

TEST(FontFamilies, FallbacksEndEveryFamilyInTableOrder) {
  std::vector<SystemFont> system{{"DejaVu Sans", {}, 0}, {"Noto Sans CJK", {}, 0}};
  auto d = font_definitions(system);
  for (const auto& [family, keys] : d.families) {
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "DejaVu Sans");
    EXPECT_EQ(keys.back(), "Noto Sans CJK");
  }
  EXPECT_EQ(d.families[Family::Proportional].front(), "Inter");
  EXPECT_EQ(d.families[Family::Monospace].front(), "JetBrains Mono");
  EXPECT_EQ((std::vector<std::string>(d.families[Family::SidebarMonoBold].begin(),
                                      d.families[Family::SidebarMonoBold].begin() + 2)),
            (std::vector<std::string>{"Sidebar Mono Bold", "Inter"}));
  EXPECT_GT(d.faces["Inter"].bytes.size(), 100000u);
}

// Greek and Cyrillic are baked from the start; other characters when a text asks for them, once each.
TEST(FontGlyphs, CharactersOutsideTheRangesAreAskedForOnce) {
  Fonts fonts(font_definitions({}));
  const auto fixed = fonts.glyph_ranges();
  EXPECT_FALSE(fonts.want_text("Ana, José, Γιώργος, Дмитрий, Ёлка"));
  EXPECT_EQ(fonts.glyph_ranges(), fixed);
  EXPECT_TRUE(fonts.want_text("Дмитрий 李"));
  EXPECT_FALSE(fonts.want_text("李"));
  EXPECT_TRUE(fonts.want_text("محمد"));
  const auto ranges = fonts.glyph_ranges();
  ASSERT_EQ(ranges.back(), 0);
  auto covered = [&](unsigned c) {
    for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
      if (c >= ranges[i] && c <= ranges[i + 1]) return true;
    }
    return false;
  };
  for (unsigned c : {0x0414u, 0x0393u, 0x674Eu, 0x0645u, 0x062Du, 0x062Fu})
    EXPECT_TRUE(covered(c)) << c;
  EXPECT_FALSE(covered(0x4E00));
  // Characters beyond 16 bits cannot be drawn by the toolkit and are not asked for.
  EXPECT_FALSE(fonts.want_text("\xF0\x9F\x98\x80"));
}

TEST(FontGlyphs, AFloodOfCharactersStopsAtTheBound) {
  Fonts fonts(font_definitions({}));
  std::string flood;
  for (unsigned c = 0x4E00; c < 0x4E00 + 2000; ++c) {
    char buf[4];
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    flood.append(buf, 3);
  }
  EXPECT_TRUE(fonts.want_text(flood));
  const auto ranges = fonts.glyph_ranges();
  // The neighbours share one range, which ends at the bound.
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[ranges.size() - 3], 0x4E00);
  EXPECT_EQ(ranges[ranges.size() - 2], 0x4E00 + 511);
  EXPECT_FALSE(fonts.want_text("가"));
}

}  // namespace
}  // namespace zorvane::theme
