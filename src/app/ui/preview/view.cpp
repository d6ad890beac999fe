#include "app/ui/preview/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/ui/app.hpp"
#include "app/ui/framework/animation.hpp"
#include "app/ui/framework/draw_data.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/preview/hud.hpp"
#include "app/ui/stats/overlay.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widgets.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui {
namespace O = theme::overlay;
}  // namespace zorvane::ui

namespace zorvane::ui::preview {

namespace {

float clamp_axis(float centre, float tile, float shown) {
  const float half = (tile / shown) / 2;
  if (!std::isfinite(half) || half >= 0.5f) return 0.5f;
  return std::clamp(centre, half, 1 - half);
}

float finite_or(float v, float fallback) {
  return std::isfinite(v) ? v : fallback;
}

}  // namespace

void clamp_centre(ZoomState& z, ImVec2 tile, ImVec2 shown) {
  z.u = clamp_axis(finite_or(z.u, 0.5f), tile.x, shown.x);
  z.v = clamp_axis(finite_or(z.v, 0.5f), tile.y, shown.y);
}

ViewGeometry view_geometry(const ImRect& tile, std::uint32_t width, std::uint32_t height, ZoomState& z) {
  ViewGeometry g;
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  const ImVec2 size = tile.GetSize();
  const float s = std::min(size.x / w, size.y / h);
  z.zoom = std::clamp(finite_or(z.zoom, 1.0f), 1.0f, 8.0f);
  g.fitted = ImVec2(w * s, h * s);
  g.shown = ImVec2(g.fitted.x * z.zoom, g.fitted.y * z.zoom);
  clamp_centre(z, size, g.shown);
  const ImVec2 centre = tile.GetCenter();
  const ImVec2 corner(centre.x - g.shown.x * z.u, centre.y - g.shown.y * z.v);
  g.picture = ImRect(corner, ImVec2(corner.x + g.shown.x, corner.y + g.shown.y));
  g.video = g.picture;
  g.video.ClipWithFull(tile);
  g.texture = ImRect(ImVec2((g.video.Min.x - corner.x) / g.shown.x, (g.video.Min.y - corner.y) / g.shown.y),
                     ImVec2((g.video.Max.x - corner.x) / g.shown.x, (g.video.Max.y - corner.y) / g.shown.y));
  return g;
}

void apply_zoom(ZoomState& z, const ImRect& tile, ImVec2 fitted, float factor, ImVec2 pointer) {
  if (factor == 1.0f || !std::isfinite(factor)) return;
  const float next = std::clamp(z.zoom * factor, 1.0f, 8.0f);
  const ImVec2 c = tile.GetCenter();
  const float dx = pointer.x - c.x;
  const float dy = pointer.y - c.y;
  z.u = z.u + dx / (fitted.x * z.zoom) - dx / (fitted.x * next);
  z.v = z.v + dy / (fitted.y * z.zoom) - dy / (fitted.y * next);
  z.zoom = next;
  clamp_centre(z, tile.GetSize(), ImVec2(fitted.x * next, fitted.y * next));
}

void apply_pan(ZoomState& z, const ImRect& tile, ImVec2 shown, ImVec2 motion) {
  z.u -= motion.x / shown.x;
  z.v -= motion.y / shown.y;
  clamp_centre(z, tile.GetSize(), shown);
}

std::optional<std::string> status_message(const session::PlaybackState& state) {
  using namespace session::playback;
  using Text = std::optional<std::string>;
  return std::visit(
      overloaded{
          [](const Connecting&) -> Text { return "Conectando à transmissão…"; },
          [](const Waiting& w) -> Text { return fmt::format("{} saiu da sala. Aguardando voltar…", w.name); },
          [](const UnsupportedCodec& u) -> Text {
            return fmt::format("Este dispositivo não suporta o codec/perfil desta transmissão: {}.", u.codec);
          },
          [](const Recovering&) -> Text { return "A reprodução parou. Tentando recuperar…"; },
          [](const Playing&) -> Text { return std::nullopt; },
          [](const WaitingMedia&) -> Text { return "Nenhum vídeo recebido até agora."; },
          [](const Error& e) -> Text { return e.text; },
      },
      state);
}

bool host_cursor_gate(settings::HostCursor setting, bool has_image, bool inside, bool visible) {
  switch (setting) {
    case settings::HostCursor::Auto:
      return has_image && inside;
    case settings::HostCursor::Always:
      return !(visible && !inside);
    case settings::HostCursor::Hidden:
      return false;
  }
  return false;
}

ImVec2 host_cursor_point(const ViewGeometry& g, std::uint16_t x, std::uint16_t y) {
  const float tw = g.texture.GetWidth();
  const float th = g.texture.GetHeight();
  const float fx = tw > 0 ? (static_cast<float>(x) / 65535 - g.texture.Min.x) / tw : 0;
  const float fy = th > 0 ? (static_cast<float>(y) / 65535 - g.texture.Min.y) / th : 0;
  return ImVec2(g.video.Min.x + fx * g.video.GetWidth(), g.video.Min.y + fy * g.video.GetHeight());
}

void host_cursor(App& app, framework::Context& ctx, const session::MemberView& view, const ViewGeometry& g,
                 bool captured) {
  const auto& cursor = *view.cursor;
  const bool inside = (cursor.flags & 1) != 0;
  const bool visible = (cursor.flags & 2) != 0;
  if (!host_cursor_gate(app.settings.host_cursor, cursor.shape != nullptr, inside, visible)) return;
  std::optional<ImVec2> at;
  auto& capture = app.input_capture;
  const bool local = captured && !capture->paused &&
                     (capture->pointer_mode == input::capture::PointerMode::Absolute ||
                      (capture->pointer_mode == input::capture::PointerMode::Auto && !capture->auto_relative));
  if (local) {
    // The cursor follows the viewer's own pointer inside the picture, never over the control button's area. The
    // capture takes the pointer's motion from the toolkit, so its own last position is where the pointer is.
    if (!capture->last_pointer) return;
    const ImVec2 p(capture->last_pointer->x, capture->last_pointer->y);
    const bool in_video = p.x >= g.video.Min.x && p.x <= g.video.Max.x && p.y >= g.video.Min.y && p.y <= g.video.Max.y;
    const auto& ui = capture->ui_rect;
    const bool over_ui = ui && p.x >= ui->min_x && p.x <= ui->max_x && p.y >= ui->min_y && p.y <= ui->max_y;
    if (!in_video || over_ui) return;
    capture->cursor_drawn = true;
    at = p;
  } else {
    at = host_cursor_point(g, cursor.x, cursor.y);
  }
  const float tw = g.texture.GetWidth();
  const float k = tw > 0 && view.width > 0 ? (g.video.GetWidth() / tw) / static_cast<float>(view.width) : 1.0f;
  auto* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(g.video.Min, g.video.Max, true);
  std::optional<ImTextureID> texture;
  if (cursor.shape) texture = app.remote_cursor_texture(ctx, view.member, *cursor.shape);
  if (texture) {
    const ImVec2 min(at->x - static_cast<float>(cursor.shape->hot_x) * k,
                     at->y - static_cast<float>(cursor.shape->hot_y) * k);
    dl->AddImage(*texture, min,
                 ImVec2(min.x + static_cast<float>(cursor.shape->width) * k,
                        min.y + static_cast<float>(cursor.shape->height) * k));
  } else {
    default_cursor(dl, at->x, at->y, k);
  }
  dl->PopClipRect();
}

HintChip hint_chip(const input::capture::InputCapture& capture) {
  using M = input::capture::PointerMode;
  if (capture.paused) return {"PAUSADA", O::kPausedChip.hex(), 0};
  switch (capture.pointer_mode) {
    case M::Relative:
      return {"RELATIVO", O::kModeChip.hex(), 1};
    case M::Absolute:
      return {"ABSOLUTO", O::kModeChip.hex(), 2};
    case M::Auto:
      break;
  }
  return capture.auto_relative ? HintChip{"AUTO · RELATIVO", O::kModeChip.hex(), 1}
                               : HintChip{"AUTO · ABSOLUTO", O::kModeChip.hex(), 2};
}

std::string hint_text(std::uint8_t hint) {
  constexpr std::string_view pause = "Ctrl+Alt+Shift+F9";
  constexpr std::string_view release = "Ctrl+Alt+Shift+F11";
  switch (hint) {
    case 0:
      return fmt::format("Captura pausada · clique no vídeo ou {} retoma · {} solta", pause, release);
    case 1:
      return fmt::format("Ponteiro preso (modo relativo) · {} pausa a captura e abre o menu · {} solta", pause,
                         release);
    default:
      return fmt::format("Mouse no botão do topo abre o menu · {} pausa · {} solta", pause, release);
  }
}

void capture_hints(App& app, framework::Context& ctx, const ImRect& tile, std::uint64_t member) {
  const auto& capture = *app.input_capture;
  const bool show = capture.paused || app.control_menu_open || ImGui::GetTime() - capture.start_time < 5.0;
  if (show) ctx.repaint->request_after(std::chrono::milliseconds(100));
  const float a =
      framework::animate_bool(ctx, framework::Memory::id_of(fmt::format("capture-hints{}", member)), show, 0.25f);
  if (a <= 0.001f) return;
  const auto chip = hint_chip(capture);
  const std::string hint = hint_text(chip.hint);
  ImFont* cf = theme::font(theme::Family::SidebarInterBold, 10);
  ImFont* hf = theme::font(theme::Family::InterSemiBold, 11);
  if (cf == nullptr) cf = ImGui::GetFont();
  if (hf == nullptr) hf = ImGui::GetFont();
  const float chip_w = text_width(cf, 10, chip.label) + 16;
  const ImVec2 hint_size = hf->CalcTextSizeA(11, FLT_MAX, 0, hint.c_str());
  const float inner_w = chip_w + 8 + hint_size.x;
  const float cy = tile.Max.y - (app.fullscreen ? 95 : 62);
  const ImRect pill(ImVec2(tile.GetCenter().x - inner_w / 2 - 10, cy - hint_size.y / 2 - 5),
                    ImVec2(tile.GetCenter().x + inner_w / 2 + 10, cy + hint_size.y / 2 + 5));
  auto scaled = [a](std::uint32_t rgb, float alpha) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, static_cast<int>(alpha * a * 255));
  };
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pill.Min, pill.Max, scaled(O::kHintPill.hex(), 0.8f), 8);
  dl->AddRect(pill.Min, pill.Max, scaled(O::kHintPillOutline.hex(), 1), 8, 0, 1);
  const ImRect chip_rect(ImVec2(pill.Min.x + 10, pill.GetCenter().y - 9),
                         ImVec2(pill.Min.x + 10 + chip_w, pill.GetCenter().y + 9));
  dl->AddRectFilled(chip_rect.Min, chip_rect.Max, scaled(chip.colour, 1), 9);
  const float lw = text_width(cf, 10, chip.label);
  dl->AddText(cf, 10, ImVec2(chip_rect.GetCenter().x - lw / 2, chip_rect.GetCenter().y - 5),
              scaled(theme::fixed::kWhite.hex(), 1), chip.label.data(), chip.label.data() + chip.label.size());
  dl->AddText(hf, 11, ImVec2(chip_rect.Max.x + 8, pill.Min.y + 5), scaled(theme::fixed::kWhite.hex(), 1), hint.c_str());
  Response r;
  r.id = framework::Memory::id_of(fmt::format("capture-hints-label{}", member));
  r.min = pill.Min;
  r.max = pill.Max;
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt,
                              fmt::format("{} {}", chip.label, hint)};
  });
}

}  // namespace zorvane::ui::preview

