// The camera rows of the transmit form: the camera source's format and preview, the camera over the screen with
// its chooser rows, chips and position miniature, and the video tile they show a camera in.
#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/media/local_preview.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/scope.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/visuals.hpp"
#include "app/ui/transmit/form.hpp"
#include "app/ui/transmit/widgets.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::transmit {

using theme::Palette;

namespace {

using capture::source::Camera;

std::vector<Camera> listed_cameras(const App& app) {
  std::vector<Camera> out;
  for (const auto& source : app.capture_sources) {
    if (const auto* camera = std::get_if<Camera>(&source)) out.push_back(*camera);
  }
  return out;
}

void overlay_camera_row(settings::CameraOverlay& overlay, const std::vector<Camera>& cameras) {
  text("Câmera", 12, &Palette::text_muted);
  ImGui::SameLine(0, 8);
  combo("overlay-camera", overlay.name, std::max(ImGui::GetContentRegionAvail().x, 40.0f), {}, [&] {
    int n = 0;
    for (const auto& camera : cameras) {
      ImGui::PushID(n++);
      if (selectable(camera.name, camera.device == overlay.path, {}, true)) {
        overlay.path = camera.device;
        overlay.name = camera.name;
        overlay.mode = camera.mode;
      }
      ImGui::PopID();
    }
  });
}

void overlay_mode_row(settings::CameraMode& mode, const std::vector<settings::CameraMode>& modes) {
  text("Formato", 12, &Palette::text_muted);
  ImGui::SameLine(0, 8);
  combo("overlay-camera-mode", capture::camera_mode_text(mode), std::max(ImGui::GetContentRegionAvail().x, 40.0f), {},
        [&] {
          int n = 0;
          for (const auto& m : modes) {
            ImGui::PushID(n++);
            if (selectable(capture::camera_mode_text(m), m == mode, {}, true)) mode = m;
            ImGui::PopID();
          }
        });
}

void overlay_corner_chips(settings::CameraCorner& corner) {
  using settings::CameraCorner;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  static constexpr std::array<std::pair<CameraCorner, std::string_view>, 4> kChips = {
      std::pair{CameraCorner::TopLeft, "↖ Superior esquerdo"}, std::pair{CameraCorner::TopRight, "↗ Superior direito"},
      std::pair{CameraCorner::BottomLeft, "↙ Inferior esquerdo"},
      std::pair{CameraCorner::BottomRight, "↘ Inferior direito"}};
  for (std::size_t i = 0; i < kChips.size(); ++i) {
    if (i == 2) ImGui::NewLine();
    if (i % 2 == 1) ImGui::SameLine();
    theme::widgets::option_chip(corner, kChips[i].first, kChips[i].second);
  }
  ImGui::PopStyleVar();
}

void overlay_size_chips(settings::OverlaySize& size) {
  using settings::OverlaySize;
  theme::widgets::option_chip(size, OverlaySize::Small, "P");
  ImGui::SameLine();
  theme::widgets::option_chip(size, OverlaySize::Medium, "M");
  ImGui::SameLine();
  theme::widgets::option_chip(size, OverlaySize::Large, "G");
}

void overlay_position_preview(App& app, const session::SharedSessionState& copy,
                              const settings::CameraOverlay& overlay) {
  const bool dark = theme::effective_dark();
  const float tile_w = std::clamp(ImGui::GetContentRegionAvail().x - 172, 80.0f, 320.0f);
  ImGui::BeginGroup();
  const ImVec2 tile_min = ImGui::GetCursorScreenPos();
  const ImVec2 tile_max(tile_min.x + tile_w, tile_min.y + tile_w * 9 / 16);
  ImGui::Dummy(ImVec2(tile_w, tile_w * 9 / 16));
  video_tile(app, copy, tile_min, tile_max, overlay.path, overlay.mode);
  ImGui::SameLine(0, 12);
  const ImVec2 mini = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(160, 90));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(mini, ImVec2(mini.x + 160, mini.y + 90), theme::fixed::kCameraPreview.for_dark(dark).packed(), 4);
  dl->AddRect(mini, ImVec2(mini.x + 160, mini.y + 90), theme::Palette::for_dark(dark).text_muted.packed(), 4, 0, 1);
  const OverlayBox box = overlay_box(overlay.mode, overlay.size, overlay.corner);
  dl->AddRectFilled(ImVec2(mini.x + box.x, mini.y + box.y), ImVec2(mini.x + box.x + box.w, mini.y + box.y + box.h),
                    theme::Palette::for_dark(dark).primary.packed(), 2);
  ImGui::EndGroup();
  hover("Posição e tamanho da câmera na imagem");
}

}  // namespace

