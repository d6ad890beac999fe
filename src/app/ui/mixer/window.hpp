#pragma once
// The mixer window: which applications the viewers hear, with volumes and live meters. Before a transmission it
// runs a preview mixer of its own; during one it hands each change to the session's mixer as UpdateMixer,
// resent every 50 ms until the session shows that revision applied, or that the transmission has no mixer.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio_mixer/runtime.hpp"
#include "app/session/commands.hpp"
#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/mixer/list.hpp"
#include "app/ui/theme/colours.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::mixer {

// What the window starts; tests hand their own.
struct MixerServices {
  std::function<audio_mixer::discovery::ScanHandle()> spawn_scan = audio_mixer::discovery::spawn_scan;
  std::function<std::expected<void, std::string>()> check_prerequisites = audio_mixer::runtime::check_prerequisites;
  std::function<std::expected<audio_mixer::runtime::MixerHandle, std::string>(audio_mixer::runtime::MixerRequest)>
      start_preview = [](audio_mixer::runtime::MixerRequest request) {
        return audio_mixer::runtime::start(std::move(request), 128, false);
      };
};

using PreviewResult = std::expected<audio_mixer::runtime::MixerHandle, std::string>;

// The window's state, taken out of the application record at the start of each frame and put back at its end.
struct MixerWindow {
  bool open = false;
  std::optional<audio_mixer::discovery::ScanHandle> scan;
  // None until checked on the first open frame; then none inside when met, or the message.
  std::optional<std::optional<std::string>> prerequisites;
  std::optional<zorvane::runtime::Receiver<PreviewResult>> preview_result;
  std::optional<audio_mixer::runtime::MixerHandle> preview;
  std::optional<std::string> preview_error;
  ListState list;
  std::map<std::string, framework::TextureHandle> icons;
  std::optional<audio_mixer::Config> pending;
  std::optional<Instant> last_sent;
  std::uint64_t instance = 0;
  std::uint64_t revision = 0;
  MixerServices services;
};

// One line of text, left-aligned and vertically centred in `rect`, clipped to it, its whole text on hover; text
// that the design gives in the accent takes `accent_text`, as `primary` is for fills and marks.
void clipped_label(float size, const ImRect& rect, std::string_view text, theme::Slot colour, bool monospace);
// A button filling `rect`: its text centred in `ink`, or a glyph whose text is its label and hover text.
bool glyph_button(const ImRect& rect, std::string_view text, std::optional<std::string_view> glyph, theme::Slot fill,
                  theme::Slot ink);
// The level meter: caption, level text, track and fill.
void vu_meter(std::optional<float> level, const ImRect& rect, bool active);
// The painted 0..100 slider over an invisible one that takes the input.
void volume_slider(const ImRect& rect, std::uint8_t& value, std::string_view hover, theme::Slot colour);

// The live mixer's status as the session state carries it.
audio_mixer::runtime::MixerStatus live_status(const session::SharedSessionState& copy);

// What the panel reads of the frame.
struct PanelView {
  bool live = false;
  audio_mixer::runtime::MixerStatus status;
  audio_mixer::AudioScan scan;
  std::optional<std::string> prerequisites;
  // A live transmission's mixer takes the changes as they are made.
  bool mixing = false;
};

// The panel's body at its requested height; true when a control asks for an immediate update of a live mixer.
// Clears `window.open` on "Concluir" and the close button.
bool panel(float requested_h, MixerWindow& window, audio_mixer::Config& config, const PanelView& view);

// One frame of the window, open or not: the scan, the preview, the live updates and the modal.
void window(App& app, framework::Context& ctx, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::mixer
