// The transmit form's rules and its body: source kind tiles, source row, quality rows and the advanced section.
#include "app/ui/transmit/form.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/media/layers.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/scope.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/transmit/widgets.hpp"
#include "app/ui/widgets.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui::transmit {

using theme::Palette;

using settings::ColorPolicy;
using settings::PresetMode;
using settings::VideoCodec;

SourceKind kind_of(const capture::CaptureSource& source) {
  if (std::holds_alternative<capture::source::Window>(source)) return SourceKind::Window;
  if (std::holds_alternative<capture::source::Camera>(source)) return SourceKind::Camera;
  return SourceKind::Monitor;
}

TransmitForm draft_for(const App& app, const session::SharedSessionState& copy) {
  TransmitForm form;
  form.show_cursor = app.settings.show_cursor;
  if (copy.phase == session::SessionPhase::Live && copy.live_config) {
    form.preset = copy.live_config->preset;
    form.source = copy.live_config->source;
    form.camera_overlay = copy.live_config->overlay;
    form.kind = kind_of(copy.live_config->source);
    // The running pointer choice: the stored one may differ (a reconnection, a change the session made).
    form.show_cursor = copy.live_config->show_pointer;
    return form;
  }
  form.preset = app.settings.preset;
  form.camera_overlay = app.settings.camera_overlay;
  form.source = app.selected_source;
  form.kind = static_cast<SourceKind>(std::min<std::uint8_t>(app.source_kind, 2));
  return form;
}

std::vector<FpsChoice> fps_choices(PresetMode mode, bool experimental_120fps, std::optional<std::uint32_t> rate) {
  std::vector<FpsChoice> out{{15, "Slides / documentos"}, {30, "Vídeo"}, {60, "Maior fluidez"}};
  if (mode == PresetMode::Share) {
    if (experimental_120fps) out.push_back({120, "Experimental"});
  } else {
    out.push_back({120, "Controle"});
    if (rate && *rate >= 121) out.push_back({*rate, "Taxa do monitor"});
  }
  return out;
}

bool fps_as_buttons(const std::vector<FpsChoice>& choices, std::uint32_t fps) {
  return !choices.empty() && choices.size() <= 3 &&
         std::any_of(choices.begin(), choices.end(), [&](const FpsChoice& c) { return c.fps == fps; });
}

bool has_codec(const EncoderList& encoders, VideoCodec codec) {
  return std::any_of(encoders.begin(), encoders.end(), [&](const auto& e) { return e.first == codec; });
}

void remote_control_switched(settings::Preset& preset, bool on, const EncoderList& encoders) {
  if (on) {
    preset.mode = PresetMode::RemoteControl;
    preset.kbps = std::max<std::uint32_t>(preset.kbps, 20000);
    preset.codec = has_codec(encoders, VideoCodec::Av1) ? VideoCodec::Av1 : VideoCodec::H264;
  } else {
    preset.mode = PresetMode::Share;
    if (preset.fps > 120) preset.fps = 120;
  }
}

