#include "app/ui/stats/draw.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/describe.hpp"

namespace zorvane::ui::stats {

namespace {

constexpr float kRowHeight = 16;
constexpr float kRowText = 11;
constexpr std::uint32_t kLabelDesign = 0xC2C6D6;

void describe_text(std::string_view text, const ImRect& rect) {
  Response r;
  r.id = ImGui::GetID(fmt::format("{}@{},{}", text, rect.Min.x, rect.Min.y).c_str());
  r.min = rect.Min;
  r.max = rect.Max;
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

}  // namespace

theme::Color32 palette_color(std::uint32_t design) {
  return theme::Palette::current().resolve(design);
}

void paint_text(ImDrawList* painter, ImVec2 at, std::string_view text, float size, std::uint32_t design,
                theme::Family family) {
  ImFont* f = theme::font(family, size);
  painter->AddText(f, size, at, palette_color(design).packed(), text.data(), text.data() + text.size());
  describe_text(text, ImRect(at, ImVec2(at.x + text_width(f, size, text), at.y + size)));
}

std::string fit_text(theme::Family family, float size, std::string_view text, float max_width) {
  ImFont* f = theme::font(family, size);
  if (text_width(f, size, text) <= max_width) return std::string(text);
  std::string cut(text);
  while (!cut.empty()) {
    // One whole character at a time, never a part of one.
    std::size_t i = cut.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(cut[i]) & 0xC0) == 0x80)
      --i;
    cut.resize(i);
    if (text_width(f, size, cut + "…") <= max_width) break;
  }
  return cut + "…";
}

void metric_row(std::string_view label, std::string_view value, std::uint32_t value_design) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  auto* painter = ImGui::GetWindowDrawList();
  const float y = top.y + (kRowHeight - kRowText) / 2;
  paint_text(painter, ImVec2(top.x, y), label, kRowText, kLabelDesign, theme::Family::Proportional);
  const std::string shown = fit_text(theme::Family::Monospace, kRowText, value, width * 0.58f);
  const float shown_width = text_width(theme::font(theme::Family::Monospace, kRowText), kRowText, shown);
  paint_text(painter, ImVec2(top.x + width - shown_width, y), shown, kRowText, value_design, theme::Family::Monospace);
  ImGui::ItemSize(ImVec2(width, kRowHeight));
}

void adaptive_metric_row(std::string_view label, std::string_view value, std::uint32_t value_design) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImFont* mono = theme::font(theme::Family::Monospace, kRowText);
  if (text_width(mono, kRowText, value) <= 0.58f * width) {
    metric_row(label, value, value_design);
    return;
  }
  if (mono == nullptr) mono = ImGui::GetFont();
  const ImVec2 size = mono->CalcTextSizeA(kRowText, FLT_MAX, width, value.data(), value.data() + value.size());
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImRect row(top, ImVec2(top.x + width, top.y + size.y + 18));
  ImGui::ItemSize(row.GetSize());
  ImGui::ItemAdd(row, 0);
  auto* painter = ImGui::GetWindowDrawList();
  paint_text(painter, ImVec2(row.Min.x, row.Min.y + 8 - kRowText / 2), label, kRowText, kLabelDesign,
             theme::Family::Proportional);
  const ImVec2 at(row.Min.x, row.Min.y + 18);
  painter->AddText(mono, kRowText, at, theme::Palette::current().text_color(value_design).packed(), value.data(),
                   value.data() + value.size(), width);
  describe_text(value, ImRect(at, ImVec2(at.x + size.x, at.y + size.y)));
}

}  // namespace zorvane::ui::stats
