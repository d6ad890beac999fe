#include "app/ui/preview/hud.hpp"

#include <SDL2/SDL_keyboard.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ui/app.hpp"
#include "app/ui/framework/animation.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/labels.hpp"
#include "app/ui/preview/telemetry.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/text_fit.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::preview {

namespace {

namespace A = room::action;
namespace O = theme::overlay;

ImFont* font_or_default(theme::Family family, float size) {
  ImFont* f = theme::font(family, size);
  return f != nullptr ? f : ImGui::GetFont();
}

ImU32 rgba(theme::Color32 c, std::uint8_t a = 255) {
  return theme::with_alpha(c, a).packed();
}

ImGuiID member_id(std::string_view text, std::uint64_t member) {
  return framework::Memory::id_of(fmt::format("{}{}", text, member));
}

bool memory_bool(framework::Context& ctx, ImGuiID id) {
  const auto* v = ctx.memory.get_temp<bool>(id);
  return v != nullptr && *v;
}

// A key of the view: no Ctrl; Shift and Alt do not matter.
bool consume_plain(framework::Context& ctx, int scancode) {
  return ctx.consume_key(scancode, 0, true) || ctx.consume_key(scancode, KMOD_LALT, true);
}

void describe_label(ImGuiID id, ImVec2 min, ImVec2 max, std::string text) {
  Response r;
  r.id = id;
  r.min = min;
  r.max = max;
  describe_control(r, [&] { return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, text}; });
}

// The two card colour sets, given straight: the solid one at alpha 230, the glass one at 204.
struct CardColours {
  ImU32 fill;
  ImU32 outline;
};
CardColours solid() {
  return {rgba(O::kSolidCard, 230), rgba(O::kSolidCardOutline)};
}
CardColours glass() {
  return {rgba(O::kGlassCard, 204), rgba(O::kGlassCardOutline)};
}

void card(ImDrawList* dl, const ImRect& r, CardColours c, float radius) {
  dl->AddRectFilled(r.Min, r.Max, c.fill, radius);
  dl->AddRect(r.Min, r.Max, c.outline, radius, 0, 1);
}

// The quick-telemetry popup while `open`: below the chip when it fits there, else where the toolkit's popup
// placement puts it. Any click in a later frame than the opening one, or Escape, closes it.
void telemetry_popup(App& app, framework::Context& ctx, const session::MemberView& view, bool& open, ImGuiID opened_id,
                     std::optional<ImRect> chip) {
  const std::string popup = fmt::format("preview-telemetry-popup{}", view.member);
  if (open) {
    const auto* opened = ctx.memory.get_temp<int>(opened_id);
    const bool later = opened == nullptr || *opened < ImGui::GetFrameCount();
    bool clicked = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
      clicked = clicked || ImGui::IsMouseClicked(b);
    if (later && (clicked || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))) open = false;
  }
  if (!open) {
    if (ImGui::IsPopupOpen(popup.c_str())) {
      if (ImGui::BeginPopup(popup.c_str())) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    }
    return;
  }
  if (!ImGui::IsPopupOpen(popup.c_str())) ImGui::OpenPopup(popup.c_str());
  if (chip) {
    ImVec2 at(chip->Min.x, chip->Max.y);
    // The toolkit names a popup's window after its id.
    char window_name[32];
    ImFormatString(window_name, IM_ARRAYSIZE(window_name), "##Popup_%08x", ImGui::GetID(popup.c_str()));
    if (auto* window = ImGui::FindWindowByName(window_name); window != nullptr && window->WasActive) {
      const ImVec2 size = window->Size;
      const ImRect outer = ImGui::GetPopupAllowedExtentRect(window);
      at = ImGui::FindBestWindowPosForPopupEx(at, size, &window->AutoPosLastDirection, outer, *chip,
                                              ImGuiPopupPositionPolicy_ComboBox);
    }
    ImGui::SetNextWindowPos(at);
  }
  ImGui::SetNextWindowSize(ImVec2(preview::kTelemetryWidth, 0));
  const std::uint8_t grade = hud_grade(view);
  const auto colours = telemetry_popup_colours(grade);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 14);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, rgba(theme::Color32::rgb(colours.fill)));
  ImGui::PushStyleColor(ImGuiCol_Border, rgba(theme::Color32::rgb(colours.outline)));
  const bool began = ImGui::BeginPopup(popup.c_str());
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (began) {
    metrics_grid(app, view);
    ImGui::EndPopup();
  }
}

}  // namespace

