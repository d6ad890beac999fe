#include "app/ui/text_fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/describe.hpp"
#include "app/ui/test_support.hpp"
#include "app/ui/theme/fonts.hpp"

namespace zorvane::ui {
namespace {

// `width_of`: the room given, as the width of that text in the same face; empty gives no room at all.
struct FitCase {
  const char* name;
  std::string text;
  std::string width_of;
  std::size_t keep;
  std::string shown;
};

class FitText : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitText, CutsWholeCodePointsUntilTheEllipsisFits) {
  const auto& c = GetParam();
  test::Bench bench;
  std::string shown;
  float room = 0;
  float text_wide = 0;
  bench.app->body = [&](framework::Context&) {
    ImFont* f = theme::font(theme::Family::InterSemiBold, 12);
    room = c.width_of.empty() ? 0.0f : text_width(f, 12, c.width_of);
    text_wide = text_width(f, 12, c.text);
    shown = fit_text(f, 12, c.text, room, c.keep);
  };
  bench.window.frame();
  EXPECT_EQ(shown, c.shown) << "room " << room << ", text " << text_wide;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FitText,
    ::testing::Values(FitCase{"exact_fit", "Bianca Souza", "Bianca Souza", 0, "Bianca Souza"},
                      FitCase{"one_char_too_many", "Bianca SouzaW", "Bianca Souza…", 0, "Bianca Souza…"},
                      FitCase{"accented_code_points", "Éverton Conceição", "Éverton Conc…", 0, "Éverton Conc…"},
                      FitCase{"wide_glyphs", "会議室の画面共有", "会議室の…", 0, "会議室の…"},
                      FitCase{"four_byte_glyphs", "Jogo 🎮🎮🎮", "Jogo 🎮…", 0, "Jogo 🎮…"},
                      FitCase{"no_room_leaves_the_ellipsis", "Ana", "", 0, "…"},
                      FitCase{"no_room_keeps_one_character", "Ágata", "", 1, "Á…"},
                      FitCase{"one_character_is_never_cut", "Á", "", 1, "Á"},
                      FitCase{"short_text_fits", "Ana", "Bianca", 1, "Ana"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::ui