std::uint32_t kbps_from_mbps(double mbps) {
  if (std::isnan(mbps)) mbps = 1;
  const double kbps = std::round(std::clamp(mbps, 1.0, 100.0) * 1000.0);
  if (kbps >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(kbps);
}

std::string advanced_title(const settings::Preset& preset) {
  return fmt::format("Opções avançadas · {} Mb/s · {}", static_cast<double>(preset.kbps) / 1000.0,
                     preset.color == ColorPolicy::PreserveHdr ? "HDR" : "SDR");
}

std::string_view codec_name(VideoCodec codec) {
  static constexpr auto kNames = std::to_array<std::string_view>({"H.264", "H.265", "VP9", "AV1", "VP8"});
  // One name per codec, in the enum's order: Vp8 is its last.
  static_assert(std::size(kNames) == std::size_t(VideoCodec::Vp8) + 1);
  return kNames.at(static_cast<std::size_t>(codec));
}

std::string codec_hover(const settings::Preset& preset, const EncoderList& encoders) {
  std::string out = "Escolha o codec usado para transmitir. Fixo durante a transmissão.";
  const bool hdr = preset.color == ColorPolicy::PreserveHdr;
  if (hdr && (preset.codec == VideoCodec::H265 || preset.codec == VideoCodec::Av1)) {
    out += "\n\nQuem assiste em tela SDR vê o vídeo adaptado (tone mapping). H.265 Main 10 exige decodificador de 10 "
           "bits (NVIDIA GTX 10/RTX, AMD RX 400+, Intel 7ª geração+); no navegador, AV1 10 bits funciona no "
           "Chrome/Edge, H.265 Main 10 só no Safari/Edge com hardware.";
  } else if (preset.codec == VideoCodec::H265) {
    out += "\n\nQuem assiste com GPU sem decodificador H.265 (NVIDIA GTX 900 e anteriores, menos 950/960; AMD "
           "anteriores à RX 400; Intel antes da 6ª geração) decodifica por software, na CPU.";
  } else if (preset.codec == VideoCodec::Av1) {
    out += "\n\nQuem assiste com GPU sem decodificador AV1 (NVIDIA RTX 20/GTX 16 e anteriores, AMD RX 5000 e "
           "anteriores, Intel antes da 11ª geração) decodifica por software, na CPU.";
  }
  if (!has_codec(encoders, VideoCodec::Av1)) {
    out += "\n\nAV1 indisponível: esta placa de vídeo não codifica AV1. Transmitir em AV1 exige encoder por "
           "hardware: NVIDIA RTX 40 ou mais nova, AMD RX 7000 ou mais nova, ou Intel Arc. As RTX 30 e anteriores "
           "não têm. Assistir em AV1 continua funcionando. No navegador o AV1 pode aparecer porque ele codifica "
           "por software, na CPU.";
  }
  return out;
}

bool hdr_possible(VideoCodec codec, const EncoderList& encoders, const std::set<std::string>& ten_bit) {
  if (codec == VideoCodec::H264) return false;
  return std::any_of(encoders.begin(), encoders.end(),
                     [&](const auto& e) { return e.first == codec && ten_bit.contains(e.second.element); });
}

void hdr_fallback(settings::Preset& preset, bool live, bool possible) {
  if (!live && !possible) preset.color = ColorPolicy::Sdr;
}

std::optional<std::string> encoder_line(VideoCodec codec, const EncoderList& encoders,
                                        const std::set<std::string>& ten_bit) {
  for (const auto& [c, candidate] : encoders) {
    if (c != codec) continue;
    return fmt::format("Codificador por {} · até {} bits", candidate.hardware ? "hardware" : "software",
                       ten_bit.contains(candidate.element) ? 10 : 8);
  }
  return std::nullopt;
}

std::string hdr_note(TransmitForm& form) {
  if (!form.source) return {};
  const auto* monitor = std::get_if<capture::source::Monitor>(&*form.source);
  if (monitor == nullptr) return "HDR só para monitores: janelas e câmeras saem em SDR.";
  const std::pair key{monitor->x, monitor->y};
  if (!form.monitor_hdr || form.monitor_hdr->key != key) form.monitor_hdr = MonitorHdrCache{key, std::nullopt};
  const auto n = monitor->index + 1;
  const auto& display = form.monitor_hdr->display;
  if (!display) return fmt::format("Monitor {}: estado HDR desconhecido.", n);
  if (!display->hdr_active) {
    return fmt::format("Monitor {} em SDR: a transmissão sai em SDR mesmo com HDR escolhido.", n);
  }
  const std::string white =
      display->white_level ? fmt::format(" (branco SDR {:.0f} nits)", *display->white_level) : std::string();
  return fmt::format("Monitor {}: HDR ligado, até {:.0f} nits{}.", n, display->peak, white);
}

std::string layers_note(const App& app, const TransmitForm& form) {
  const auto& preset = form.preset;
  if (!preset.layers) return "Uma camada só: quem assiste recebe a resolução configurada.";
  const bool hardware = std::any_of(app.encoders.begin(), app.encoders.end(), [&](const auto& e) {
    return e.first == preset.codec && e.second.hardware;
  });
  if (!hardware) return "Camadas exigem codificador de hardware: será enviada uma camada só.";
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  settings::Preset ladder_preset = preset;
  if (form.source) {
    std::visit(overloaded{
                   [&](const capture::source::Monitor& m) {
                     size = std::pair{m.width, m.height};
                   },
                   [&](const capture::source::Window& w) { size = capture::window_size(w.id); },
                   [&](const capture::source::Camera& c) {
                     size = std::pair{c.mode.width, c.mode.height};
                     ladder_preset.height.reset();
                     ladder_preset.audio = false;
                   },
                   // A portal stream's size is known only once it runs.
                   [](const capture::source::Portal&) {},
               },
               *form.source);
  }
  if (!size) return "A escada é definida ao iniciar, pelo tamanho da fonte.";
  const auto ladder = capture::layer_ladder(ladder_preset, size->first, size->second);
  if (ladder.size() < 2) return "Fonte pequena demais para camadas: será enviada uma camada só.";
  std::string labels;
  for (const auto& layer : ladder) {
    if (!labels.empty()) labels += " · ";
    labels += capture::layer_label(layer);
  }
  return fmt::format("{}, {} fps", labels, preset.fps);
}

OverlayBox overlay_box(const settings::CameraMode& mode, settings::OverlaySize size, settings::CameraCorner corner) {
  using settings::CameraCorner;
  const std::uint32_t w = size == settings::OverlaySize::Small ? 24 : size == settings::OverlaySize::Medium ? 34 : 48;
  std::uint64_t h = static_cast<std::uint64_t>(w) * mode.height / std::max<std::uint32_t>(mode.width, 1);
  h -= h % 2;
  if (h == 0) h = 2;
  const bool left = corner == CameraCorner::TopLeft || corner == CameraCorner::BottomLeft;
  const bool top = corner == CameraCorner::TopLeft || corner == CameraCorner::TopRight;
  const float x = left ? 2.0f : static_cast<float>(158 - w);
  const float y = top ? 2.0f : std::max(0.0f, 90.0f - static_cast<float>(h + 2));
  return {x, y, static_cast<float>(w), static_cast<float>(h)};
}

bool form_enabled(const session::SharedSessionState& copy, bool live) {
  if (!live) return !copy.live_change_pending;
  return !copy.live_change_pending && copy.live_updates;
}

std::string source_combo_text(const std::optional<capture::CaptureSource>& source, SourceKind kind,
                              bool scan_pending) {
  if (source) return capture::source_label(*source);
  if (kind == SourceKind::Camera && scan_pending) return "Procurando câmeras…";
  return "Selecione uma fonte";
}

void source_combo(std::string_view text, float width, const std::vector<capture::CaptureSource>& sources,
                  std::optional<capture::CaptureSource>& selected, SourceKind kind) {
  combo("capture-source", std::string(text), width, text, [&] {
    int n = 0;
    for (const auto& source : sources) {
      if (kind_of(source) != kind) continue;
      ImGui::PushID(n++);
      const std::string label = capture::source_label(source);
      const bool is_selected = selected && *selected == source;
      if (selectable(label, is_selected, label, true)) selected = source;
      ImGui::PopID();
    }
  });
}

void source_picker_row(App& app, TransmitForm& form) {
  const std::string text = source_combo_text(form.source, form.kind, app.camera_scan.has_value());
  const float w = std::max(ImGui::GetContentRegionAvail().x - 94, 40.0f);
  source_combo(text, w, app.capture_sources, form.source, form.kind);
  ImGui::SameLine(0, 8);
  if (theme::widgets::button(theme::widgets::ButtonVariant::Secondary, true, "Atualizar").clicked) {
    app.refresh_capture_sources();
  }
}

void switch_row(std::string_view title, std::string_view hint, bool enabled, bool& on) {
  toggle_row(title, hint, enabled, on);
}

namespace {

struct Tile {
  SourceKind kind;
  std::string_view caption;
  std::string_view icon;
};

void kind_tiles(App& app, TransmitForm& form) {
  static constexpr std::array<Tile, 3> kTiles = {Tile{SourceKind::Monitor, "Monitor", "monitor"},
                                                  Tile{SourceKind::Window, "Janela", "window"},
                                                  Tile{SourceKind::Camera, "Câmera", "camera"}};
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float w = std::max((ImGui::GetContentRegionAvail().x - 2 * spacing) / 3, 1.0f);
  const theme::Palette p = theme::Palette::current();
  for (std::size_t i = 0; i < kTiles.size(); ++i) {
    const auto& tile = kTiles[i];
    if (i > 0) ImGui::SameLine(0, spacing);
    const bool selected = form.kind == tile.kind;
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("tile", ImVec2(w, 54));
    Response r;
    r.id = ImGui::GetItemID();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.clicked = clicked;
    r.hovered = ImGui::IsItemHovered();
    r.enabled = layout_enabled();
    auto* dl = ImGui::GetWindowDrawList();
    const theme::Color32 fill = selected ? p.accent_tint : r.hovered && r.enabled ? p.surface_hover : p.surface_raised;
    dl->AddRectFilled(r.min, r.max, fill.packed(), 8);
    if (selected) dl->AddRect(r.min, r.max, p.accent.packed(), 8, 0, 1);
    const float cx = (r.min.x + r.max.x) / 2;
    theme::paint_icon(dl, tile.icon, ImRect(ImVec2(cx - 10, r.min.y + 8), ImVec2(cx + 10, r.min.y + 28)),
                      selected ? p.accent : p.text_muted);
    text_centred(dl, tile.caption, 13, ImVec2(cx, r.min.y + 40), selected ? p.text : p.text_muted);
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Selectable, r.enabled, selected, std::nullopt, std::string(tile.caption)};
    });
    ImGui::PopID();
    if (clicked) {
      form.kind = tile.kind;
      form.source.reset();
      for (const auto& source : app.capture_sources) {
        if (kind_of(source) == tile.kind) {
          form.source = source;
          break;
        }
      }
    }
  }
}