void software_pill(App& app, std::string_view text, const ImRect& tile, std::uint64_t member, bool fullscreen,
                   bool above_hint, float alpha) {
  ImFont* f11 = font_or_default(theme::Family::InterSemiBold, 11);
  const ImVec2 size = f11->CalcTextSizeA(11, FLT_MAX, 0, text.data(), text.data() + text.size());
  const float cy = tile.Max.y - (fullscreen ? 95 : 62) - (above_hint ? 34 : 0);
  const ImRect pill(ImVec2(tile.GetCenter().x - size.x / 2 - 10, cy - size.y / 2 - 5),
                    ImVec2(tile.GetCenter().x + size.x / 2 + 10, cy + size.y / 2 + 5));
  const auto scaled = [&](theme::Color32 c, float a) {
    return rgba(c, static_cast<std::uint8_t>(std::clamp(a * alpha, 0.0f, 1.0f) * 255.0f + 0.5f));
  };
  if (alpha > 0) app.toast_obstacles.push_back(pill);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pill.Min, pill.Max, scaled(O::kNoticeFill, 204.0f / 255.0f), 8);
  dl->AddRect(pill.Min, pill.Max, scaled(O::kNoticeOutline, 1.0f), 8, 0, 1);
  dl->AddText(f11, 11, ImVec2(pill.Min.x + 10, pill.Min.y + 5), scaled(O::kNoticeText, 1.0f), text.data(),
              text.data() + text.size());
  Response r;
  r.id = member_id("software", member);
  r.min = pill.Min;
  r.max = pill.Max;
  if (ImGui::ItemAdd(pill, r.id)) {
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(pill, r.id, &r.hovered, &held);
    r.focused = ImGui::IsItemFocused();
  }
  if (r.clicked) {
    app.stats_sheet.member = member;
    app.stats_sheet.open = true;
  }
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

bool is_hud_icon(std::string_view name) {
  return name == "pip" || name == "stats" || name == "close" || name == "hide" || name == "clip" || name == "volume" ||
         name == "signal" || name == "expand" || name == "compress";
}

void icon(ImDrawList* list, std::string_view name, const ImRect& rect) {
  if (!is_hud_icon(name)) return;
  auto* ctx = framework::Context::current();
  if (ctx == nullptr) return;
  const ImGuiID id = framework::Memory::id_of(fmt::format("preview-icon{}", name));
  const auto* cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  if (cached == nullptr) {
    // The full-screen picture of the display is stored apart from the sidebar's "expand" chevron.
    const auto pixels = theme::icon_pixels(name == "expand" ? "fullscreen" : name);
    if (pixels.empty()) return;
    renderer::TextureOptions options;
    options.magnification = renderer::TextureFilter::Linear;
    options.minification = renderer::TextureFilter::Linear;
    options.wrap_mode = renderer::TextureWrapMode::ClampToEdge;
    auto handle = ctx->textures.load(std::string(name), framework::premultiplied_image(48, 48, pixels), options);
    ctx->memory.insert_temp(id, handle);
    cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  }
  list->AddImage(cached->imgui_id(), rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
}

Response hud_button(const ImRect& rect, std::string_view icon_name, std::string_view hover, std::string_view label) {
  Response r;
  const std::string key = fmt::format("{}{}", icon_name, hover);
  r.id = ImGui::GetID(key.c_str());
  r.min = rect.Min;
  r.max = rect.Max;
  if (ImGui::ItemAdd(rect, r.id)) {
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(rect, r.id, &r.hovered, &held);
    r.pressed = held;
    r.focused = ImGui::IsItemFocused();
  }
  auto* dl = ImGui::GetWindowDrawList();
  if (r.hovered || r.focused) dl->AddRectFilled(rect.Min, rect.Max, rgba(O::kHover), 8);
  if (r.focused) dl->AddRect(rect.Min, rect.Max, rgba(O::kFocusRing), 8, 0, 1);
  const float half = icon_name == "hide" || icon_name == "volume" ? 7.5f : 6.0f;
  const float cy = rect.GetCenter().y;
  const float cx = label.empty() ? rect.GetCenter().x : rect.Min.x + 16;
  icon(dl, icon_name, ImRect(ImVec2(cx - half, cy - half), ImVec2(cx + half, cy + half)));
  if (!label.empty()) {
    ImFont* f = font_or_default(theme::Family::InterSemiBold, 12);
    dl->AddText(f, 12, ImVec2(rect.Min.x + 30, cy - 6), rgba(O::kText), label.data(), label.data() + label.size());
  }
  if (r.hovered && !hover.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, std::string(hover)};
  });
  return r;
}

std::vector<ImVec2> default_cursor_points(float x, float y, float k) {
  const float s = std::max(std::isfinite(k) ? k : 1.0f, 0.5f);
  const float pts[7][2] = {{0, 0}, {0, 17}, {4, 13}, {7, 19.5f}, {9.5f, 18.5f}, {6.5f, 12}, {12, 12}};
  std::vector<ImVec2> out;
  for (const auto& p : pts)
    out.emplace_back(x + p[0] * s, y + p[1] * s);
  return out;
}

void default_cursor(ImDrawList* list, float x, float y, float k) {
  const auto points = default_cursor_points(x, y, k);
  // Not convex: a fan from the tip covers it.
  list->PathClear();
  for (std::size_t i = 1; i + 1 < points.size(); ++i)
    list->AddTriangleFilled(points[0], points[i], points[i + 1], IM_COL32_BLACK);
  list->AddPolyline(points.data(), static_cast<int>(points.size()), IM_COL32_WHITE, ImDrawFlags_Closed, 1);
}

