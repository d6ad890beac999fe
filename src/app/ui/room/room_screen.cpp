// The room screen: which layout this frame has and which part draws each region.
#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/describe.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/host_panel/host_panel.hpp"
#include "app/ui/preview/control_menu.hpp"
#include "app/ui/preview/view.hpp"
#include "app/ui/room/actions.hpp"
#include "app/ui/room/frames.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/stats/sheet.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/transmit_dock.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::room {

namespace {

constexpr std::string_view kTarget = "zorvane_app::ui";
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// A borderless, fill-less panel window with its margin; `end_panel` closes it.
void begin_panel(const char* id, ImVec2 pos, ImVec2 size, float margin, ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::fixed::kClear.vec4());
  ImGui::Begin(id, nullptr, kPanelFlags | extra);
}

void end_panel() {
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// Space kept between the diagnostics window and the bottom bar.
constexpr float kAboveBar = 16;

// The diagnostics window's frame around the sheet. With the bottom bar shown, its bottom edge stays above the bar
// (the window would otherwise cover the toolbar's buttons).
void diagnostics_window(App& app, framework::Context& ctx, const session::SharedSessionState& copy, bool dark,
                        float width, ImVec2 screen, bool fullscreen, bool bottom_bar) {
  const bool narrow = width < 1024;
  const float preferred = fullscreen ? 340 : std::min(width - 32, 340.0f);
  ImVec2 size;
  ImVec2 pos;
  ImVec2 pivot;
  if (narrow) {
    size.x = std::max(std::max(screen.x - 32, 0.0f), 100.0f);
    const bool expanded =
        app.context().memory.get_temp<bool>(framework::Memory::id_of("stats-sheet-expanded")) != nullptr &&
        *app.context().memory.get_temp<bool>(framework::Memory::id_of("stats-sheet-expanded"));
    size.y = expanded ? std::max(screen.y - 144, 160.0f) : std::max(0.68f * screen.y, 100.0f);
    pos = ImVec2(screen.x / 2, bottom_bar ? screen.y - 112 - kAboveBar : screen.y - 72);
    // Moved up above the bar, it must not grow over the top strip either.
    if (bottom_bar) size.y = std::min(size.y, std::max(screen.y - 112 - kAboveBar - 64, 100.0f));
    pivot = ImVec2(0.5f, 1);
  } else {
    size = ImVec2(std::max(preferred, 100.0f), std::min(std::max(screen.y - 144, 160.0f), 668.0f));
    if (bottom_bar) size.y = std::min(size.y, std::max(screen.y - 112 - kAboveBar - 64, 100.0f));
    pos = ImVec2(screen.x - 16, 64);
    pivot = ImVec2(1, 0);
  }
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
  ImGui::SetNextWindowSize(size);
  ImGui::SetNextWindowSizeConstraints(size, size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::fixed::kStatsWindow.for_dark(dark).vec4());
  ImGui::Begin("estatísticas###stats", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  Response whole;
  whole.id = ImGui::GetCurrentWindow()->ID;
  whole.min = ImGui::GetWindowPos();
  whole.max = ImVec2(whole.min.x + ImGui::GetWindowWidth(), whole.min.y + ImGui::GetWindowHeight());
  describe_control(whole, [] {
    return ControlDescription{ControlRole::Window, true, std::nullopt, std::nullopt, std::string("estatísticas")};
  });
  stats::stats_sheet_ui(app, ctx, copy);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

bool pointer_busy() {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) || ImGui::IsAnyItemActive();
}

}  // namespace

void room_screen_body(App& app, framework::Context& ctx, const session::SharedSessionState& copy);

void watch_hint(bool list_reachable) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(std::min(320.0f, avail.x), 1.0f);
  const std::string_view title = "Escolha alguém para assistir";
  const std::string_view body = list_reachable
                                    ? "Na lista à esquerda, clique em Assistir em quem está transmitindo."
                                    : "Abra os participantes no ícone à esquerda (Ctrl+B) e clique em Assistir em "
                                      "quem transmite.";
  // Centred on both axes, never wider than 320 points: the column's right edge is measured from its left one.
  const float block = theme::widgets::empty_state_height(title, body, width);
  const ImVec2 at(start.x + (avail.x - width) / 2, start.y + std::max((avail.y - block) / 2, 0.0f));
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float window_left = window->Pos.x + window->DC.Indent.x - window->Scroll.x + window->DC.ColumnsOffset.x;
  ColumnScope column(at.x - window_left, width);
  ImGui::SetCursorScreenPos(at);
  theme::widgets::empty_state(title, body);
}