void resolution_combo(settings::Preset& preset) {
  struct Entry {
    std::string_view text;
    std::optional<std::uint32_t> height;
  };
  static const std::array<Entry, 5> kEntries = {Entry{"Original", std::nullopt}, Entry{"2160p · 4K", 2160},
                                                Entry{"1440p · QHD", 1440}, Entry{"1080p · Full HD", 1080},
                                                Entry{"720p · HD", 720}};
  const std::string text = preset.height ? fmt::format("{}p", *preset.height) : std::string("Original");
  combo("transmit-resolution", text, combo_width(), {}, [&] {
    for (const auto& e : kEntries) {
      if (selectable(e.text, preset.height == e.height, {}, true)) preset.height = e.height;
    }
  });
}

std::optional<std::uint32_t> monitor_rate(TransmitForm& form) {
  if (!form.source) return std::nullopt;
  const auto* monitor = std::get_if<capture::source::Monitor>(&*form.source);
  if (monitor == nullptr) return std::nullopt;
  // Monitors are told apart by their place in the list and their position.
  const std::uint64_t key = monitor->index << 48 ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(monitor->x))
                                                        << 24 ^
                            static_cast<std::uint32_t>(monitor->y);
  if (!form.monitor_refresh || form.monitor_refresh->key != key) {
    form.monitor_refresh = MonitorRefreshCache{key, capture::monitor_refresh_known(*form.source)};
  }
  return form.monitor_refresh->rate;
}

