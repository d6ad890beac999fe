#include "app/media/transmission_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "app/media/pipeline_checks.hpp"

namespace zorvane::capture {

namespace {

std::atomic<std::uint64_t> g_generation{1};

void say(const StartHooks& hooks, std::string text) {
  if (hooks.notice) hooks.notice(std::move(text));
}

bool ask(const std::function<bool()>& hook) {
  return hook && hook();
}

// The light layer, or none with its notice, for a room without media relay.
std::optional<LightLayer> make_light_layer(const settings::Preset& preset, const EncoderCandidate& encoder,
                                           std::optional<Size> source_size, const StartHooks& hooks) {
  if (ask(hooks.room_has_sfu)) return std::nullopt;
  if (!encoder.hardware) {
    say(hooks, "sem codificador de hardware: quem chegar por relay recebe a camada de cima");
    return std::nullopt;
  }
  LightLayer light;
  light.candidate = encoder;
  light.codec = preset.codec;
  if (preset.codec == VideoCodec::H264) {
    auto answer = first_working_hw_encoder(true);
    if (const auto* found = std::get_if<std::optional<EncoderCandidate>>(&answer); found && *found) {
      light.candidate = **found;
      light.codec = VideoCodec::H265;
    }
  }
  light.fps = preset.fps == 0 ? 1 : std::min<std::uint32_t>(preset.fps, 30);
  light.kbps = 2000;
  light.source_size = source_size;
  light.size = light_layer_size(source_size);
  say(hooks, fmt::format("camada leve para quem chegar por relay: {} ({})", light_layer_description(light),
                         light.candidate.element));
  return light;
}

std::expected<CapturePipeline, StartError> build(const CaptureStart& s, const settings::Preset& preset) {
  CaptureOptions options{s.inputs.overlay, preset, s.pointer};
  auto built = build_capture_pipeline(s.inputs.source, options, s.encoder, kVideoPayloadType, kAudioPayloadType,
                                      s.topology, 0, s.use_mixer, s.light);
  if (!built) return std::unexpected(start_error::Gst{std::move(built.error())});
  return std::move(*built);
}

std::expected<void, StartError> attach_portal(CaptureStart& s) {
  if (!s.portal) return {};
  auto fd = portal::attach_to_pipewiresrc(*s.portal, s.capture.pipeline.get());
  if (!fd) return std::unexpected(start_error::Gst{std::move(fd.error())});
  s.capture.handed_descriptors.push_back(std::move(*fd));
  return {};
}

}  // namespace

std::expected<EncoderCandidate, std::string> choose_encoder(const settings::Preset& preset,
                                                            const std::function<void(std::string)>& notice) {
  std::uint32_t probe_kbps = std::max<std::uint32_t>(preset.kbps, 500);
  for (const EncoderCandidate& row : decode::filter_available_encoders(encoder_candidates(preset.codec))) {
    if (!row.hardware) return row;
    if (probe_pipeline(encoder_probe_pipeline(preset.codec, row, probe_kbps))) return row;
    if (notice) notice(fmt::format("codificador {} não funcionou; tentando o próximo", row.element));
  }
  return std::unexpected(fmt::format("nenhum codificador {} utilizável", codec_name(preset.codec)));
}

std::optional<Size> light_layer_size(std::optional<Size> source) {
  if (!source) return std::nullopt;
  std::uint64_t w = source->first < 3 ? 2 : source->first;
  std::uint64_t h = source->second < 3 ? 2 : source->second;
  if (h > 720) {
    w = w * 720 / h;
    h = 720;
  }
  w &= ~std::uint64_t{1};
  h &= ~std::uint64_t{1};
  if (w < 3) w = 2;
  return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::string light_layer_description(const LightLayer& light) {
  return fmt::format("{}p{}, {}, {}", light.size ? light.size->second : 720, light.fps, rate_text(light.kbps),
                     codec_name(light.codec));
}

boost::asio::awaitable<std::expected<CaptureStart, StartError>> prepare_capture_start(TransmissionInputs inputs,
                                                                                      const StartHooks& hooks) {
  CaptureStart s;
  s.inputs = std::move(inputs);
  const settings::Preset& preset = s.inputs.preset;

  s.controlled = ask(hooks.controlled);
  s.pointer = s.inputs.show_pointer && !s.controlled;

  if (preset.color == settings::ColorPolicy::PreserveHdr && preset.codec == VideoCodec::H264)
    co_return std::unexpected(start_error::Gst{"H.264 não transmite HDR: escolha H.265 ou AV1"});
  if (!ask(hooks.connected)) co_return std::unexpected(start_error::WsClosed{});

  auto encoder = choose_encoder(preset, hooks.notice);
  if (!encoder) co_return std::unexpected(start_error::Gst{std::move(encoder.error())});
  s.encoder = std::move(*encoder);
  if (preset.codec == VideoCodec::H265 && !s.encoder.hardware)
    say(hooks, "H.265 por software (x265enc): pesado — se houver quedas, use H.264 ou hardware");

  s.layers_wanted = preset.layers && ask(hooks.room_has_sfu);
  s.source_size = capture_source_size(s.inputs.source);
  if (s.source_size) {
    settings::Preset ladder = preset;
    ladder.layers = s.layers_wanted && s.encoder.hardware;
    s.topology = layer_ladder(ladder, s.source_size->first, s.source_size->second);
  }
  if (s.topology.size() > 4) s.topology.resize(4);
  if (s.topology.size() >= 2 &&
      !probe_capture_pipeline(preset.codec, s.encoder, static_cast<std::uint32_t>(s.topology.size()), preset.kbps)) {
    say(hooks, fmt::format("{} não suporta {} sessões de codificação: enviando uma camada", s.encoder.element,
                           s.topology.size()));
    s.topology.resize(1);
  }
  if (s.topology.size() >= 2) {
    for (const Layer& layer : s.topology)
      s.rids.push_back(layer.rid);
  }

  s.light = make_light_layer(preset, s.encoder, s.source_size, hooks);
  s.use_mixer = ask(hooks.use_mixer);

  auto built = build(s, preset);
  if (!built) co_return std::unexpected(std::move(built.error()));
  s.capture = std::move(*built);

  if (std::holds_alternative<source::Portal>(s.inputs.source)) {
    auto opened = co_await portal::open_screencast(s.pointer);
    if (!opened) co_return std::unexpected(start_error::Gst{fmt::format("captura pelo portal: {}", opened.error())});
    s.portal.emplace(std::move(*opened));
    if (auto attached = attach_portal(s); !attached) co_return std::unexpected(std::move(attached.error()));
  }

  auto paused = set_pipeline_state_checked(s.capture.pipeline.get(), GST_STATE_PAUSED);
  if (!paused) {
    if (!s.capture.audio_available || s.use_mixer) co_return std::unexpected(start_error::Gst{paused.error()});
    s.first_pause_ok = false;
    say(hooks, fmt::format("áudio não iniciou ({}); transmitindo só o vídeo", paused.error()));
    s.capture = CapturePipeline();
    settings::Preset silent = preset;
    silent.audio = false;
    auto rebuilt = build(s, silent);
    if (!rebuilt) co_return std::unexpected(std::move(rebuilt.error()));
    s.capture = std::move(*rebuilt);
    if (auto attached = attach_portal(s); !attached) co_return std::unexpected(std::move(attached.error()));
    paused = set_pipeline_state_checked(s.capture.pipeline.get(), GST_STATE_PAUSED);
    if (!paused) co_return std::unexpected(start_error::Gst{paused.error()});
  }
  co_return std::move(s);
}

void finish_capture_start(CaptureStart& s, const StartHooks& hooks) {
  s.generation = next_generation();
  const settings::Preset& preset = s.inputs.preset;
  if (preset.audio && s.first_pause_ok && !s.capture.audio_available && !s.use_mixer)
    say(hooks, "áudio indisponível nesta máquina: transmitindo só o vídeo");
  if (s.layers_wanted && s.topology.size() < 2) {
    if (!s.source_size) {
      say(hooks, "tela escolhida no sistema: transmitindo uma camada só");
    } else if (!s.encoder.hardware) {
      say(hooks, "camadas exigem codificador de hardware: transmitindo uma só");
    } else {
      say(hooks, "fonte pequena demais para camadas: transmitindo uma só");
    }
  }
  s.transmitted = preset;
  s.transmitted.audio = s.capture.audio_available;
}

std::uint64_t next_generation() {
  return g_generation.fetch_add(1);
}

std::uint64_t packet_counter_start(const StartHooks& hooks) {
  std::uint64_t start = seq_advance_from_env();
  if (start != 0)
    say(hooks, fmt::format("teste: contadores de pacotes começando em {} ({})", start, "ZORVANE_TEST_SEQ_ADVANCE"));
  return start;
}

protocol::client::Publish publish_message(const CaptureStart& s) {
  protocol::client::Publish message;
  if (s.topology.size() >= 2) message.layers = s.topology;
  message.color = s.capture.color;
  message.capabilities.low_latency = s.inputs.preset.mode == settings::PresetMode::RemoteControl;
  return message;
}

void post_closing_notices(const CaptureStart& s, const StartHooks& hooks) {
  const settings::Preset& preset = s.transmitted;
  // Named only when sound goes out: after "transmitindo só o vídeo" an Opus mention reads as a contradiction.
  say(hooks, fmt::format("transmitindo {} com {}{}", codec_name(preset.codec), encoder_label(s.encoder),
                         preset.audio ? " e áudio Opus" : ""));
  if (s.topology.size() >= 2) {
    std::string labels;
    for (const Layer& layer : s.topology) {
      if (!labels.empty()) labels += " · ";
      labels += layer_label(layer);
    }
    say(hooks, fmt::format("camadas: {}, {} fps", labels, preset.fps));
  }
}

}  // namespace zorvane::capture