void camera_format_row(TransmitForm& form) {
  auto* camera = form.source ? std::get_if<Camera>(&*form.source) : nullptr;
  if (camera == nullptr) return;
  text("Formato", 12, &Palette::text_muted);
  ImGui::SameLine(0, 8);
  std::optional<settings::CameraMode> chosen;
  combo("camera-mode", capture::camera_mode_text(camera->mode), std::max(ImGui::GetContentRegionAvail().x, 40.0f),
        {}, [&] {
          int n = 0;
          for (const auto& mode : camera->modes) {
            ImGui::PushID(n++);
            if (selectable(capture::camera_mode_text(mode), mode == camera->mode, {}, true)) chosen = mode;
            ImGui::PopID();
          }
        });
  if (chosen) camera->mode = *chosen;
}

void source_preview(App& app, TransmitForm& form, const session::SharedSessionState& copy) {
  const auto* camera = form.source ? std::get_if<Camera>(&*form.source) : nullptr;
  if (camera == nullptr) return;
  ImGui::Dummy(ImVec2(0, 4));
  camera_format_row(form);
  camera = std::get_if<Camera>(&*form.source);
  ImGui::Dummy(ImVec2(0, 4));
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, w * 9 / 16));
  video_tile(app, copy, min, ImVec2(min.x + w, min.y + w * 9 / 16), camera->device, camera->mode);
}

void camera_overlay_section(App& app, TransmitForm& form, const session::SharedSessionState& copy) {
  const auto cameras = listed_cameras(app);
  const bool scan_pending = app.camera_scan.has_value();
  auto& overlay = form.camera_overlay;
  const bool missing = overlay && form.kind != SourceKind::Camera && !scan_pending &&
                       std::none_of(cameras.begin(), cameras.end(),
                                    [&](const Camera& c) { return c.device == overlay->path; });
  const bool portal = form.source && std::holds_alternative<capture::source::Portal>(*form.source);
  std::string_view hint;
  bool usable = true;
  if (portal) {
    hint = "No Wayland a câmera não é composta sobre a tela do portal: transmita a câmera como fonte ou use uma "
           "sessão X11.";
    usable = overlay.has_value();
  } else if (overlay || !cameras.empty()) {
    hint = "Põe a câmera num canto da imagem, para quem assiste.";
  } else if (scan_pending) {
    hint = "Procurando câmeras…";
    usable = false;
  } else {
    hint = "Nenhuma câmera encontrada";
    usable = false;
  }
  bool on = overlay.has_value();
  child_scope(ScopeDescription{IdSalt(std::string("Câmera sobre a tela")), std::nullopt, false},
              [&] { switch_row("Câmera sobre a tela", hint, usable, on); });
  if (!on) {
    overlay.reset();
    return;
  }
  if (!overlay) {
    if (cameras.empty()) return;
    overlay = settings::CameraOverlay{cameras.front().device, cameras.front().name, cameras.front().mode,
                                      settings::CameraCorner::BottomRight, settings::OverlaySize::Medium};
  }
  std::vector<settings::CameraMode> modes{overlay->mode};
  for (const auto& camera : cameras) {
    if (camera.device == overlay->path) modes = camera.modes;
  }
  overlay_camera_row(*overlay, cameras);
  overlay_mode_row(overlay->mode, modes);
  if (missing) text("A câmera escolhida não foi encontrada", 12, &Palette::error);
  text("Canto", 12, &Palette::text_muted);
  overlay_corner_chips(overlay->corner);
  text("Tamanho", 12, &Palette::text_muted);
  overlay_size_chips(overlay->size);
  ImGui::Dummy(ImVec2(0, 4));
  overlay_position_preview(app, copy, *overlay);
}

