#include "app/ui/labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvane::ui {
namespace {

TEST(LinkQuality, TheWorseKnownFigureDecides) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::optional<float> rtt;
    std::optional<float> loss;
    int grade;
  };
  const Row rows[] = {
      {75.0f, std::nullopt, 3},         {20.0f, 0.0f, 1},
      {std::nullopt, 2.0f, 3},          {-1.0f, std::nullopt, 0},
      {std::nanf(""), std::nullopt, 0}, {inf, std::nullopt, 0},
      {std::nullopt, std::nullopt, 0},  {29.9f, std::nullopt, 1},
      {30.0f, std::nullopt, 2},         {70.0f, std::nullopt, 2},
      {80.0f, std::nullopt, 3},         {80.5f, std::nullopt, 4},
      {std::nullopt, 0.1f, 2},          {std::nullopt, 5.0f, 3},
      {std::nullopt, 5.5f, 4},          {90.0f, 0.1f, 4},
      {std::nanf(""), 6.0f, 4},         {10.0f, -3.0f, 1},
      // The whole-number edges on both sides of each step.
      {29.0f, std::nullopt, 1},         {71.0f, std::nullopt, 3},
      {81.0f, std::nullopt, 4},         {std::nullopt, 0.0f, 1},
      {std::nullopt, 5.1f, 4},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(link_quality(row.rtt, row.loss), row.grade)
        << (row.rtt ? *row.rtt : -99) << " ms, " << (row.loss ? *row.loss : -99) << " %";
  }
}

}  // namespace
}  // namespace zorvane::ui
