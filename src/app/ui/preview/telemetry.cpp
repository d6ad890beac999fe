#include "app/ui/preview/telemetry.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <cmath>
#include <optional>

#include "app/ui/app.hpp"
#include "app/ui/describe.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/labels.hpp"
#include "app/ui/preview/hud.hpp"
#include "app/ui/stats/draw.hpp"
#include "app/ui/stats/health.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::preview {

namespace {

namespace O = theme::overlay;

constexpr std::string_view kNone = "—";

ImU32 rgb(std::uint32_t v, std::uint8_t a = 255) {
  return IM_COL32((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, a);
}

// A colour multiplied by `k` on every channel, alpha included, as the toolkit's premultiplied colours scale.
ImU32 scaled(std::uint32_t v, float k) {
  auto ch = [k](std::uint32_t c) { return static_cast<int>(std::lround(static_cast<float>(c & 0xFF) * k)); };
  return IM_COL32(ch(v >> 16), ch(v >> 8), ch(v), ch(255));
}

ImFont* face(theme::Family family, float size) {
  ImFont* f = theme::font(family, size);
  return f != nullptr ? f : ImGui::GetFont();
}

bool has_statistics(const session::MemberView& view) {
  return !view.reception_history.empty();
}

std::optional<float> finite(std::optional<float> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::string ms0(std::optional<float> v) {
  v = finite(v);
  return v ? fmt::format("{:.0f} ms", *v) : std::string(kNone);
}

// A text laid out at the cursor, painted in a colour of its own and described as a label.
void text_item(std::string_view text, float size, std::uint32_t colour, theme::Family family) {
  ImFont* f = face(family, size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(f, size, at, rgb(colour), text.data(), text.data() + text.size());
  ImGui::Dummy(extent);
  Response r;
  r.id = ImGui::GetItemID();
  r.min = at;
  r.max = ImVec2(at.x + extent.x, at.y + extent.y);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

}  // namespace

TelemetryColours telemetry_colours(std::uint8_t grade) {
  if (grade >= 4) return {O::kGrade[4].hex(), O::kBadOutline.hex(), O::kBadCellFill.hex()};
  return {O::kGrade[grade].hex(), O::kCellOutline.hex(), O::kCellFill.hex()};
}

TelemetryColours telemetry_popup_colours(std::uint8_t grade) {
  const auto inner = telemetry_colours(grade);
  if (grade >= 4) return {inner.accent, O::kBadOutline.hex(), O::kBadFill.hex()};
  return {inner.accent, O::kPopupCellOutline.hex(), O::kPopupCellFill.hex()};
}

std::string_view grade_word(std::uint8_t grade) {
  switch (grade) {
    case 1:
      return "Excelente";
    case 2:
      return "Estável";
    case 3:
      return "Atenção";
    case 4:
      return "Crítico";
    default:
      return "Sem medição";
  }
}

std::string telemetry_bitrate_text(const session::MemberView& view) {
  if (!has_statistics(view)) return std::string(kNone);
  return fmt::format("{:.1f} Mb/s", static_cast<double>(view.bitrate_bps) / 1e6);
}

std::vector<TelemetryCell> telemetry_cells(const session::MemberView& view, std::uint32_t accent, std::uint8_t grade,
                                           runtime::MonoTime now) {
  std::vector<TelemetryCell> cells;
  const bool stats = has_statistics(view);
  cells.push_back({"FPS REAL",
                   stats && std::isfinite(view.shown_fps) ? fmt::format("{:.0f}", view.shown_fps) : std::string(kNone),
                   "", accent});
  cells.push_back({"RESOLUÇÃO", view.width > 0 ? fmt::format("{}×{}", view.width, view.height) : std::string(kNone), "",
                   theme::fixed::kWhite.hex()});
  if (grade == 4) {
    cells.push_back({"PERDA PACOTES",
                     std::isfinite(view.loss_pct) ? fmt::format("{:.1f}%", view.loss_pct) : std::string(kNone), "",
                     accent});
  } else {
    cells.push_back({"CODEC", view.codec ? fmt::format("{}{}", *view.codec, hdr_tag(view)) : std::string(kNone), "",
                     O::kCodecFigure.hex()});
  }
  cells.push_back({"ATÉ O SERVIDOR", ms0(view.rtt_ms),
                   std::isfinite(view.jitter_ms) ? fmt::format("Jitter: {:.1f}ms", view.jitter_ms)
                                                 : fmt::format("Jitter: {}", kNone),
                   accent});
  if (view.control) {
    const auto health = stats::stream_health(view, now);
    const auto rtt = finite(view.control->control_rtt_ms);
    std::string clock = fmt::format("Relógio: {}", kNone);
    if (view.control->clock_offset_us)
      clock = fmt::format("Relógio: {:+.1f} ms", static_cast<double>(*view.control->clock_offset_us) / 1000.0);
    cells.push_back(
        {"ATÉ O HOST", rtt ? fmt::format("{:.1f} ms", *rtt) : std::string(kNone), clock, theme::fixed::kWhite.hex()});
    const auto video_p50 = health.video_known ? std::optional<float>(health.video_p50) : std::nullopt;
    const auto video_p95 = health.video_known ? std::optional<float>(health.video_p95) : std::nullopt;
    cells.push_back({"VÍDEO", ms0(video_p50), fmt::format("p95 {}", ms0(video_p95)), theme::fixed::kWhite.hex()});
    const auto in = health.input_latency;
    cells.push_back({"ENTRADA", ms0(in ? std::optional<float>(in->p50) : std::nullopt),
                     fmt::format("p95 {}", ms0(in ? std::optional<float>(in->p95) : std::nullopt)),
                     theme::fixed::kWhite.hex()});
  }
  return cells;
}

void overlay_panel(const std::function<void()>& content) {
  auto* dl = ImGui::GetWindowDrawList();
  // The frame goes under the content: drawn on the back channel once the content's size is known.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + 8, start.y + 8));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  ImGui::SetCursorScreenPos(inner_max);
  ImGui::Dummy(ImVec2(8, 8));
  ImGui::EndGroup();
  const ImRect frame(start, ImVec2(inner_max.x + 8, inner_max.y + 8));
  dl->ChannelsSetCurrent(0);
  const auto& style = ImGui::GetStyle();
  dl->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  if (style.FrameBorderSize > 0)
    dl->AddRect(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0,
                style.FrameBorderSize);
  dl->ChannelsMerge();
}

void telemetry_heading(std::uint32_t accent, std::uint8_t grade) {
  const float left = ImGui::GetCursorScreenPos().x;
  const float width = kTelemetryWidth - 24;
  text_item("Telemetria WebRTC", 12, theme::fixed::kWhite.hex(), theme::Family::InterSemiBold);
  const std::string_view word = grade_word(grade);
  ImFont* f = face(theme::Family::Proportional, 10);
  const ImVec2 extent = f->CalcTextSizeA(10, FLT_MAX, 0, word.data(), word.data() + word.size());
  const float badge_w = extent.x + 12;
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(left + width - badge_w, ImGui::GetCursorScreenPos().y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect badge(at, ImVec2(at.x + badge_w, at.y + extent.y + 4));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(badge.Min, badge.Max, scaled(accent, 0.15f), 4);
  dl->AddRect(badge.Min, badge.Max, scaled(accent, 0.30f), 4, 0, 1);
  ImGui::SetCursorScreenPos(ImVec2(at.x + 6, at.y + 2));
  text_item(word, 10, accent, theme::Family::Proportional);
}

void telemetry_bitrate(const session::MemberView& view, std::uint32_t accent) {
  text_item("Taxa de Bits:", 11, O::kTextSoft.hex(), theme::Family::Proportional);
  ImGui::SameLine();
  text_item(telemetry_bitrate_text(view), 11, accent, theme::Family::Proportional);
}

void telemetry_cell(const TelemetryCell& cell, float min_width) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
  ImGui::BeginGroup();
  text_item(cell.caption, 9, O::kCaptionFaint.hex(), theme::Family::Proportional);
  text_item(cell.value, 12, cell.colour, theme::Family::Proportional);
  if (!cell.second.empty()) text_item(cell.second, 9, O::kCaption.hex(), theme::Family::Proportional);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  const ImVec2 end = ImGui::GetItemRectMax();
  if (end.x - start.x < min_width || end.y - start.y < 46) {
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(std::max(min_width, end.x - start.x), std::max(46.0f, end.y - start.y)));
  }
}

void telemetry_rows(const session::MemberView& view, std::uint32_t accent, std::uint8_t grade, runtime::MonoTime now) {
  const auto cells = telemetry_cells(view, accent, grade, now);
  // Two framed cells and their gap fill the panel's width exactly: 106-point cells would run past its edge.
  const float cell_width = std::min(106.0f, (kTelemetryWidth - 24 - 8) / 2 - 16);
  ImGui::PushID(fmt::format("preview-metrics{}", view.member).c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (i % 2 == 1) ImGui::SameLine();
    ImGui::BeginGroup();
    overlay_panel([&] { telemetry_cell(cells[i], cell_width); });
    ImGui::EndGroup();
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void metrics_grid(const App& app, const session::MemberView& view) {
  const std::uint8_t grade = hud_grade(view);
  const auto colours = telemetry_colours(grade);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(colours.fill));
  ImGui::PushStyleColor(ImGuiCol_Border, rgb(colours.outline));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::BeginGroup();
  telemetry_heading(colours.accent, grade);
  ImGui::Separator();
  telemetry_bitrate(view, colours.accent);
  std::vector<std::optional<float>> samples;
  if (const auto it = app.stats_history.histories.find(StreamKey{view.member});
      it != app.stats_history.histories.end()) {
    for (const auto& s : it->second)
      samples.push_back(s.present != 0 ? std::optional<float>(s.value) : std::nullopt);
  }
  ImGui::PushItemWidth(kTelemetryWidth - 24);
  ImGui::BeginChild(fmt::format("preview-chart{}", view.member).c_str(), ImVec2(kTelemetryWidth - 24, 40), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                        ImGuiWindowFlags_NoInputs);
  stats::sparkline(samples, theme::Color32::rgb(colours.accent), false, 40);
  ImGui::EndChild();
  ImGui::PopItemWidth();
  telemetry_rows(view, colours.accent, grade, app.now());
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
}

}  // namespace zorvane::ui::preview