void keep_camera_preview(App& app, const TransmitForm& form, const session::SharedSessionState& copy) {
  std::optional<std::pair<std::string, settings::CameraMode>> wanted;
  if (form.source) {
    if (const auto* camera = std::get_if<Camera>(&*form.source)) wanted = std::pair{camera->device, camera->mode};
  }
  if (!wanted && form.kind != SourceKind::Camera && form.camera_overlay) {
    wanted = std::pair{form.camera_overlay->path, form.camera_overlay->mode};
  }
  // A camera the running transmission holds is shown by the transmission's own preview.
  if (wanted && copy.phase == session::SessionPhase::Live && copy.live_config) {
    const auto* live_camera = std::get_if<Camera>(&copy.live_config->source);
    const bool as_source = live_camera != nullptr && live_camera->device == wanted->first;
    const bool as_overlay = copy.live_config->overlay && copy.live_config->overlay->path == wanted->first;
    if (as_source || as_overlay) wanted.reset();
  }
  if (wanted && (wanted->second.width == 0 || wanted->second.height == 0)) wanted.reset();
  // A start the session has not answered may be opening this camera.
  if (app.pending_start) wanted.reset();
  if (!wanted) {
    app.transmit_window.preview.reset();
    return;
  }
  if (app.transmit_window.preview && app.transmit_window.preview->camera == wanted->first &&
      app.transmit_window.preview->mode == wanted->second) {
    return;
  }
  app.transmit_window.preview.reset();
  if (app.transmit_window.preview_failure && app.transmit_window.preview_failure->device == wanted->first &&
      app.transmit_window.preview_failure->mode == wanted->second) {
    return;
  }
  auto started = app.start_preview(wanted->first, wanted->second);
  if (started) {
    app.transmit_window.preview = std::make_unique<local_preview::LocalPreview>(std::move(*started));
    app.transmit_window.preview_failure.reset();
  } else {
    app.transmit_window.preview_failure =
        TransmitWindow::PreviewFailure{wanted->first, wanted->second, started.error()};
  }
}

}  // namespace zorvane::ui::transmit

namespace zorvane::ui {

void video_tile(App& app, const session::SharedSessionState& copy, const ImVec2& min, const ImVec2& max,
                std::string_view device, const settings::CameraMode& mode) {
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, theme::fixed::kVideoBlack.packed(), 8);
  const decode::FrameSlot* slot = nullptr;
  const std::atomic<std::uint64_t>* counter = nullptr;
  bool try_picture = true;
  const bool own = copy.phase == session::SessionPhase::Live && copy.live_config &&
                   ([&] {
                     const auto* camera = std::get_if<capture::source::Camera>(&copy.live_config->source);
                     return camera != nullptr && camera->device == device;
                   }() ||
                    (copy.live_config->overlay && copy.live_config->overlay->path == device));
  if (own) {
    if (copy.live_preview && copy.live_preview->first && copy.live_preview->second) {
      slot = copy.live_preview->first.get();
      counter = copy.live_preview->second.get();
    } else {
      try_picture = false;
    }
  } else if (app.transmit_window.preview && app.transmit_window.preview->slot &&
             app.transmit_window.preview->frame_counter) {
    slot = app.transmit_window.preview->slot.get();
    counter = app.transmit_window.preview->frame_counter.get();
  }
  if (try_picture && slot != nullptr && counter != nullptr) {
    if (auto* ctx = framework::Context::current()) ctx->repaint->request_after(std::chrono::milliseconds(33));
    if (auto texture = app.paint_preview_video(*slot, *counter)) {
      dl->AddImageRounded(framework::to_imgui_texture(*texture), min, max,
                          ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 8);
      return;
    }
  }
  std::string message = "Abrindo a câmera…";
  if (app.transmit_window.preview_failure && app.transmit_window.preview_failure->device == device &&
      app.transmit_window.preview_failure->mode == mode) {
    message = app.transmit_window.preview_failure->error;
  }
  if (message.empty()) return;
  ImFont* f = theme::font(theme::Family::Proportional, 12);
  if (f == nullptr) f = ImGui::GetFont();
  const float wrap = std::max(max.x - min.x - 24, 1.0f);
  const ImVec2 size = f->CalcTextSizeA(12, FLT_MAX, wrap, message.data(), message.data() + message.size());
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const auto colour = theme::Palette::current().text_muted;
  dl->AddText(f, 12, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), colour.packed(), message.data(),
              message.data() + message.size(), wrap);
  Response r;
  r.min = min;
  r.max = max;
  describe_control(r, [&] { return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, message}; });
}

}  // namespace zorvane::ui