std::vector<ImVec2> eye_arc(ImVec2 centre, float rx, float ry, float sign, int first, int last) {
  std::vector<ImVec2> out;
  for (int i = first; i <= last; ++i) {
    const double a = i * std::numbers::pi / 16;
    out.emplace_back(centre.x + static_cast<float>(std::cos(a)) * rx,
                     centre.y + static_cast<float>(std::sin(a)) * ry * sign);
  }
  return out;
}

std::string fit_title(ImFont* font, float size, std::string_view title, float space) {
  // One character always stays in front of the "…".
  return fit_text(font, size, title, space, 1);
}

std::string_view hdr_tag(const session::MemberView& view) {
  const auto hdr = [](protocol::TransferFunction t) {
    return t == protocol::TransferFunction::Pq || t == protocol::TransferFunction::Hlg;
  };
  switch (hdr(view.color.transfer) ? view.color.transfer : view.announced_color.transfer) {
    case protocol::TransferFunction::Pq:
      return " · HDR10";
    case protocol::TransferFunction::Hlg:
      return " · HLG";
    default:
      return "";
  }
}

std::uint8_t hud_grade(const session::MemberView& view) {
  if (!std::holds_alternative<session::playback::Playing>(view.state) || view.reception_history.empty()) return 0;
  return link_quality(view.rtt_ms, view.loss_pct);
}

std::string chip_figures(const session::MemberView& view, bool shown) {
  if (view.height == 0) return "—";
  if (!shown) return fmt::format("{}p", view.height);
  const float fps = std::isfinite(view.fps) ? view.fps : 0.0f;
  return fmt::format("{}p{:.0f} · {}{}", view.height, fps, view.codec.value_or("—"), hdr_tag(view));
}

std::string fullscreen_chip_figures(const stats::StreamHealth& health) {
  if (health.video_known && std::isfinite(health.video_p50)) return fmt::format("vídeo {:.0f} ms", health.video_p50);
  if (health.media_rtt_ms && std::isfinite(*health.media_rtt_ms))
    return fmt::format("rede {:.0f} ms", *health.media_rtt_ms);
  return "—";
}

void zoom_by(ZoomState& z, float factor) {
  z.zoom = std::clamp(z.zoom * factor, 1.0f, 8.0f);
}

void zoom_reset(ZoomState& z) {
  z = ZoomState{};
}

std::vector<ContextEntry> context_entries(const session::MemberView& view, bool primary,
                                          input::capture::PointerMode mode) {
  using K = ContextEntry::Kind;
  std::vector<ContextEntry> out;
  const std::uint64_t member = view.member;
  if (!primary) out.push_back({K::Item, "Destacar", false, A::ToggleFocus{member}});
  out.push_back({K::Item, "Diagnóstico completo", false, A::OpenDiagnostics{member}});
  out.push_back({K::Item, "Salvar clipe", false, A::SaveClip{member}});
  if (view.control) {
    out.push_back({K::Separator, "", false, std::nullopt});
    out.push_back({K::Label, "Mouse", false, std::nullopt});
    const char* names[] = {"Automático", "Relativo (jogo)", "Absoluto (desktop)"};
    for (std::uint8_t m = 0; m < 3; ++m)
      out.push_back({K::Choice, names[m], static_cast<std::uint8_t>(mode) == m, A::SetPointerMode{member, m}});
  }
  if (view.layer_heights.size() > 1) {
    out.push_back({K::Label, "Qualidade", false, std::nullopt});
    out.push_back({K::Choice, "Auto", !view.max_height.has_value(), A::SetQuality{member, std::nullopt}});
    for (const auto h : view.layer_heights)
      out.push_back({K::Choice, fmt::format("{}p", h), view.max_height == h, A::SetQuality{member, h}});
  }
  return out;
}

void context_menu(App& app, const session::MemberView& view, bool primary, std::optional<room::RoomAction>& action) {
  using K = ContextEntry::Kind;
  const auto found = app.pointer_modes.find(view.member);
  const auto mode = found == app.pointer_modes.end() ? input::capture::PointerMode::Auto : found->second;
  for (const auto& e : context_entries(view, primary, mode)) {
    switch (e.kind) {
      case K::Separator:
        ImGui::Separator();
        break;
      case K::Label:
        ImGui::TextDisabled("%s", e.text.c_str());
        break;
      case K::Item:
      case K::Choice: {
        const bool chosen =
            e.kind == K::Item ? ImGui::MenuItem(e.text.c_str()) : ImGui::Selectable(e.text.c_str(), e.selected);
        Response r;
        r.id = ImGui::GetItemID();
        r.min = ImGui::GetItemRectMin();
        r.max = ImGui::GetItemRectMax();
        describe_control(r, [&] {
          return ControlDescription{ControlRole::Button, true,
                                    e.kind == K::Choice ? std::optional<bool>(e.selected) : std::nullopt, std::nullopt,
                                    e.text};
        });
        if (!chosen || !e.action) break;
        if (const auto* pointer = std::get_if<A::SetPointerMode>(&*e.action)) {
          // Stored here at once; a running capture of this member takes it too.
          const auto m = static_cast<input::capture::PointerMode>(pointer->mode);
          app.pointer_modes[view.member] = m;
          if (app.input_capture && app.input_capture->target == view.member) app.input_capture->pointer_mode = m;
        } else {
          action = *e.action;
        }
        ImGui::CloseCurrentPopup();
        break;
      }
    }
  }
}

