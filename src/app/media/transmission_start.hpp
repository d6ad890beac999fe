#pragma once
// The capture side of starting the own transmission: encoder choice, layers, light layer, the capture pipeline
// (with the portal dialog for the system's chooser) brought to PAUSED, and the notices that say what was chosen.
// The session runs the steps around it (mixer, peer, record, announcement) and hands in what this side reads of it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/media/capture_pipeline.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/media/layers.hpp"
#include "app/media/portal.hpp"
#include "app/settings/settings.hpp"
#include "protocol/client_message.hpp"

namespace zorvane::capture {

inline constexpr std::uint8_t kVideoPayloadType = 96;
inline constexpr std::uint8_t kAudioPayloadType = 111;

// What the user asked to transmit.
struct TransmissionInputs {
  CaptureSource source;
  settings::Preset preset;
  std::optional<settings::CameraOverlay> overlay;
  bool show_pointer = true;
};

namespace start_error {
// The session shows it as `SessionError::Gst`.
struct Gst {
  std::string text;
  friend bool operator==(const Gst&, const Gst&) = default;
};
// No joined connection: the session's `SessionError::WsClosed`.
struct WsClosed {
  friend bool operator==(const WsClosed&, const WsClosed&) = default;
};
}  // namespace start_error
using StartError = std::variant<start_error::Gst, start_error::WsClosed>;

// What the start reads from the session and tells it; each read is one short look under the session state's lock.
struct StartHooks {
  std::function<bool()> controlled;    // a controller holds keyboard or mouse on the own screen
  std::function<bool()> room_has_sfu;  // the room has a media relay
  std::function<bool()> connected;     // the session holds a joined connection
  std::function<bool()> use_mixer;     // the process-wide answer: the audio mixer carries the sound
  std::function<void(std::string)> notice;
};

// The capture of a starting transmission, its pipeline PAUSED, for the session's transmission record.
struct CaptureStart {
  CapturePipeline capture;
  std::optional<portal::PortalCapture> portal;
  TransmissionInputs inputs;
  bool controlled = false;
  bool pointer = true;  // the effective flag: asked for and no controller holds keyboard or mouse
  bool layers_wanted = false;
  EncoderCandidate encoder;
  std::optional<Size> source_size;
  std::vector<Layer> topology;    // at most 4 entries
  std::vector<std::string> rids;  // the engine's simulcast rids: empty with fewer than two layers
  std::optional<LightLayer> light;
  bool use_mixer = false;
  bool first_pause_ok = true;
  // After `finish_capture_start`: the preset as transmitted (its `audio` is the pipeline's `audio_available`).
  settings::Preset transmitted;
  std::uint64_t generation = 0;
};

// Steps up to the PAUSED pipeline, in order: pointer, colour rule, connection, encoder, layers, light layer,
// audio source, pipeline build, portal, pause. Waits only for the portal dialog.
boost::asio::awaitable<std::expected<CaptureStart, StartError>> prepare_capture_start(TransmissionInputs inputs,
                                                                                      const StartHooks& hooks);

// The steps after the session started the mixer: takes the generation and posts the audio and layer notices.
void finish_capture_start(CaptureStart& start, const StartHooks& hooks);

// A new transmission's generation from the process-wide counter (1 first).
std::uint64_t next_generation();

// The start value of the packet counters from `ZORVANE_TEST_SEQ_ADVANCE`, with its notice when not 0.
std::uint64_t packet_counter_start(const StartHooks& hooks);

// The `publish` message: layers with two or more, the colour when it says something, low latency in remote control.
protocol::client::Publish publish_message(const CaptureStart& start);

// "transmitindo …" (with " e áudio Opus" when sound is sent), then the layer line with two or more layers.
void post_closing_notices(const CaptureStart& start, const StartHooks& hooks);

// The encoder of the codec the start picks: software at once, hardware after its probe passes.
std::expected<EncoderCandidate, std::string> choose_encoder(const settings::Preset& preset,
                                                            const std::function<void(std::string)>& notice);

// The light layer's size for a source of that size: at most 720 lines, even.
std::optional<Size> light_layer_size(std::optional<Size> source);

// "720p30, 2.0 Mb/s, H.265".
std::string light_layer_description(const LightLayer& light);

}  // namespace zorvane::capture