namespace zorvane::ui {

std::optional<room::RoomAction> preview_window_ui(App& app, framework::Context& ctx, const ImRect& tile,
                                                  const session::MemberView& view, std::string_view name,
                                                  bool primary) {
  // A tile without area has no fit: nothing is drawn and the zoom state is left as it was.
  if (!(tile.GetWidth() > 0) || !(tile.GetHeight() > 0)) return std::nullopt;
  const std::uint64_t member = view.member;
  std::optional<room::RoomAction> action;
  // 1. Zoom state.
  auto found = app.preview_zoom.find(member);
  preview::ZoomState z = found == app.preview_zoom.end() ? preview::ZoomState{} : found->second;
  const bool captured = app.input_capture && app.input_capture->target == member;
  const bool control_link = view.control.has_value();

  // 2. The tile's interaction; a drag is sensed only on a zoomed picture.
  ImGui::PushID(fmt::format("tile-{}", member).c_str());
  const ImGuiID id = ImGui::GetID("tile");
  auto* window = ImGui::GetCurrentWindow();
  const ImVec2 keep = window->DC.CursorPos;
  const ImVec2 keep_max = window->DC.CursorMaxPos;
  ImGui::SetCursorScreenPos(tile.Min);
  ImGui::ItemSize(tile.GetSize());
  bool hovered = false;
  bool held = false;
  bool clicked = false;
  bool double_clicked = false;
  bool focused = false;
  if (ImGui::ItemAdd(tile, id)) {
    // The display's controls lie over the tile and take the pointer from it.
    clicked = ImGui::ButtonBehavior(tile, id, &hovered, &held,
                                    ImGuiButtonFlags_PressedOnClickRelease | ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    focused = ImGui::IsItemFocused();
  }
  window->DC.CursorPos = keep;
  window->DC.CursorMaxPos = keep_max;

  // 3. Background.
  auto* dl = ImGui::GetWindowDrawList();
  const float radius = app.fullscreen ? 0 : 12;
  dl->AddRectFilled(tile.Min, tile.Max, theme::fixed::kVideoBlack.packed(), radius);

  // 4.–6. Fit, zoom and pan.
  auto g = preview::view_geometry(tile, view.width, view.height, z);
  const auto& io = ImGui::GetIO();
  if (!captured && hovered) {
    float factor = 1.0f;
    // SDL2 gives no touch-pad pinch: Ctrl with the wheel is the zoom, 50 points per wheel line.
    if (io.KeyCtrl && io.MouseWheel != 0) {
      factor = std::exp(io.MouseWheel * 50 / 200);
    } else if (app.fullscreen && io.MouseWheel != 0) {
      factor = std::exp(io.MouseWheel * 50 / 200);
    }
    if (factor != 1.0f && ImGui::IsMousePosValid()) {
      preview::apply_zoom(z, tile, g.fitted, factor, io.MousePos);
      g = preview::view_geometry(tile, view.width, view.height, z);
    }
  }
  if (!captured && held && z.zoom > 1 && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
      (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    preview::apply_pan(z, tile, g.shown, io.MouseDelta);
    g = preview::view_geometry(tile, view.width, view.height, z);
  }

  // 8. Picture.
  if (view.frame_slot && view.decoded_frames) {
    auto request = app.stream_request(view);
    request.uv = std::array{g.texture.Min.x, g.texture.Min.y, g.texture.Max.x, g.texture.Max.y};
    auto texture =
        app.paint_stream_video(member, *view.frame_slot, *view.decoded_frames, view.latency_trace.get(), request);
    if (texture) {
      if (app.stream_uses_hdr_path(view)) {
        framework::add_paint_callback(ctx, dl, g.video, std::make_shared<HdrVideoCallback>(member, request));
      } else {
        dl->AddImage(framework::to_imgui_texture(*texture), g.video.Min, g.video.Max, g.texture.Min, g.texture.Max);
      }
    }
  }
  // 9. Outline.
  dl->AddRect(tile.Min, tile.Max, theme::Palette::current().border.packed(), radius, 0, 1);

  // 10. The host's cursor.
  if (control_link && view.cursor) preview::host_cursor(app, ctx, view, g, captured);

  // 11. Capture: a click on a controlled tile takes the input; the pending full-screen capture only here.
  const bool auto_relative = control_link && view.cursor && (view.cursor->flags & 2) == 0;
  const input::capture::PointRect video_rect{g.video.Min.x, g.video.Min.y, g.video.Max.x, g.video.Max.y};
  const input::capture::TextureRect texture_rect{g.texture.Min.x, g.texture.Min.y, g.texture.Max.x, g.texture.Max.y};
  if (!captured && control_link) {
    if (app.fullscreen && app.pending_capture == member) {
      app.pending_capture.reset();
      app.input_capture_start(ctx, member, video_rect, texture_rect, auto_relative);
    } else if (clicked) {
      app.input_capture_start(ctx, member, video_rect, texture_rect, auto_relative);
    }
  } else if (captured) {
    app.input_capture->video = video_rect;
    app.input_capture->texture = texture_rect;
    app.input_capture->auto_relative = auto_relative;
    if (app.input_capture->paused) {
      dl->AddRect(tile.Min, tile.Max, O::kCapturePaused.packed(), radius, 0, 2);
      if (clicked) app.input_capture_resume(ctx);
    } else {
      dl->AddRect(tile.Min, tile.Max, O::kCapturing.packed(), radius, 0, 2);
    }
  }

  // The capture's hints pill.
  if (captured) preview::capture_hints(app, ctx, tile, member);

  // 12. The stats overlay, over a captured or full-screen tile only.
  if ((captured || app.fullscreen) && app.settings.stats_overlay != settings::Overlay::Off) {
    stats::paint_overlay(dl, tile, view, app.settings.stats_overlay, app.settings.stats_corner, app.fullscreen,
                         app.now());
  }

  // 13. The heads-up display.
  {
    preview::HudFrame hf;
    hf.tile = tile;
    hf.captured = captured;
    hf.hovered = hovered || (ImGui::IsMouseHoveringRect(tile.Min, tile.Max) && ImGui::IsWindowHovered());
    hf.focused = focused;
    hf.dragging = held && z.zoom > 1;
    hf.primary = primary;
    hf.context_open = ImGui::IsPopupOpen(fmt::format("tile-menu{}", member).c_str());
    preview::hud(app, ctx, view, name, hf, z, action);
  }

  // 14. Status card.
  if (auto message = preview::status_message(view.state)) {
    const ImVec2 c = tile.GetCenter();
    const float w = std::min(tile.GetWidth(), 420.0f) - 24;
    const ImRect card(ImVec2(c.x - w / 2, c.y - 56), ImVec2(c.x + w / 2, c.y + 56));
    dl->AddRectFilled(card.Min, card.Max, theme::with_alpha(O::kStatusCard, 0xE6).packed(), 12);
    dl->AddRect(card.Min, card.Max, theme::Palette::current().border.packed(), 12, 0, 1);
    ImFont* f = theme::font(theme::Family::Proportional, 13);
    if (f == nullptr) f = ImGui::GetFont();
    const ImVec2 size = f->CalcTextSizeA(13, FLT_MAX, w - 32, message->c_str());
    dl->AddText(f, 13, ImVec2(c.x - size.x / 2, c.y - 14 - size.y / 2), IM_COL32_WHITE, message->c_str(), nullptr,
                w - 32);
    Response r;
    r.id = ImGui::GetID("status-card");
    r.min = card.Min;
    r.max = card.Max;
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, *message};
    });
    // "Tentar novamente" for a stream that got no picture or failed; "Diagnóstico" always.
    const bool retry = std::holds_alternative<session::playback::WaitingMedia>(view.state) ||
                       std::holds_alternative<session::playback::Error>(view.state);
    const float bw = 130;
    const float row_w = retry ? 2 * bw + 8 : bw;
    auto* win = ImGui::GetCurrentWindow();
    const ImVec2 keep_pos = win->DC.CursorPos;
    const ImVec2 keep_max = win->DC.CursorMaxPos;
    float bx = c.x - row_w / 2;
    const float by = card.Max.y - 12 - 28;
    if (retry) {
      ImGui::SetCursorScreenPos(ImVec2(bx, by));
      if (theme::widgets::button_body(theme::widgets::ButtonVariant::Secondary, true, "Tentar novamente", bw, 28)
              .clicked)
        app.send_session_command(session::command::RetryStream{member});
      bx += bw + 8;
    }
    ImGui::SetCursorScreenPos(ImVec2(bx, by));
    if (theme::widgets::button_body(theme::widgets::ButtonVariant::Secondary, true, "Diagnóstico", bw, 28).clicked) {
      app.stats_sheet.member = member;
      app.stats_sheet.open = true;
    }
    win->DC.CursorPos = keep_pos;
    win->DC.CursorMaxPos = keep_max;
  }

  // 15. Double-click toggles full screen.
  if (!action && double_clicked) {
    action = room::action::ToggleFullscreen{member};
  }
  ImGui::PopID();
  // 16.
  app.preview_zoom[member] = z;
  return action;
}

}  // namespace zorvane::ui