float fps_buttons_width(const std::vector<FpsChoice>& choices) {
  return static_cast<float>(choices.size()) * 44 + static_cast<float>(choices.size() - 1) * 4;
}

void fps_control(const App& app, TransmitForm& form, const std::vector<FpsChoice>& choices) {
  auto& preset = form.preset;
  if (fps_as_buttons(choices, preset.fps)) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (i > 0) ImGui::SameLine(0, 4);
      const auto& c = choices[i];
      const bool selected = preset.fps == c.fps;
      ImGui::PushID(static_cast<int>(i));
      if (selectable_button(fmt::format("{}", c.fps), selected, c.label, ImVec2(44, 28)) && !selected) {
        preset.fps = c.fps;
      }
      ImGui::PopID();
    }
    return;
  }
  (void)app;
  combo("transmit-fps", fmt::format("{} FPS", preset.fps), combo_width(), {}, [&] {
    for (const auto& c : choices) {
      if (selectable(fmt::format("{} · {}", c.fps, c.label), preset.fps == c.fps, {}, true)) preset.fps = c.fps;
    }
  });
}

void codec_combo(const App& app, TransmitForm& form, bool live) {
  const std::string hover = codec_hover(form.preset, app.encoders);
  const bool enabled = !live && !app.encoders.empty();
  ImGui::BeginDisabled(!enabled);
  combo("transmit-codec", std::string(codec_name(form.preset.codec)), combo_width(), hover, [&] {
    int n = 0;
    for (const auto& [codec, candidate] : app.encoders) {
      ImGui::PushID(n++);
      const std::string entry_hover =
          fmt::format("{} · {} · {} bits", candidate.hardware ? "Acelerado por hardware" : "Codificação por software",
                      candidate.element, app.ten_bit_encoders.contains(candidate.element) ? 10 : 8);
      if (selectable(codec_name(codec), form.preset.codec == codec, entry_hover, true)) form.preset.codec = codec;
      ImGui::PopID();
    }
  });
  ImGui::EndDisabled();
}

