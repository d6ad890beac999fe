// The watch area: a grid of the watched streams, or the focused one large over a filmstrip of the others, and the
// own transmission's small preview in the corner.
#include <imgui_internal.h>

#include <cmath>

#include "app/ui/app.hpp"
#include "app/ui/preview/view.hpp"
#include "app/ui/room/actions.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/stream_video.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::room {

namespace {

constexpr float kStrip = 120;
constexpr float kStripGap = 12;
constexpr float kGridGap = 16;
constexpr float kStripSpacing = 8;

void own_preview(App& app, framework::Context& ctx, const session::SharedSessionState& copy, ImVec2 corner) {
  if (copy.phase != session::SessionPhase::Live || !copy.live || app.own_preview_hidden || !copy.live_preview) return;
  const ImRect r(ImVec2(corner.x - 252, corner.y - 147), ImVec2(corner.x - 12, corner.y - 12));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.Min, r.Max, theme::fixed::kVideoBlack.packed(), 10);
  ctx.repaint->request_after(std::chrono::milliseconds(33));
  const auto& [slot, counter] = *copy.live_preview;
  if (slot && counter) {
    if (auto texture = app.paint_preview_video(*slot, *counter)) {
      const auto record = app.stream_videos.records().find(VideoKey::local(*slot));
      const ImVec2 size = record == app.stream_videos.records().end()
                              ? r.GetSize()
                              : fit_picture(r.GetSize(), static_cast<float>(record->second.size.width),
                                            static_cast<float>(record->second.size.height));
      const ImVec2 at(r.Min.x + (r.GetWidth() - size.x) / 2, r.Min.y + (r.GetHeight() - size.y) / 2);
      dl->AddImageRounded(framework::to_imgui_texture(*texture), at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, 10);
    }
  }
  dl->AddRect(r.Min, r.Max, theme::Palette::current().border.packed(), 10, 0, 1);
  if (ImGui::IsMouseHoveringRect(r.Min, r.Max)) {
    const ImRect close(ImVec2(r.Max.x - 30, r.Min.y + 6), ImVec2(r.Max.x - 6, r.Min.y + 30));
    auto pressed = theme::icon_button(close, close, "close", "Ocultar prévia", "", theme::kPlainButton, true,
                                      theme::IconButtonMode::Plain, false);
    if (pressed.clicked) app.own_preview_hidden = true;
  } else {
    ImFont* f = theme::font(theme::Family::Proportional, 10);
    if (f == nullptr) f = ImGui::GetFont();
    const float tw = text_width(f, 10, "Você");
    const ImVec2 at(r.Max.x - 8 - tw - 12, r.Min.y + 8);
    dl->AddRectFilled(at, ImVec2(at.x + tw + 12, at.y + 14), theme::with_alpha(theme::overlay::kNameTag, 0x99).packed(),
                      4);
    dl->AddText(f, 10, ImVec2(at.x + 6, at.y + 2), IM_COL32_WHITE, "Você");
  }
}

}  // namespace

ImRect fit_16_9(const ImRect& r) {
  const float w = r.GetWidth();
  const float h = r.GetHeight();
  const ImVec2 size = h > 0 && w / h > 16.0f / 9.0f ? ImVec2(h * 16 / 9, h) : ImVec2(w, w * 9 / 16);
  const ImVec2 c = r.GetCenter();
  return ImRect(ImVec2(c.x - size.x / 2, c.y - size.y / 2), ImVec2(c.x + size.x / 2, c.y + size.y / 2));
}

std::vector<ImRect> watch_layout(const ImRect& area, std::size_t n, std::optional<std::size_t> focused) {
  std::vector<ImRect> out(n);
  if (n == 0) return out;
  if (focused && *focused < n) {
    const float s = n > 1 ? kStrip : 0;
    const float g = n > 1 ? kStripGap : 0;
    out[*focused] = fit_16_9(ImRect(area.Min, ImVec2(area.Max.x, area.Max.y - s - g)));
    float x = area.Min.x;
    const float tile = kStrip * 16 / 9;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == *focused) continue;
      out[i] = ImRect(ImVec2(x, area.Max.y - kStrip), ImVec2(x + tile, area.Max.y));
      x += tile + kStripSpacing;
    }
    return out;
  }
  const float width = area.GetWidth();
  const std::size_t columns = n == 1 ? 1 : width < 700 ? 1 : n <= 4 ? 2 : 3;
  const std::size_t rows = (n + columns - 1) / columns;
  const ImVec2 cell(
      std::max(1.0f, (width - static_cast<float>(columns - 1) * kGridGap) / static_cast<float>(columns)),
      std::max(1.0f, (area.GetHeight() - static_cast<float>(rows - 1) * kGridGap) / static_cast<float>(rows)));
  for (std::size_t i = 0; i < n; ++i) {
    const float cx = area.Min.x + static_cast<float>(i % columns) * (cell.x + kGridGap);
    const float cy = area.Min.y + static_cast<float>(i / columns) * (cell.y + kGridGap);
    out[i] = fit_16_9(ImRect(ImVec2(cx, cy), ImVec2(cx + cell.x, cy + cell.y)));
  }
  return out;
}

void watch_area(App& app, framework::Context& ctx, const session::SharedSessionState& copy, ImRect area) {
  // The frame's own copy of the state, which no action changes: they are dispatched only after every tile is drawn.
  const std::vector<session::MemberView>& views = copy.member_views;
  std::optional<std::size_t> focused;
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (app.focused_member == views[i].member) focused = i;
  }
  std::vector<RoomAction> actions;
  const auto tiles = watch_layout(area, views.size(), focused);
  auto draw = [&](std::size_t i, const ImRect& tile, bool primary) {
    if (auto a = preview_window_ui(app, ctx, tile, views[i], display_name(copy, views[i].member), primary))
      actions.push_back(*a);
  };
  if (focused) {
    draw(*focused, tiles[*focused], true);
    if (views.size() > 1) {
      ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Max.y - kStrip));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::BeginChild("filmstrip", ImVec2(std::max(area.GetWidth(), 64.0f), std::max(kStrip, 64.0f)), false,
                        ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
      const float tile = kStrip * 16 / 9;
      for (std::size_t i = 0; i < views.size(); ++i) {
        if (i == *focused) continue;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        draw(i, ImRect(at, ImVec2(at.x + tile, at.y + kStrip)), false);
        ImGui::Dummy(ImVec2(tile, kStrip));
        ImGui::SameLine(0, kStripSpacing);
      }
      ImGui::EndChild();
      ImGui::PopStyleVar();
    }
  } else {
    for (std::size_t i = 0; i < views.size(); ++i)
      draw(i, tiles[i], false);
  }
  own_preview(app, ctx, copy, area.Max);
  for (const auto& a : actions)
    dispatch_room_action(app, ctx, a);
}

}  // namespace zorvane::ui::room