void room_screen(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  app.room_copy = &copy;
  room_screen_body(app, ctx, copy);
  app.room_copy = nullptr;
}

void room_screen_body(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  // 1. Theme colours.
  const bool dark = ctx.dark_theme();
  const ImU32 central_fill = theme::Palette::for_dark(dark).background.packed();
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  auto* central = ImGui::GetCurrentWindow();
  const ImRect root(central->Pos, ImVec2(central->Pos.x + central->Size.x, central->Pos.y + central->Size.y));
  const float width = root.GetWidth();
  const bool diagnostics = app.stats_sheet.open && !app.transmit_window.open && !app.prefs_window.open;

  // 2. Full screen on one member, or back to the normal layout in this same frame.
  if (app.fullscreen) {
    const bool found = app.focused_member &&
                       std::any_of(copy.member_views.begin(), copy.member_views.end(),
                                   [&](const session::MemberView& v) { return v.member == *app.focused_member; });
    if (!found) {
      runtime::log_event(kTarget, spdlog::level::info, "stream em foco acabou: saindo da tela cheia");
      app.leave_fullscreen();
    } else {
      central->DrawList->AddRectFilled(root.Min, root.Max, theme::fixed::kVideoBlack.packed());
      for (const auto& view : copy.member_views) {
        if (view.member != *app.focused_member) continue;
        if (auto a = preview_window_ui(app, ctx, root, view, display_name(copy, view.member), true))
          dispatch_room_action(app, ctx, *a);
      }
      if (diagnostics) diagnostics_window(app, ctx, copy, dark, width, screen, true, false);
      if (auto a = preview::control_button_menu(app, ctx, copy)) dispatch_room_action(app, ctx, *a);
      if (!app.input_capture) host_panel::host_panel_ui(app, ctx, copy);
      return;
    }
  }

  // 3. Ctrl+B.
  if (ctx.consume_key(SDL_SCANCODE_B, KMOD_CTRL)) {
    if (app.settings.compact_mode) {
      app.floating_list_open = !app.floating_list_open;
    } else {
      app.settings.show_sidebar = !app.settings.show_sidebar;
    }
  }

  // 4.–5. The normal layout's bottom bar and sidebar.
  const bool compact = app.settings.compact_mode;
  const bool wide = width >= 1024;
  float left = root.Min.x;
  bool list_reachable = compact;
  std::optional<ImRect> floating_window;
  if (!compact) {
    sync_control_idle_timeout(app, ctx, copy);
    const float card = std::min(width - 32, 300.0f);
    const float body_height = screen.y - 112;
    // The side panels' transparent frame holds the card 12 points inside on every side.
    const theme::Color32 clear{0, 0, 0, 0};
    if (app.settings.show_sidebar && wide) {
      begin_panel("participants", root.Min, ImVec2(card + 24, body_height), 0);
      sidebar_frame(clear, clear, [&] { participants_sidebar(app, ctx, copy, false); });
      end_panel();
      left += card + 24;
      list_reachable = true;
    } else if (app.settings.show_sidebar) {
      // Its bottom stays above the bottom bar, 12 points clear of it (the bar begins 112 points above the edge).
      const float height = std::max(std::min(screen.y - 144, screen.y - 112 - 12 - 64), 160.0f);
      ImGui::SetNextWindowSizeConstraints(ImVec2(card, 0), ImVec2(card, height));
      begin_panel("participantes###participants", ImVec2(root.Min.x + 12, root.Min.y + 64), ImVec2(card, height), 0);
      participants_sidebar(app, ctx, copy, false);
      const auto* window = ImGui::GetCurrentWindow();
      floating_window = ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
      end_panel();
      list_reachable = true;
    } else if (wide) {
      begin_panel("participants-rail", root.Min, ImVec2(92, body_height), 0);
      sidebar_frame(clear, clear, [&] { participants_sidebar(app, ctx, copy, true); });
      end_panel();
      left += 92;
      list_reachable = true;
    }
  }

  // 7. Diagnostics window.
  if (diagnostics) diagnostics_window(app, ctx, copy, dark, width, screen, false, !compact);

  // 8. Central area.
  const ImRect area(ImVec2(left, root.Min.y), ImVec2(root.Max.x, compact ? root.Max.y : root.Max.y - 112));
  central->DrawList->AddRectFilled(area.Min, area.Max, central_fill);
  const ImRect inner(ImVec2(area.Min.x + 16, area.Min.y + 16), ImVec2(area.Max.x - 16, area.Max.y - 16));
  if (copy.member_views.empty()) {
    // The hint keeps clear of the floating participants window of a narrow window, and of the compact layout's
    // floating list (where it was last drawn).
    ImRect hint = inner;
    if (compact && app.floating_list_edge.panel) floating_window = *app.floating_list_edge.panel;
    if (floating_window) hint.Min.x = std::min(std::max(hint.Min.x, floating_window->Max.x + 16), hint.Max.x - 1);
    ImGui::SetCursorScreenPos(hint.Min);
    ImGui::BeginChild("watch-hint", hint.GetSize(), false, ImGuiWindowFlags_NoBackground);
    watch_hint(list_reachable);
    ImGui::EndChild();
  }
  watch_area(app, ctx, copy, inner);

  // 9. Compact layout: the floating list at the left edge.
  if (compact) {
    const std::size_t n = copy.member_views.size();
    const float t = edge::reveal(app.floating_list_edge, ctx, framework::Memory::id_of("floating-list"), true, n > 0,
                                 app.floating_list_open || pointer_busy());
    edge::paint_handle(ctx, true, false, t);
    if (t <= 0.001f) {
      app.floating_list_edge.panel.reset();
    } else {
      const float w = std::min(screen.x - 32, 300.0f);
      const ImVec2 pos(root.Min.x + 12 - (24 + w) * (1 - t), root.Min.y + 12);
      const bool sidebar_before = app.settings.show_sidebar;
      ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, screen.y - 24));
      ImGui::PushStyleVar(ImGuiStyleVar_Alpha, t);
      begin_panel("floating-list", pos, ImVec2(w, screen.y - 24), 0);
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
      participants_sidebar(app, ctx, copy, false);
      const auto* window = ImGui::GetCurrentWindow();
      app.floating_list_edge.panel =
          ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
      end_panel();
      ImGui::PopStyleVar();
      if (app.settings.show_sidebar != sidebar_before) {
        // Inside the floating list the header's button closes the list.
        app.settings.show_sidebar = sidebar_before;
        app.floating_list_open = false;
        app.floating_list_edge.last_active = -std::numeric_limits<double>::infinity();
      }
    }
    // The floating transmit dock; `dock_auto_hide` lets it hide with nothing watched too.
    transmit::floating_dock(app, ctx, copy, !copy.member_views.empty() || app.dock_auto_hide);
  }
  // 10. The control button and menu over the streams.
  if (auto a = preview::control_button_menu(app, ctx, copy)) dispatch_room_action(app, ctx, *a);
  // 11. The host panel over everything.
  host_panel::host_panel_ui(app, ctx, copy);
}

}  // namespace zorvane::ui::room