void audio_row(const App& app, TransmitForm& form, const session::SharedSessionState& copy, bool live) {
  if (live && !copy.live_audio_requested) {
    form.preset.audio = false;
    toggle_row("Áudio da fonte", "Esta transmissão começou sem áudio. Reinicie para incluir áudio.", false,
               form.preset.audio);
  } else if (app.audio_send_available) {
    toggle_row("Áudio da fonte", "Compartilha o áudio do sistema, sem microfone.", true, form.preset.audio);
  } else {
    toggle_row("Áudio da fonte", "Captura de áudio indisponível nesta máquina.", false, form.preset.audio);
  }
}

void color_combo(ColorPolicy& color, bool possible) {
  combo("transmit-color", color == ColorPolicy::PreserveHdr ? "Preservar HDR" : "SDR", combo_width(), {}, [&] {
    if (selectable("SDR", color == ColorPolicy::Sdr, {}, true)) color = ColorPolicy::Sdr;
    if (selectable("Preservar HDR", color == ColorPolicy::PreserveHdr,
                   possible ? std::string_view() : std::string_view("Exige H.265 ou AV1 com codificador de 10 bits"),
                   possible)) {
      color = ColorPolicy::PreserveHdr;
    }
  });
}

void hdr_row(const App& app, TransmitForm& form, bool live) {
  const bool possible = hdr_possible(form.preset.codec, app.encoders, app.ten_bit_encoders);
  const std::string hover =
      fmt::format("{}\nHDR exige H.265 ou AV1 com codificador de 10 bits. Fixo durante a transmissão.", hdr_note(form));
  child_scope(ScopeDescription{IdSalt(std::string("Cor")), std::nullopt, live}, [&] {
    form_row("Cor", hover, combo_width(), [&] { color_combo(form.preset.color, possible); });
  });
  if (form.preset.color == ColorPolicy::PreserveHdr) text(hdr_note(form), 11, &Palette::text_muted);
}

}  // namespace

