#include "app/ui/stats/draw.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui/describe.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/text_fit.hpp"

#define ZORVANE_STATS_ICON(n) extern const unsigned char kStatsIcon_##n[];
ZORVANE_STATS_ICON(copy)
ZORVANE_STATS_ICON(close)
ZORVANE_STATS_ICON(target)
ZORVANE_STATS_ICON(chevron)
ZORVANE_STATS_ICON(restart)
ZORVANE_STATS_ICON(warning)
ZORVANE_STATS_ICON(download)
ZORVANE_STATS_ICON(diagnostic)
#undef ZORVANE_STATS_ICON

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

struct StatsIcon {
  std::string_view name;
  const unsigned char* pixels;
};

const std::array<StatsIcon, 8> kStatsIcons = {{
    {"copy", kStatsIcon_copy},
    {"close", kStatsIcon_close},
    {"target", kStatsIcon_target},
    {"chevron", kStatsIcon_chevron},
    {"restart", kStatsIcon_restart},
    {"warning", kStatsIcon_warning},
    {"download", kStatsIcon_download},
    {"diagnostic", kStatsIcon_diagnostic},
}};

constexpr std::size_t kIconBytes = 48 * 48 * 4;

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
  return ui::fit_text(theme::font(family, size), size, text, max_width);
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

std::span<const std::uint8_t> icon_pixels(std::string_view name) {
  for (const auto& icon : kStatsIcons) {
    if (icon.name == name) return {icon.pixels, kIconBytes};
  }
  return {};
}

std::vector<std::uint8_t> icon_upload_pixels(std::string_view name) {
  const auto stored = icon_pixels(name);
  std::vector<std::uint8_t> rgba(stored.begin(), stored.end());
  if (name == "download") {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
      rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
  }
  return rgba;
}

void paint_icon(ImDrawList* painter, std::string_view name, const ImRect& rect, theme::Color32 tint) {
  if (icon_pixels(name).empty()) return;
  auto* ctx = framework::Context::current();
  if (ctx == nullptr) return;
  const ImGuiID id = framework::Memory::id_of(fmt::format("stats-icon/{}", name));
  const auto* cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  if (cached == nullptr) {
    renderer::TextureOptions options;
    options.magnification = renderer::TextureFilter::Linear;
    options.minification = renderer::TextureFilter::Linear;
    options.wrap_mode = renderer::TextureWrapMode::ClampToEdge;
    auto handle = ctx->textures.load(fmt::format("stats-icon-{}", name),
                                     framework::premultiplied_image(48, 48, icon_upload_pixels(name)), options);
    ctx->memory.insert_temp(id, handle);
    cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  }
  painter->AddImage(cached->imgui_id(), rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1), tint.packed());
}

std::vector<std::optional<ImVec2>> sparkline_points(const ImRect& rect, std::span<const std::optional<float>> history) {
  // Only the newest samples fit the slots; older ones would stand left of the chart.
  if (history.size() > kSparklineSlots) history = history.subspan(history.size() - kSparklineSlots);
  float scale = 1.0f;
  for (const auto& s : history) {
    if (s && std::isfinite(*s)) scale = std::max(scale, *s);
  }
  const float step = rect.GetWidth() / static_cast<float>(kSparklineSlots - 1);
  const std::size_t first = kSparklineSlots - history.size();
  std::vector<std::optional<ImVec2>> points;
  points.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto& s = history[i];
    if (!s || !std::isfinite(*s)) {
      points.emplace_back();
      continue;
    }
    const float v = std::clamp(*s / scale, 0.0f, 1.0f);
    points.emplace_back(ImVec2(rect.Min.x + step * static_cast<float>(first + i), rect.Max.y - v * rect.GetHeight()));
  }
  return points;
}

void sparkline(std::span<const std::optional<float>> history, theme::Color32 colour, bool filled, float height) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImRect rect(top, ImVec2(top.x + ImGui::GetContentRegionAvail().x, top.y + height));
  ImGui::ItemSize(rect.GetSize());
  auto* painter = ImGui::GetWindowDrawList();
  const auto points = sparkline_points(rect, history);
  const auto channel = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * 0.35)); };
  const theme::Color32 fill{channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (!points[i - 1] || !points[i]) continue;
    const ImVec2 a = *points[i - 1];
    const ImVec2 b = *points[i];
    if (filled) painter->AddQuadFilled(a, b, ImVec2(b.x, rect.Max.y), ImVec2(a.x, rect.Max.y), fill.packed());
    painter->AddLine(a, b, colour.packed(), 2.0f);
  }
}

}  // namespace zorvane::ui::stats