void view_shortcuts(framework::Context& ctx, const session::MemberView& view, ZoomState& z,
                    std::optional<room::RoomAction>& action) {
  if (consume_plain(ctx, SDL_SCANCODE_F)) action = A::ToggleFullscreen{view.member};
  if (view.audio_playing && consume_plain(ctx, SDL_SCANCODE_M)) action = A::SetMuted{view.member, !view.muted};
  // Plus and equals are one shortcut.
  const bool plus = consume_plain(ctx, SDL_SCANCODE_KP_PLUS);
  const bool equals = !plus && consume_plain(ctx, SDL_SCANCODE_EQUALS);
  const bool minus = consume_plain(ctx, SDL_SCANCODE_MINUS) || consume_plain(ctx, SDL_SCANCODE_KP_MINUS);
  const bool reset = consume_plain(ctx, SDL_SCANCODE_0) || consume_plain(ctx, SDL_SCANCODE_KP_0);
  if (plus || equals) zoom_by(z, 1.25f);
  if (minus) zoom_by(z, 0.8f);
  if (reset) zoom_reset(z);
}

void hud(App& app, framework::Context& ctx, const session::MemberView& view, std::string_view name,
         const HudFrame& frame, ZoomState& z, std::optional<room::RoomAction>& action) {
  const std::uint64_t member = view.member;
  const ImRect& tile = frame.tile;
  const auto& io = ImGui::GetIO();
  const double now = ImGui::GetTime();
  const bool fullscreen = app.fullscreen;
  auto choose = [&](room::RoomAction chosen) { action = chosen; };

  // 1. Pointer activity over the tile.
  const bool moved = io.MouseDelta.x != 0 || io.MouseDelta.y != 0;
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
                       ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
  const bool any_input =
      moved || pressed || io.MouseWheel != 0 || !ctx.key_presses.empty() || !io.InputQueueCharacters.empty();
  if (frame.hovered && any_input) app.preview_last_activity = now;

  // 2. Keyboard mode.
  const ImGuiID keyboard_id = member_id("preview-keyboard", member);
  const bool keyboard =
      (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false) || memory_bool(ctx, keyboard_id)) && !moved &&
      !pressed;
  ctx.memory.insert_temp(keyboard_id, keyboard);

  // 3. Visibility.
  const ImGuiID telemetry_id = member_id("preview-telemetry", member);
  const ImGuiID chrome_id = member_id("preview-hud-chrome", member);
  bool shown = keyboard || memory_bool(ctx, telemetry_id) || frame.focused || frame.context_open;
  if (frame.captured) {
    shown = false;
  } else if (!shown && frame.hovered) {
    shown = now - app.preview_last_activity < 3.0 || memory_bool(ctx, chrome_id);
  }
  bool telemetry = memory_bool(ctx, telemetry_id);
  const ImGuiID telemetry_frame_id = member_id("preview-telemetry-opened", member);
  auto toggle_telemetry = [&] {
    telemetry = !telemetry;
    if (telemetry) ctx.memory.insert_temp(telemetry_frame_id, ImGui::GetFrameCount());
  };
  const float a = framework::animate_bool(ctx, member_id("preview-hud", member), shown, 0.2f);
  const bool drawn = shown || a > 0.001f;

  // 4. Software-decoding notice; a click on it opens the diagnostics sheet on this member.
  if (view.software_notice && std::holds_alternative<session::playback::Playing>(view.state) && !frame.captured &&
      (!fullscreen || drawn)) {
    software_pill(app, *view.software_notice, tile, member, fullscreen, view.control.has_value() && drawn,
                  fullscreen ? a : 1.0f);
  }

  // 5. Pointer shape and repaint.
  if (shown) ctx.repaint->request_after(std::chrono::milliseconds(100));
  if (fullscreen && !shown && !frame.captured) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_None);
  } else if (frame.dragging || (z.zoom > 1 && frame.hovered)) {
    // SDL2 has no hand cursors: the move cursor stands for the open and the grabbing hand.
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  }

  // 6. Keyboard shortcuts.
  // Not while a text field takes the keys: an "f" typed elsewhere must not toggle full screen.
  if (!frame.captured && !io.WantTextInput && (frame.hovered || frame.focused || fullscreen))
    view_shortcuts(ctx, view, z, action);

  // 16. The tile's context menu, on a secondary click.
  const std::string popup = fmt::format("tile-menu{}", member);
  if (frame.hovered && !frame.captured && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    ImGui::OpenPopup(popup.c_str());
  if (ImGui::BeginPopup(popup.c_str())) {
    context_menu(app, view, frame.primary, action);
    ImGui::EndPopup();
  }

  if (!drawn) {
    ctx.memory.insert_temp(chrome_id, false);
    telemetry_popup(app, ctx, view, telemetry, telemetry_frame_id, std::nullopt);
    ctx.memory.insert_temp(telemetry_id, telemetry);
    return;
  }

  // 7. The display, at its opacity, clipped to the tile.
  auto* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(tile.Min, tile.Max, true);
  const std::size_t first_vertex = static_cast<std::size_t>(dl->VtxBuffer.Size);

  // 8. Gradient: dark at the top, clear at 45 %, darker at the bottom.
  const float mid = tile.Min.y + 0.45f * tile.GetHeight();
  dl->AddRectFilledMultiColor(tile.Min, ImVec2(tile.Max.x, mid), rgba(O::kShade, 153), rgba(O::kShade, 153),
                              theme::fixed::kClear.packed(), theme::fixed::kClear.packed());
  dl->AddRectFilledMultiColor(ImVec2(tile.Min.x, mid), tile.Max, theme::fixed::kClear.packed(),
                              theme::fixed::kClear.packed(), rgba(O::kShade, 204), rgba(O::kShade, 204));

  // 9. Margins.
  const float mx = fullscreen ? 24 : 12;
  const float my = fullscreen ? 16 : 12;

  // 10. Identity card. The health chip's place bounds it.
  const float chip_right = tile.Max.x - mx - (fullscreen ? 157 : 0);
  const std::string figures =
      fullscreen ? fullscreen_chip_figures(stats::stream_health(view, app.now())) : chip_figures(view, shown);
  ImFont* f12 = font_or_default(theme::Family::InterSemiBold, 12);
  const float chip_width = text_width(f12, 12, figures) + 39;
  const float chip_left = chip_right - chip_width;
  const float card_left = tile.Min.x + mx;
  const float extra = fullscreen ? 143 : 129;
  const std::string title_full = fullscreen ? fmt::format("Transmissão de {}", name) : std::string(name);
  const float space = std::max(chip_left - card_left - extra - 8, 12.0f);
  const std::string title = fit_title(f12, 12, title_full, space);
  const float title_w = text_width(f12, 12, title);
  const float card_h = fullscreen ? 58 : 34;
  const float card_top = tile.Min.y + my;
  const float card_w = std::max(std::min(title_w + extra, chip_left - card_left - 8), fullscreen ? 300.0f : 124.0f);
  const ImRect card_rect(ImVec2(card_left, card_top), ImVec2(card_left + card_w, card_top + card_h));
  card(dl, card_rect, shown && !fullscreen ? solid() : glass(), fullscreen ? 12 : 8);
  {
    const ImVec2 c(card_left + (fullscreen ? 26 : 20), card_rect.GetCenter().y);
    dl->AddCircleFilled(c, fullscreen ? 12 : 10, rgba(O::kAvatar));
    const std::string initial = name.empty() ? "?" : theme::widgets::initial_upper(name);
    ImFont* f10 = font_or_default(theme::Family::InterSemiBold, 10);
    const float iw = text_width(f10, 10, initial);
    dl->AddText(f10, 10, ImVec2(c.x - iw / 2, c.y - 5), IM_COL32_WHITE, initial.c_str());
  }
  const float title_x = card_left + (fullscreen ? 50 : 38);
  const float line_y = card_top + 17;
  dl->AddText(f12, 12, ImVec2(title_x, line_y - 6), IM_COL32_WHITE, title.c_str());
  describe_label(member_id("preview-title", member), ImVec2(title_x, line_y - 6), ImVec2(title_x + title_w, line_y + 6),
                 title);
  ImFont* badge_font = font_or_default(theme::Family::SidebarInterBold, 10);
  const float live_x = title_x + title_w + 8;
  if (std::holds_alternative<session::playback::Playing>(view.state)) {
    const ImRect b(ImVec2(live_x, line_y - 9), ImVec2(live_x + 73, line_y + 9));
    dl->AddRectFilled(b.Min, b.Max, rgba(O::kLiveBadge), 9);
    dl->AddCircleFilled(ImVec2(b.Min.x + 9, line_y), 3, IM_COL32_WHITE);
    dl->AddText(badge_font, 10, ImVec2(b.Min.x + 19, line_y - 5), IM_COL32_WHITE, "AO VIVO");
  }
  if (view.control) {
    const float x = live_x + 73 + 6;
    const ImRect b(ImVec2(x, line_y - 9), ImVec2(x + 96, line_y + 9));
    dl->AddRectFilled(b.Min, b.Max, rgba(O::kControllingBadge), 9);
    dl->AddText(badge_font, 10, ImVec2(b.Min.x + 8, line_y - 5), IM_COL32_WHITE, "CONTROLANDO");
  }
  if (fullscreen) {
    const std::string line =
        fmt::format("{}×{} • {:.0f} FPS • {}{}", view.width, view.height, std::isfinite(view.fps) ? view.fps : 0.0f,
                    view.codec.value_or("—"), hdr_tag(view));
    ImFont* f10 = font_or_default(theme::Family::Proportional, 10);
    dl->AddText(f10, 10, ImVec2(card_left + 50, card_top + 40 - 5), rgba(O::kCaption), line.c_str());
  }

  // 11. Health chip: the link grade's signal and colours, and the figures.
  const ImRect chip(ImVec2(chip_left, card_rect.GetCenter().y - 15), ImVec2(chip_right, card_rect.GetCenter().y + 15));
  const std::uint8_t grade = hud_grade(view);
  const theme::Color32 figure_colour = O::kGrade[std::min<std::uint8_t>(grade, 4)];
  if (grade == 4) {
    card(dl, chip, {rgba(O::kBadFill), rgba(O::kBadOutline)}, 8);
  } else {
    card(dl, chip, shown && !fullscreen ? solid() : glass(), 8);
  }
  {
    const float sx = chip.Min.x + 10;
    const float sy = chip.GetCenter().y - 7;
    if (grade == 1 || grade == 2) {
      icon(dl, "signal", ImRect(ImVec2(sx, sy), ImVec2(sx + 14, sy + 14)));
    } else {
      const ImU32 rest = rgba(grade == 0 ? O::kSignalRestIdle : O::kSignalRest);
      dl->AddRectFilled(ImVec2(sx, sy + 8), ImVec2(sx + 3, sy + 14), rgba(figure_colour), 1);
      dl->AddRectFilled(ImVec2(sx + 5, sy + 4), ImVec2(sx + 8, sy + 14), rest, 1);
      dl->AddRectFilled(ImVec2(sx + 10, sy), ImVec2(sx + 13, sy + 14), rest, 1);
    }
    dl->AddText(f12, 12, ImVec2(chip.Min.x + 29, chip.GetCenter().y - 6), shown ? rgba(figure_colour) : IM_COL32_WHITE,
                figures.c_str());
  }
  {
    // The chip toggles the quick-telemetry panel on the press, so that the press which closes an open panel is
    // not followed by a release that opens it again.
    Response cr;
    cr.id = member_id("health", member);
    cr.min = chip.Min;
    cr.max = chip.Max;
    if (ImGui::ItemAdd(chip, cr.id)) {
      bool held = false;
      cr.clicked = ImGui::ButtonBehavior(chip, cr.id, &cr.hovered, &held, ImGuiButtonFlags_PressedOnClick);
      cr.focused = ImGui::IsItemFocused();
    }
    describe_control(cr, [&] {
      return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, figures};
    });
    if (cr.clicked) toggle_telemetry();
    if (cr.hovered) {
      ImGui::BeginTooltip();
      metrics_grid(app, view);
      ImGui::EndTooltip();
    }
  }

  // 12. Exit button, full screen only.
  bool over_chrome = chip.Contains(io.MousePos);
  if (fullscreen) {
    const ImRect exit(ImVec2(tile.Max.x - mx - 149, card_top + 12), ImVec2(tile.Max.x - mx, card_top + 48));
    card(dl, exit, glass(), 12);
    if (hud_button(exit, "compress", "Sair da tela cheia (Esc)", "Sair Tela Cheia").clicked)
      choose(A::ToggleFullscreen{member});
    over_chrome = over_chrome || exit.Contains(io.MousePos);
  }

  // 13. Control hint.
  if (view.control && !frame.captured) {
    const std::string hint = fmt::format("Clique no vídeo para controlar · {} solta", "Ctrl+Alt+Shift+F11");
    ImFont* f11 = font_or_default(theme::Family::InterSemiBold, 11);
    const float tw = text_width(f11, 11, hint);
    const float cy = tile.Max.y - (fullscreen ? 95 : 62);
    const ImRect pill(ImVec2(tile.GetCenter().x - tw / 2 - 10, cy - 5.5f - 5),
                      ImVec2(tile.GetCenter().x + tw / 2 + 10, cy + 5.5f + 5));
    card(dl, pill, glass(), 8);
    dl->AddText(f11, 11, ImVec2(pill.Min.x + 10, pill.Min.y + 5), IM_COL32_WHITE, hint.c_str());
    describe_label(member_id("control-hint", member), pill.Min, pill.Max, hint);
  }

  // 14. Bottom bar.
  const bool audio = view.audio_playing;
  const float V = audio ? 162 : 0;
  std::optional<std::pair<std::uint64_t, std::string>> other;
  if (fullscreen && app.room_copy != nullptr) {
    for (const auto& v : app.room_copy->member_views) {
      if (v.member == member) continue;
      other = std::make_pair(v.member, room::display_name(*app.room_copy, v.member));
      break;
    }
  }
  const std::size_t watched = app.room_copy != nullptr ? app.room_copy->member_views.size() : 1;
  float row_top = 0;
  float volume_left = 0;
  float right_end = 0;
  float R = 152;
  float gap = 8;
  ImRect band;
  if (fullscreen) {
    R = watched >= 2 ? 458 : 303;
    gap = 16;
    const float w = std::min(16 + V + 16 + 108 + 16 + R + 16, tile.GetWidth() - 32);
    const float cy = tile.Max.y - 51;
    band = ImRect(ImVec2(tile.GetCenter().x - w / 2, cy - 27), ImVec2(tile.GetCenter().x + w / 2, cy + 27));
    card(dl, band, glass(), 16);
    row_top = band.Min.y + 9;
    volume_left = band.Min.x + 16;
    right_end = band.Max.x - 16;
  } else {
    row_top = tile.Max.y - 50;
    volume_left = tile.Min.x + 12;
    right_end = tile.Max.x - 12;
    band = ImRect(ImVec2(tile.Min.x + 12, tile.Max.y - 50), ImVec2(tile.Max.x - 12, tile.Max.y - 12));
  }
  over_chrome = over_chrome || band.Contains(io.MousePos);
  bool slider_dragged = false;
  // 14.1 Volume group.
  if (audio) {
    const ImRect group(ImVec2(volume_left, row_top), ImVec2(volume_left + 162, row_top + 36));
    if (!fullscreen) card(dl, group, solid(), 12);
    const ImRect mute(ImVec2(group.Min.x + 5, group.Min.y + 4), ImVec2(group.Min.x + 33, group.Min.y + 32));
    if (hud_button(mute, "volume", view.muted ? "Ativar áudio (M)" : "Mutar transmissão (M)", "").clicked)
      choose(A::SetMuted{member, !view.muted});
    if (view.muted)
      dl->AddLine(ImVec2(mute.Min.x + 5, mute.Min.y + 5), ImVec2(mute.Max.x - 5, mute.Max.y - 5), rgba(O::kMuteStrike),
                  1);
    const ImRect track(ImVec2(group.Min.x + 38, group.Min.y + 15), ImVec2(group.Min.x + 118, group.Min.y + 21));
    const float volume = std::isfinite(view.volume) ? std::clamp(view.volume, 0.0f, 1.0f) : 1.0f;
    dl->AddRectFilled(track.Min, track.Max, rgba(O::kVolumeTrack), 3);
    dl->AddRectFilled(track.Min, ImVec2(track.Min.x + volume * 80, track.Max.y), rgba(O::kVolumeFill), 3);
    const ImRect sense(ImVec2(track.Min.x, track.Min.y - 10), ImVec2(track.Max.x, track.Max.y + 10));
    const ImGuiID vid = member_id("volume", member);
    Response vr;
    vr.id = vid;
    vr.min = sense.Min;
    vr.max = sense.Max;
    float v = volume;
    // Whether the arrows belong to the slider: taken by a press on it or by Tab, lost to a click elsewhere or to
    // Tab moving on. The toolkit's navigation focus cannot say it: an arrow moves that focus to the next control.
    const ImGuiID keys_id = member_id("volume-keys", member);
    bool keys = memory_bool(ctx, keys_id);
    if (ImGui::ItemAdd(sense, vid)) {
      bool held = false;
      ImGui::ButtonBehavior(sense, vid, &vr.hovered, &held, ImGuiButtonFlags_PressedOnClick);
      const ImGuiID moved_to = GImGui->NavJustMovedToId;
      if (held || moved_to == vid) {
        keys = true;
      } else if (moved_to != 0 || ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                 ImGui::IsMouseClicked(ImGuiMouseButton_Right) || ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
        keys = false;
      }
      vr.focused = keys;
      if (held) {
        v = std::clamp((io.MousePos.x - track.Min.x) / 80, 0.0f, 1.0f);
        slider_dragged = true;
      }
      // An arrow key turns the toolkit's hover sensing off for its frame (keyboard navigation takes over), so
      // the pointer over the track is checked here.
      const bool pointer_on = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(sense.Min, sense.Max);
      if (keys || vr.hovered || pointer_on) {
        const bool right = ctx.consume_key(SDL_SCANCODE_RIGHT, 0);
        const bool left = ctx.consume_key(SDL_SCANCODE_LEFT, 0);
        if (right) v = std::min(v + 0.05f, 1.0f);
        if (left) v = std::max(v - 0.05f, 0.0f);
        // The arrow changed the volume; it must not also move the keyboard focus off the slider.
        if (right || left) ImGui::NavMoveRequestCancel();
      }
    }
    ctx.memory.insert_temp(keys_id, keys);
    describe_control(vr, [&] {
      return ControlDescription{ControlRole::Slider, true, std::nullopt, static_cast<double>(volume), "Volume"};
    });
    if (v != volume && std::isfinite(v)) app.send_session_command(session::command::SetStreamVolume{member, v});
    const std::string percent = fmt::format("{:.0f}%", volume * 100);
    ImFont* f11 = font_or_default(theme::Family::Proportional, 11);
    dl->AddText(f11, 11, ImVec2(group.Min.x + 126, group.GetCenter().y - 5.5f), rgba(O::kVolumePercent),
                percent.c_str());
  }
  // 14.3 Right-hand group.
  const float right_left = right_end - R;
  const float by = row_top + 5;
  auto button_at = [&](float x, float w, std::string_view icon_name, std::string_view hover, std::string_view label) {
    return hud_button(ImRect(ImVec2(x, by), ImVec2(x + w, by + 28)), icon_name, hover, label);
  };
  if (!fullscreen) card(dl, ImRect(ImVec2(right_left, row_top), ImVec2(right_end, row_top + 38)), solid(), 12);
  const std::string clip_hover = fmt::format("Salvar clipe (últimos {} s)", app.settings.clip_seconds);
  if (fullscreen) {
    const float stats_x = right_left + 4;
    if (button_at(stats_x, 110, "stats", "Telemetria rápida", "Estatísticas").clicked) toggle_telemetry();
    const float clip_x = stats_x + 110 + 8;
    if (button_at(clip_x, 120, "clip", clip_hover, "Salvar clipe").clicked) choose(A::SaveClip{member});
    if (other) {
      const float pip_x = clip_x + 120 + 8;
      const ImRect pip(ImVec2(pip_x, by), ImVec2(pip_x + 166, by + 28));
      card(dl, pip, solid(), 8);
      const std::string text = fmt::format("Ver {}", other->second);
      if (hud_button(pip, "pip", text, text).clicked) app.focused_member = other->first;
    }
    if (button_at(right_end - 32, 28, "close", "Parar de assistir", "").clicked) choose(A::Unwatch{member});
  } else {
    if (button_at(right_left + 4, 28, "stats", "Telemetria rápida", "").clicked) toggle_telemetry();
    if (button_at(right_left + 38, 28, "clip", clip_hover, "").clicked) choose(A::SaveClip{member});
    if (button_at(right_left + 72, 28, "expand", "Tela cheia (F)", "").clicked) choose(A::ToggleFullscreen{member});
    if (button_at(right_end - 32, 28, "hide", "Parar de assistir", "").clicked) choose(A::Unwatch{member});
  }
  // 14.2 Zoom group, when it fits between the others.
  {
    const float zoom_right = right_left - gap;
    const float zoom_left = zoom_right - 108;
    if (zoom_left >= volume_left + V + gap) {
      if (!fullscreen) card(dl, ImRect(ImVec2(zoom_left, row_top), ImVec2(zoom_right, row_top + 38)), solid(), 12);
      const float zx = zoom_left + 4;
      const ImU32 glyph = rgba(O::kGlyph);
      const ImRect out_r(ImVec2(zx, by), ImVec2(zx + 28, by + 28));
      if (hud_button(out_r, "zoom-out", "Diminuir zoom (-)", "").clicked) zoom_by(z, 0.8f);
      dl->AddLine(ImVec2(out_r.GetCenter().x - 5, out_r.GetCenter().y),
                  ImVec2(out_r.GetCenter().x + 5, out_r.GetCenter().y), glyph, 1.5f);
      const ImRect reset_r(ImVec2(zx + 30, by), ImVec2(zx + 70, by + 28));
      if (hud_button(reset_r, "zoom-reset", "Redefinir zoom (0)", "").clicked) zoom_reset(z);
      const std::string zt = fmt::format("{:.0f}%", z.zoom * 100);
      ImFont* f11 = font_or_default(theme::Family::Proportional, 11);
      const float zw = text_width(f11, 11, zt);
      dl->AddText(f11, 11, ImVec2(reset_r.GetCenter().x - zw / 2, reset_r.GetCenter().y - 5.5f), rgba(O::kText),
                  zt.c_str());
      const ImRect in_r(ImVec2(zx + 72, by), ImVec2(zx + 100, by + 28));
      if (hud_button(in_r, "zoom-in", "Aumentar zoom (+)", "").clicked) zoom_by(z, 1.25f);
      const ImVec2 ic = in_r.GetCenter();
      dl->AddLine(ImVec2(ic.x - 5, ic.y), ImVec2(ic.x + 5, ic.y), glyph, 1.5f);
      dl->AddLine(ImVec2(ic.x, ic.y - 5), ImVec2(ic.x, ic.y + 5), glyph, 1.5f);
    }
  }

  // 15. Chrome flag.
  ctx.memory.insert_temp(chrome_id, slider_dragged || over_chrome);

  // 17. The quick-telemetry panel under the health chip.
  telemetry_popup(app, ctx, view, telemetry, telemetry_frame_id, chip);
  ctx.memory.insert_temp(telemetry_id, telemetry);

  // The display's opacity on everything it drew.
  if (a < 1.0f) {
    for (int i = static_cast<int>(first_vertex); i < dl->VtxBuffer.Size; ++i) {
      ImU32& c = dl->VtxBuffer[i].col;
      const auto alpha = static_cast<ImU32>(static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * a);
      c = (c & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
    }
  }
  dl->PopClipRect();
}

}  // namespace zorvane::ui::preview