void advanced_section(App& app, TransmitForm& form, const session::SharedSessionState& copy, bool live) {
  (void)copy;
  auto& preset = form.preset;
  form_row("Taxa de bits",
           "De 1 a 100 Mb/s. Acima de 50 Mb/s, use uma rede estável e um codificador adequado. Arraste o valor ou "
           "clique para digitar.",
           combo_width(), [&] {
             if (auto mbps = bitrate_field(static_cast<float>(preset.kbps) / 1000.0f, combo_width())) {
               preset.kbps = kbps_from_mbps(*mbps);
             }
           });
  hdr_row(app, form, live);
  if (live) {
    toggle_row("Múltiplas qualidades", "Fixo durante a transmissão", false, preset.layers);
  } else {
    toggle_row("Múltiplas qualidades", layers_note(app, form), true, preset.layers);
  }
  if (form.kind != SourceKind::Camera) {
    toggle_row("Mostrar cursor", "Inclui o ponteiro na captura quando suportado pela fonte.", true, form.show_cursor);
    bool remote = preset.mode == PresetMode::RemoteControl;
    if (toggle_row("Controle remoto",
                   "Otimiza vídeo e áudio para baixa latência. Ao ativar, ajusta o codec e usa pelo menos 20 Mb/s. "
                   "Fixo durante a transmissão.",
                   !live, remote)) {
      remote_control_switched(preset, remote, app.encoders);
    }
  }
  if (auto line = encoder_line(preset.codec, app.encoders, app.ten_bit_encoders)) text(*line, 11, &Palette::text_muted);
}

void form_body(App& app, TransmitForm& form, const session::SharedSessionState& copy, bool enabled, bool live) {
  ImGui::BeginDisabled(!enabled);
  kind_tiles(app, form);
  source_picker_row(app, form);
  if (!form.source) {
    text("Nenhuma fonte selecionada. Atualize a lista ou escolha outro tipo de captura.", 12, &Palette::text_muted);
  }
  if (form.kind == SourceKind::Camera) source_preview(app, form, copy);
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  const bool camera = form.kind == SourceKind::Camera;
  if (!camera) {
    form_row("Resolução", "Limita a altura do vídeo sem esticar a imagem. Original usa a resolução da fonte.",
             combo_width(), [&] { resolution_combo(form.preset); });
    const auto choices = fps_choices(form.preset.mode, app.settings.experimental_120fps, monitor_rate(form));
    const float w = fps_as_buttons(choices, form.preset.fps) ? fps_buttons_width(choices) : combo_width();
    form_row("Quadros por segundo", "Mais FPS deixa o movimento mais fluido e exige mais do computador e da rede.", w,
             [&] { fps_control(app, form, choices); });
  }
  form_row("Codec de vídeo", codec_hover(form.preset, app.encoders), combo_width(),
           [&] { codec_combo(app, form, live); });
  if (app.encoders.empty()) text("Nenhum codificador disponível.", 12, &Palette::error);
  if (camera) {
    text("A câmera transmite só vídeo.", 12, &Palette::text_muted);
  } else {
    audio_row(app, form, copy, live);
    camera_overlay_section(app, form, copy);
  }
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Separator();
  const std::string title = advanced_title(form.preset) + "###transmit-advanced";
  const bool open = ImGui::CollapsingHeader(title.c_str());
  {
    Response r;
    r.id = ImGui::GetItemID();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.clicked = ImGui::IsItemClicked();
    r.enabled = layout_enabled();
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Button, r.enabled, open, std::nullopt, advanced_title(form.preset)};
    });
  }
  if (open) advanced_section(app, form, copy, live);
  ImGui::EndDisabled();
  hdr_fallback(form.preset, live, hdr_possible(form.preset.codec, app.encoders, app.ten_bit_encoders));
}

}  // namespace zorvane::ui::transmit
