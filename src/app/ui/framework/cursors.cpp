#include "app/ui/framework/cursors.hpp"

#include <array>
#include <string_view>

namespace zorvane::ui::framework {

namespace {

constexpr int kSize = 32;

// The arrow's outline, pixel corners; the inside is filled by the even-odd rule at pixel centres.
constexpr std::array<std::pair<float, float>, 7> kArrow{
    {{1, 1}, {1, 17}, {5, 13}, {8, 19}, {10, 18}, {7, 12}, {12, 12}}};

constexpr std::array<std::string_view, 10> kQuestion{
    ".####.",  //
    "##..##",  //
    "....##",  //
    "...##.",  //
    "..##..",  //
    "..##..",  //
    "......",  //
    "..##..",  //
    "..##..",  //
    "......",  //
};
constexpr int kQuestionX = 15;
constexpr int kQuestionY = 12;

bool in_arrow(float x, float y) {
  bool inside = false;
  for (std::size_t i = 0, j = kArrow.size() - 1; i < kArrow.size(); j = i++) {
    const auto [xi, yi] = kArrow[i];
    const auto [xj, yj] = kArrow[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

}  // namespace

CursorImage help_cursor_image() {
  std::array<bool, kSize * kSize> fill{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x)
      fill[y * kSize + x] = in_arrow(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
  }
  for (int row = 0; row < static_cast<int>(kQuestion.size()); ++row) {
    for (int col = 0; col < static_cast<int>(kQuestion[row].size()); ++col) {
      if (kQuestion[row][col] == '#') fill[(kQuestionY + row) * kSize + kQuestionX + col] = true;
    }
  }
  CursorImage image{kSize, kSize, 1, 1, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy) {
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          const int nx = x + dx, ny = y + dy;
          edge = nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && fill[ny * kSize + nx];
        }
      }
      auto* px = &image.rgba[static_cast<std::size_t>(y * kSize + x) * 4];
      if (fill[y * kSize + x]) {
        px[0] = px[1] = px[2] = px[3] = 255;
      } else if (edge) {
        // The black ring keeps the shape readable on light and dark backgrounds alike.
        px[3] = 255;
      }
    }
  }
  return image;
}

}  // namespace zorvane::ui::framework
