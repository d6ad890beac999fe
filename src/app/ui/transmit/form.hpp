#pragma once
// The transmit form: its working record, the rules between its controls (kept as plain functions so their tables
// are tested without a window) and the drawing of the body, its advanced section and its camera rows.
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/obs_profile.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/session/shared_state.hpp"
#include "app/settings/settings.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::ui {
class App;
namespace framework {
class Context;
}
}  // namespace zorvane::ui

namespace zorvane::ui::transmit {

enum class SourceKind : std::uint8_t { Monitor = 0, Window = 1, Camera = 2 };

// A monitor and the portal entry count as monitors.
SourceKind kind_of(const capture::CaptureSource& source);

using EncoderList = std::vector<std::pair<settings::VideoCodec, capture::EncoderCandidate>>;

// What the OBS card shows, built from the form's source and preset.
struct ObsCardCache {
  obs::ObsProfile profile;
  std::string summary;
  std::vector<std::string> notes;
  std::string status;
  std::optional<capture::CaptureSource> source;
  settings::Preset preset;
  std::chrono::steady_clock::time_point probed;
};

// The refresh rate of the chosen monitor, looked up again only when the monitor changes.
struct MonitorRefreshCache {
  std::uint64_t key = 0;
  std::optional<std::uint32_t> rate;
};

// The chosen monitor's HDR state, by its position; none inside: unknown.
struct MonitorHdrCache {
  std::pair<std::int32_t, std::int32_t> key;
  std::optional<obs::DisplayColor> display;
};

struct TransmitForm {
  std::optional<ObsCardCache> obs_card;
  std::optional<settings::CameraOverlay> camera_overlay;
  settings::Preset preset;
  bool show_cursor = true;
  std::optional<capture::CaptureSource> source;
  std::optional<MonitorRefreshCache> monitor_refresh;
  std::optional<MonitorHdrCache> monitor_hdr;
  SourceKind kind = SourceKind::Monitor;
};

// A draft of the running transmission when the copy describes one, else of the settings and the chosen source.
TransmitForm draft_for(const App& app, const session::SharedSessionState& copy);

// The frame-rate choices of the current mode.
struct FpsChoice {
  std::uint32_t fps = 0;
  std::string_view label;
  bool operator==(const FpsChoice&) const = default;
};
// `monitor_rate`: the chosen monitor's known refresh rate (none for other sources or when unknown).
std::vector<FpsChoice> fps_choices(settings::PresetMode mode, bool experimental_120fps,
                                   std::optional<std::uint32_t> monitor_rate);
// Buttons for one to three choices holding the current value; otherwise a combo box.
bool fps_as_buttons(const std::vector<FpsChoice>& choices, std::uint32_t fps);

bool has_codec(const EncoderList& encoders, settings::VideoCodec codec);
// The remote-control switch flipped by the user.
void remote_control_switched(settings::Preset& preset, bool on, const EncoderList& encoders);
// The bit-rate field's value in Mb/s as kb/s: clamped to 1..100, rounded with halves away from zero.
std::uint32_t kbps_from_mbps(double mbps);
// "Opções avançadas · 6.5 Mb/s · SDR".
std::string advanced_title(const settings::Preset& preset);
std::string_view codec_name(settings::VideoCodec codec);
std::string codec_hover(const settings::Preset& preset, const EncoderList& encoders);
// Not H.264, and an encoder of the codec takes 10-bit pictures.
bool hdr_possible(settings::VideoCodec codec, const EncoderList& encoders, const std::set<std::string>& ten_bit);
// The end-of-frame rule: outside a transmission a codec without HDR goes back to SDR.
void hdr_fallback(settings::Preset& preset, bool live, bool possible);
// "Codificador por hardware · até 10 bits" for the first encoder of the codec; none without one.
std::optional<std::string> encoder_line(settings::VideoCodec codec, const EncoderList& encoders,
                                        const std::set<std::string>& ten_bit);
// The monitor's HDR line under the colour row (the cache is keyed again by the monitor's position).
std::string hdr_note(TransmitForm& form);
std::string layers_note(const App& app, const TransmitForm& form);

// Where the camera lands in the 160 × 90 miniature of the picture.
struct OverlayBox {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const OverlayBox&) const = default;
};
OverlayBox overlay_box(const settings::CameraMode& mode, settings::OverlaySize size, settings::CameraCorner corner);

// The form's enabled flag: not live, unless a change is applied; live, only when the room takes changes.
bool form_enabled(const session::SharedSessionState& copy, bool live);

void form_body(App& app, TransmitForm& form, const session::SharedSessionState& copy, bool enabled, bool live);
void advanced_section(App& app, TransmitForm& form, const session::SharedSessionState& copy, bool live);

// A row with the title, the hint as hover text and a switch; `on` changes when the user flips it.
void switch_row(std::string_view title, std::string_view hint, bool enabled, bool& on);
// The "capture-source" drop-down: the sources of the kind, the chosen one marked.
void source_combo(std::string_view text, float width, const std::vector<capture::CaptureSource>& sources,
                  std::optional<capture::CaptureSource>& selected, SourceKind kind);
// The drop-down's text: the source's label, else what is awaited.
std::string source_combo_text(const std::optional<capture::CaptureSource>& source, SourceKind kind,
                              bool scan_pending);
void source_picker_row(App& app, TransmitForm& form);

void camera_format_row(TransmitForm& form);
void camera_overlay_section(App& app, TransmitForm& form, const session::SharedSessionState& copy);
void source_preview(App& app, TransmitForm& form, const session::SharedSessionState& copy);

// Picks the camera the form previews and keeps its preview running (none while this camera is transmitted).
void keep_camera_preview(App& app, const TransmitForm& form, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::transmit

namespace zorvane::ui {
// A rounded tile with the camera's newest picture, or the preview's error, or "Abrindo a câmera…".
void video_tile(App& app, const session::SharedSessionState& copy, const ImVec2& min, const ImVec2& max,
                std::string_view device, const settings::CameraMode& mode);
}  // namespace zorvane::ui
