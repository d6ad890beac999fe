#pragma once
// The transmit dialog around the form: header, scrolling body with the OBS card and the live-change lines,
// footer with "Cancelar" and the button that starts the transmission or applies the changes; and the modal
// the frame loop opens it in.
#include <memory>
#include <optional>
#include <string>

#include "app/session/shared_state.hpp"
#include "app/settings/camera_mode.hpp"
#include "app/ui/transmit/form.hpp"

namespace zorvane::local_preview {
struct LocalPreview;
}  // namespace zorvane::local_preview

namespace zorvane::ui {

// The transmit window's state, kept between frames: its draft while the modal is open, the camera preview it
// shows and the last preview start that failed (not tried again with the same camera and mode).
struct TransmitWindow {
  bool open = false;
  std::optional<transmit::TransmitForm> form;
  // Complete where it is started (the camera rows) and where the window goes (the application record).
  std::unique_ptr<local_preview::LocalPreview> preview;
  struct PreviewFailure {
    std::string device;
    settings::CameraMode mode;
    std::string error;
  };
  std::optional<PreviewFailure> preview_failure;
};

}  // namespace zorvane::ui

namespace zorvane::ui::transmit {

// 24 from 420 points wide, 16 below.
float dialog_padding(float width);
// 208 from 420 points wide, 180 below.
float main_button_width(float width);

// The modal's size for a window: 32 points less on each axis, at most 560 × 720, at least 0 × 180.
ImVec2 modal_size(ImVec2 window);

void dialog(App& app, const session::SharedSessionState& copy, TransmitForm& form, float width, bool& open,
            bool focus, bool live);
// `to_top`: the body scrolls back to its top (the dialog's first frame).
void dialog_scroll(App& app, const session::SharedSessionState& copy, TransmitForm& form, float width, float height,
                   bool& open, bool live, bool to_top = false);
void dialog_body(App& app, const session::SharedSessionState& copy, TransmitForm& form, float width, float padding,
                 bool& open, bool live);

// The frame loop's transmit step: the draft, the camera preview, the modal "transmit" while `TransmitWindow::open` is
// set.
void transmit_window(App& app, framework::Context& ctx, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::transmit
