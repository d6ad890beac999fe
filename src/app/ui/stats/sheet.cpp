#include "app/ui/stats/sheet.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "app/diag/telemetry_log.hpp"
#include "app/ui/app.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/stats/draw.hpp"
#include "app/ui/stats/health.hpp"
#include "app/ui/stats/report.hpp"
#include "app/ui/theme/colours.hpp"

namespace zorvane::ui::stats {

namespace {

constexpr std::uint32_t kTitle = 0xDFE2ED;
constexpr std::uint32_t kCaption = 0x8C909F;
constexpr std::uint32_t kAccentText = 0xADC6FF;
constexpr std::uint32_t kBottleneck = 0xFBBF24;
constexpr float kActionHeight = 34;
constexpr float kActionGap = 6;

using theme::Color32;
using theme::Palette;
using theme::Family;

bool dark_theme() {
  const auto* ctx = framework::Context::current();
  return ctx == nullptr || ctx->dark_theme();
}

Color32 muted() {
  return Palette::current().text_muted;
}

ImFont* face(Family family, float size) {
  ImFont* f = theme::font(family, size);
  return f != nullptr ? f : ImGui::GetFont();
}

float width_of(std::string_view text, float size, Family family) {
  return text_width(face(family, size), size, text);
}

// Text in an explicit colour (not a design colour), described as a label.
void paint_colour(ImDrawList* dl, ImVec2 at, std::string_view text, float size, Color32 colour, Family family) {
  dl->AddText(face(family, size), size, at, colour.packed(), text.data(), text.data() + text.size());
  Response r;
  r.id = ImGui::GetID(fmt::format("{}@{},{}", text, at.x, at.y).c_str());
  r.min = at;
  r.max = ImVec2(at.x + width_of(text, size, family), at.y + size);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

// The colour of a quality in the cards: grey, green, amber, red.
Color32 quality_colour(std::uint8_t quality) {
  switch (quality) {
    case 1:
    case 2:
      return Palette::current().success;
    case 3:
      return Palette::current().warning;
    case 4:
      return Palette::current().error;
    default:
      return muted();
  }
}

const ImGuiID& selected_id() {
  static const ImGuiID id = framework::Memory::id_of("selected-stats");
  return id;
}

// A rounded card across the available width, its content drawn by `body` with an inner margin of 10; the fill
// goes under the content once its height is known.
template <class F>
void card(const char* id, F&& body) {
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::PushID(id);
  ImGui::Dummy(ImVec2(0, 4));
  {
    ColumnScope column(10, width - 20);
    body();
  }
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::PopID();
  const float end = ImGui::GetCursorScreenPos().y;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, ImVec2(start.x + width, end), Palette::current().surface_raised.packed(), 4);
  dl->ChannelsMerge();
  ImGui::Dummy(ImVec2(0, 4));
}

// A section title in the cards: 11 points, the caption colour.
void section_title(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  paint_text(ImGui::GetWindowDrawList(), at, text, 11, kCaption, Family::InterSemiBold);
  ImGui::Dummy(ImVec2(0, 15));
}

// A metric row with a hover text on the whole row.
void hinted_row(std::string_view label, std::string_view value, std::uint32_t design, std::string_view hint) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  adaptive_metric_row(label, value, design);
  const ImRect row(top, ImVec2(top.x + ImGui::GetContentRegionAvail().x, ImGui::GetCursorScreenPos().y));
  if (!hint.empty() && ImGui::IsMouseHoveringRect(row.Min, row.Max)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(280);
    ImGui::TextUnformatted(hint.data(), hint.data() + hint.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// One label/value pair of the rates card, `width` wide at the cursor's line.
void figure(ImVec2 at, std::string_view label, std::string_view value) {
  auto* dl = ImGui::GetWindowDrawList();
  paint_text(dl, at, label, 11, kCaption, Family::Proportional);
  paint_text(dl, ImVec2(at.x, at.y + 15), value, 14, kTitle, Family::InterSemiBold);
}

void chip(std::string_view label, std::string_view value, std::uint32_t design) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  auto* dl = ImGui::GetWindowDrawList();
  paint_text(dl, at, label, 10, kCaption, Family::Proportional);
  const float x = at.x + 52;
  const std::string shown = fit_text(Family::Proportional, 11, value, width - 52);
  paint_text(dl, ImVec2(x, at.y - 1), shown, 11, design, Family::Proportional);
  ImGui::Dummy(ImVec2(width, 16));
}

std::string stage_text(bool known, float p50, std::optional<float> p95) {
  if (!known || !std::isfinite(p50)) return "—";
  if (!p95 || !std::isfinite(*p95)) return fmt::format("{:.1f} / —", p50);
  return fmt::format("{:.1f} / {:.1f}", p50, *p95);
}

void latency_section(const session::MemberView& view, runtime::MonoTime now) {
  const StreamHealth h = stream_health(view, now);
  section_title("LATÊNCIA (último segundo, p50 / p95 ms)");
  metric_row("Modo:", view.low_latency ? "controle remoto (sem jitter buffer)" : "com jitter buffer", kTitle);
  metric_row("Recepção:", stage_text(h.local_known, h.local_ms, std::nullopt), kTitle);
  const std::string_view hint =
      "Vídeo: da captura no host até o quadro na sua tela. Entrada: do seu comando até o host aplicar. Ida e volta: "
      "tempo de ida e volta até o host. Valores p50 do último segundo.";
  metric_row("Ida e volta até o host:", stage_text(h.control_rtt_ms.has_value(), h.control_rtt_ms.value_or(0),
                                                    std::nullopt),
             kTitle);
  hinted_row("Vídeo (captura no host → sua tela):",
             stage_text(h.video_known, h.video_p50, h.video_known ? std::optional<float>(h.video_p95) : std::nullopt),
             kTitle, hint);
  hinted_row("Entrada (seu comando → host):",
             stage_text(h.input_latency.has_value(), h.input_latency ? h.input_latency->p50 : 0,
                        h.input_latency ? std::optional<float>(h.input_latency->p95) : std::nullopt),
             kTitle, hint);
  std::string host = "—";
  if (h.host_known) {
    host = fmt::format("{:.1f} / {}  ({})", h.host_ms, h.host_p95_known ? fmt::format("{:.1f}", h.host_p95_ms) : "—",
                       h.sent_fps_known ? fmt::format("{:.0f} fps", h.sent_fps) : "—");
  }
  metric_row("Host (captura → envio):", host, kTitle);
  std::string skips = "—";
  if (h.host_skips_known) {
    skips = h.skip_pct_known ? fmt::format("{:.0f}/s ({})", h.skipped_per_sec, percent_comma(h.skip_pct))
                             : fmt::format("{:.0f}/s", h.skipped_per_sec);
  }
  metric_row("Descartes no host:", skips, kTitle);
  metric_row("Perda no envio do host:", h.uplink_loss_known ? percent_comma(h.uplink_loss_pct) : "—", kTitle);
  adaptive_metric_row("Gargalo provável:", bottleneck_text(h.bottleneck), h.bottleneck ? kBottleneck : kTitle);
  metric_row("Medição:", h.arriving_fps > 0 || h.shown_fps > 0 ? fmt::format("{:.0f} fps na tela", h.shown_fps)
                                                                 : "aguardando quadros",
             kTitle);
}

const session::MemberView* view_of(const session::SharedSessionState& copy, std::uint64_t member) {
  for (const auto& v : copy.member_views) {
    if (v.member == member) return &v;
  }
  return nullptr;
}

void body_cards(App& app, const session::SharedSessionState& copy, const FeedEntry& e) {
  const bool own = std::holds_alternative<OwnStream>(e.key);
  const auto* view = own ? nullptr : view_of(copy, std::get<std::uint64_t>(e.key));
  const Color32 qc = quality_colour(e.quality);

  // Bit rate.
  card("stats-rate", [&] {
    auto* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    paint_text(dl, at, "Taxa de Bits Efetiva", 12, kTitle, Family::InterSemiBold);
    const std::string_view q = kQualityTexts[e.quality];
    const float pill = width_of(q, 10, Family::InterSemiBold) + 22;
    const ImRect pr(ImVec2(at.x + width - pill, at.y - 2), ImVec2(at.x + width, at.y + 16));
    dl->AddRectFilled(pr.Min, pr.Max, Color32{qc.r, qc.g, qc.b, 38}.packed(), 12);
    dl->AddCircleFilled(ImVec2(pr.Min.x + 9, pr.GetCenter().y), 3, qc.packed());
    paint_colour(dl, ImVec2(pr.Min.x + 16, pr.Min.y + 3), q, 10, qc, Family::InterSemiBold);
    const std::string big = fmt::format("{:.1f}", static_cast<double>(e.bitrate_bps.value_or(0)) / 1e6);
    paint_text(dl, ImVec2(at.x, at.y + 22), big, 26, kTitle, Family::InterSemiBold);
    paint_text(dl, ImVec2(at.x + width_of(big, 26, Family::InterSemiBold) + 6, at.y + 35), "Mb/s", 12, kCaption,
               Family::Proportional);
    ImGui::Dummy(ImVec2(width, 56));
    paint_text(dl, ImGui::GetCursorScreenPos(), e.rate_line, 10, kCaption, Family::Proportional);
    ImGui::Dummy(ImVec2(width, 14));
    std::vector<std::optional<float>> samples;
    if (const auto it = app.stats_history.histories.find(e.key); it != app.stats_history.histories.end()) {
      for (const auto& s : it->second)
        samples.push_back(s.present != 0 ? std::optional<float>(s.value) : std::nullopt);
    }
    sparkline(samples, qc, true, 48);
    std::string foot;
    if (own) {
      foot = fmt::format("Alvo: {}   {} pacotes descartados no envio",
                         copy.live && copy.live->fps > 0 ? fmt::format("{} fps", copy.live->fps) : "—",
                         copy.live_dropped);
    } else {
      foot = fmt::format("Descartes aqui: {}/s",
                         view != nullptr ? fmt::format("{:.0f}", stream_health(*view, app.now()).not_shown_per_sec)
                                         : "—");
    }
    paint_text(dl, ImGui::GetCursorScreenPos(), foot, 10, kCaption, Family::Proportional);
    ImGui::Dummy(ImVec2(width, 14));
  });

  // Rates.
  card("stats-rates", [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float half = ImGui::GetContentRegionAvail().x / 2;
    figure(at, own ? "FPS enviado / alvo" : "FPS Real", e.fps);
    figure(ImVec2(at.x + half, at.y), own ? "Resolução enviada" : "Resolução recebida", e.resolution);
    figure(ImVec2(at.x, at.y + 40), "Jitter da rede", e.jitter);
    figure(ImVec2(at.x + half, at.y + 40), "RTT até o servidor", e.server_rtt);
    ImGui::Dummy(ImVec2(half * 2, 80));
    chip("Codec", e.codec_chip, kAccentText);
    chip("Cliente", e.client_chip, kTitle);
    chip("Sinal", e.signal_chip, kTitle);
  });

  // Packets.
  card("stats-packets", [&] {
    section_title("FLUXO DE PACOTES & NACKS");
    metric_row(own ? "Pacotes enviados:" : "Pacotes recebidos:", e.packets, kTitle);
    metric_row("Perda de pacotes:", e.loss, kTitle);
    metric_row("NACKs / PLIs:", e.nacks_plis, kTitle);
    hinted_row("Vídeo (buffer):", e.video_buffer, kTitle,
               "Pacotes dados como perdidos / chegados atrasados pelo buffer de vídeo (desde o início do decodificador "
               "atual) · segundos com a imagem parada esperando keyframe (desde que começou a assistir).");
    hinted_row("Sincronia A/V:", e.av_sync, e.av_sync_design,
               "Diferença entre o áudio e a imagem que estão tocando agora, pelos relatórios do servidor: positivo = "
               "áudio atrasado. Até ±45 ms não se percebe.");
    hinted_row("Áudio:", e.audio, kTitle,
               "Perda de pacotes · jitter · pacotes dados como perdidos / chegados atrasados pelo buffer de áudio · "
               "NACKs enviados.");
    metric_row("Buffer Jitter Delay:", e.jitter, kTitle);
  });

  if (view != nullptr) card("stats-latency", [&] { latency_section(*view, app.now()); });

  if (e.quality == 3 || e.quality == 4) degraded_banner(!own, quality_dot_design(e.quality));
}

// One of the three actions: icon and label centred on a filled, rounded button; a disabled one under a veil.
bool action_button(std::string_view icon, std::string_view label, bool primary, bool enabled,
                   std::string_view hover_text = {}) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect r(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + kActionHeight));
  const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  ImGui::ItemSize(r.GetSize());
  Response resp;
  resp.id = id;
  resp.min = r.Min;
  resp.max = r.Max;
  resp.enabled = enabled;
  if (ImGui::ItemAdd(r, id)) {
    bool held = false;
    if (enabled) {
      resp.clicked = ImGui::ButtonBehavior(r, id, &resp.hovered, &held);
    } else {
      resp.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    resp.focused = ImGui::IsItemFocused();
  }
  auto* dl = ImGui::GetWindowDrawList();
  const Color32 fill = primary ? Palette::current().accent : theme::fixed::kSheetButton.for_dark(dark_theme());
  const Color32 content =
      primary ? Palette::current().on_accent : theme::fixed::kSheetButtonText.for_dark(dark_theme());
  dl->AddRectFilled(r.Min, r.Max, fill.packed(), 6);
  if (enabled && resp.hovered) dl->AddRect(r.Min, r.Max, content.packed(), 6, 0, 1);
  const float tw = width_of(label, 12, Family::InterSemiBold);
  const float block = 16 + 8 + tw;
  const float left = r.GetCenter().x - block / 2;
  const float cy = r.GetCenter().y;
  paint_icon(dl, icon, ImRect(ImVec2(left, cy - 8), ImVec2(left + 16, cy + 8)), content);
  dl->AddText(face(Family::InterSemiBold, 12), 12, ImVec2(left + 24, cy - 7), content.packed(), label.data(),
              label.data() + label.size());
  if (!enabled) dl->AddRectFilled(r.Min, r.Max, Color32{0, 0, 0, 110}.packed(), 6);
  if (resp.focused) dl->AddRect(r.Min, r.Max, Palette::current().primary.packed(), 6, 0, 1);
  if (resp.hovered && !hover_text.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover_text.data(), hover_text.data() + hover_text.size());
    ImGui::EndTooltip();
  }
  describe_control(resp, [&] {
    return ControlDescription{ControlRole::Button, enabled, std::nullopt, std::nullopt, std::string(label)};
  });
  ImGui::Dummy(ImVec2(0, kActionGap));
  return resp.clicked;
}

// The selection of the sheet follows what opened it: a member's stream (`StatsSheet::member`) or the own
// transmission, else the first feed.
void seed_selection(App& app, framework::Context& ctx, const std::vector<StreamKey>& keys) {
  const ImGuiID frame_id = framework::Memory::id_of("stats-sheet-frame");
  const ImGuiID request_id = framework::Memory::id_of("stats-sheet-request");
  const auto* last_frame = ctx.memory.get_temp<std::uint64_t>(frame_id);
  const auto* last_request = ctx.memory.get_temp<std::optional<std::uint64_t>>(request_id);
  const bool opened = last_frame == nullptr || *last_frame + 1 < ctx.frame_nr;
  const bool asked = last_request == nullptr || *last_request != app.stats_sheet.member;
  ctx.memory.insert_temp(frame_id, ctx.frame_nr);
  ctx.memory.insert_temp(request_id, app.stats_sheet.member);
  if (!opened && !asked) return;
  std::optional<StreamKey> seed;
  if (app.stats_sheet.member) {
    seed = StreamKey(*app.stats_sheet.member);
  } else if (std::find(keys.begin(), keys.end(), StreamKey(OwnStream{})) != keys.end()) {
    seed = StreamKey(OwnStream{});
  } else if (!keys.empty()) {
    seed = keys.front();
  }
  if (seed) {
    ctx.memory.insert_temp(selected_id(), *seed);
  } else {
    ctx.memory.remove_temp<StreamKey>(selected_id());
  }
}

void handle(framework::Context& ctx) {
  const ImGuiID id = framework::Memory::id_of("stats-sheet-expanded");
  const auto* stored = ctx.memory.get_temp<bool>(id);
  const bool expanded = stored != nullptr && *stored;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImRect sense(ImVec2(at.x + width / 2 - 24, at.y), ImVec2(at.x + width / 2 + 24, at.y + 12));
  const ImGuiID button = ImGui::GetID("stats-sheet-handle");
  ImGui::ItemSize(ImVec2(width, 12));
  Response r;
  r.id = button;
  r.min = sense.Min;
  r.max = sense.Max;
  if (ImGui::ItemAdd(sense, button)) r.clicked = ImGui::ButtonBehavior(sense, button, &r.hovered, &r.pressed);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(sense.GetCenter().x - 16, sense.GetCenter().y - 2),
                                            ImVec2(sense.GetCenter().x + 16, sense.GetCenter().y + 2),
                                            muted().packed(), 2);
  if (r.clicked) ctx.memory.insert_temp(id, !expanded);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt,
                              std::string(expanded ? "Recolher painel de estatísticas"
                                                   : "Expandir painel de estatísticas")};
  });
}

}  // namespace

std::optional<StreamKey> selected_feed(framework::Context& ctx, const session::SharedSessionState& copy) {
  const auto* stored = ctx.memory.get_temp<StreamKey>(selected_id());
  if (stored == nullptr) return std::nullopt;
  const auto keys = feed_keys(copy);
  if (std::find(keys.begin(), keys.end(), *stored) == keys.end()) return std::nullopt;
  return *stored;
}

Response icon_button(const ImRect& rect, std::string_view icon, std::string_view hover_text, bool enabled) {
  const ImGuiID id = ImGui::GetID(fmt::format("stats-icon-button/{}", icon).c_str());
  Response r;
  r.id = id;
  r.min = rect.Min;
  r.max = rect.Max;
  r.enabled = enabled;
  if (ImGui::ItemAdd(rect, id)) {
    bool held = false;
    if (enabled) {
      r.clicked = ImGui::ButtonBehavior(rect, id, &r.hovered, &held);
    } else {
      r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    r.pressed = held;
    r.focused = ImGui::IsItemFocused();
  }
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(rect.Min, rect.Max,
                    (r.hovered ? Palette::current().border : Palette::current().surface_hover).packed(), 4);
  const float side = icon == "close" ? 14.0f : 20.0f;
  const ImVec2 c = rect.GetCenter();
  paint_icon(dl, icon, ImRect(ImVec2(c.x - side / 2, c.y - side / 2), ImVec2(c.x + side / 2, c.y + side / 2)),
             muted());
  if (r.focused) dl->AddRect(rect.Min, rect.Max, Palette::current().primary.packed(), 4, 0, 1);
  if (r.hovered && !hover_text.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover_text.data(), hover_text.data() + hover_text.size());
    ImGui::EndTooltip();
  }
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, enabled, std::nullopt, std::nullopt, std::string(hover_text)};
  });
  return r;
}

void degraded_banner(bool received, std::uint32_t design) {
  const std::string_view text = received ? "Recepção degradada. Verifique perda e latência."
                                         : "Envio ao SFU degradado. Verifique perda e RTT.";
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Palette::current().surface_hover.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::BeginChild("stats-degraded", ImVec2(ImGui::GetContentRegionAvail().x, 34), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  paint_icon(dl, "warning", ImRect(at, ImVec2(at.x + 18, at.y + 18)), muted());
  const std::string shown = fit_text(Family::Proportional, 11, text, ImGui::GetContentRegionAvail().x - 24);
  paint_text(dl, ImVec2(at.x + 24, at.y + 3), shown, 11, design, Family::Proportional);
  ImGui::Dummy(ImVec2(0, 18));
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void feed_list(const std::vector<FeedEntry>& entries, std::optional<StreamKey>& selected) {
  const float rows = static_cast<float>(entries.size()) * 32;
  ImGui::BeginChild("stats-feeds", ImVec2(300, std::min(std::max(rows, 28.0f), 260.0f)), false);
  for (const auto& e : entries) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImRect row(at, ImVec2(at.x + width, at.y + 28));
    const std::string id_text =
        std::visit([](const auto& k) {
          if constexpr (std::is_same_v<std::decay_t<decltype(k)>, OwnStream>) {
            return std::string("feed-own");
          } else {
            return fmt::format("feed-{}", k);
          }
        }, e.key);
    const ImGuiID id = ImGui::GetID(id_text.c_str());
    ImGui::ItemSize(ImVec2(width, 28));
    Response r;
    r.id = id;
    r.min = row.Min;
    r.max = row.Max;
    if (ImGui::ItemAdd(row, id)) {
      r.clicked = ImGui::ButtonBehavior(row, id, &r.hovered, &r.pressed);
      r.focused = ImGui::IsItemFocused();
    }
    const bool is_selected = selected && *selected == e.key;
    auto* dl = ImGui::GetWindowDrawList();
    if (is_selected || r.hovered || r.focused)
      dl->AddRectFilled(row.Min, row.Max, Palette::current().border.packed(), 2);
    const float cy = row.GetCenter().y;
    dl->AddCircleFilled(ImVec2(row.Min.x + 9, cy), 3, palette_color(quality_dot_design(e.quality)).packed());
    const Family family = is_selected ? Family::InterSemiBold : Family::Proportional;
    paint_text(dl, ImVec2(row.Min.x + 18, cy - 6), fit_text(family, 12, e.title, width - 132), 12, kTitle, family);
    paint_text(dl, ImVec2(row.Max.x - 102, cy - 4.5f), e.caption, 9, kAccentText, Family::Monospace);
    const std::string rate =
        e.bitrate_bps ? fmt::format("{:.1f} Mb/s", static_cast<double>(*e.bitrate_bps) / 1e6) : "Sem dados";
    paint_colour(dl, ImVec2(row.Max.x - 6 - width_of(rate, 10, Family::Proportional), cy - 5), rate, 10, muted(),
                 Family::Proportional);
    if (r.hovered && !e.hover.empty()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(e.hover.c_str());
      ImGui::EndTooltip();
    }
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Selectable, true, is_selected, std::nullopt, e.title};
    });
    if (r.clicked) {
      selected = e.key;
      ImGui::CloseCurrentPopup();
    }
    ImGui::Dummy(ImVec2(0, 4));
  }
  ImGui::EndChild();
}

std::filesystem::path diagnostics_save_dir() {
  if (const char* download = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); download != nullptr) {
    std::error_code ec;
    if (std::filesystem::is_directory(download, ec)) return download;
  }
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

void save_diagnostics(App& app) {
  auto written =
      telemetry_log::export_last_hour_from(telemetry_log::telemetry_dir(), diagnostics_save_dir(), app.wall_now());
  if (written) {
    app.push_toast(fmt::format("Diagnóstico salvo em {}", written->string()), ToastKind::Success);
  } else {
    app.push_toast(fmt::format("Não foi possível salvar o diagnóstico: {}", written.error().message()),
                   ToastKind::Error);
  }
}

void stats_sheet_ui(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  const auto keys = feed_keys(copy);
  seed_selection(app, ctx, keys);
  const FeedContext fc{app.now(), app.window_on_hdr_display};
  std::vector<FeedEntry> entries;
  entries.reserve(keys.size());
  for (const auto& k : keys)
    entries.push_back(feed_inspection_rows(copy, k, fc));
  const std::optional<StreamKey> selected = selected_feed(ctx, copy);
  const FeedEntry* entry = nullptr;
  for (const auto& e : entries) {
    if (selected && e.key == *selected) entry = &e;
  }

  // 1. The handle of a narrow window.
  if (ImGui::GetIO().DisplaySize.x < 1024) handle(ctx);

  // 2. Header.
  auto* dl = ImGui::GetWindowDrawList();
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(width, 28));
    paint_icon(dl, "diagnostic", ImRect(ImVec2(at.x, at.y + 4), ImVec2(at.x + 20, at.y + 24)), theme::fixed::kNoTint);
    paint_text(dl, ImVec2(at.x + 28, at.y + 5), "Diagnóstico & Stats", 16, kTitle, Family::InterSemiBold);
    if (icon_button(ImRect(ImVec2(at.x + width - 62, at.y), ImVec2(at.x + width - 34, at.y + 28)), "copy",
                    "Copiar diagnóstico JSON", entry != nullptr)
            .clicked)
      diagnostic_json_build(app, ctx, copy, *selected);
    if (icon_button(ImRect(ImVec2(at.x + width - 28, at.y), ImVec2(at.x + width, at.y + 28)), "close",
                    "Fechar estatísticas", true)
            .clicked)
      app.stats_sheet.open = false;
    ImGui::Dummy(ImVec2(0, 6));
  }

  // 3. Feed card.
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImRect r(at, ImVec2(at.x + width, at.y + 70));
    ImGui::ItemSize(r.GetSize());
    dl->AddRectFilled(r.Min, r.Max, Palette::current().surface_raised.packed(), 4);
    const float x = at.x + 10;
    paint_icon(dl, "target", ImRect(ImVec2(x, at.y + 9), ImVec2(x + 14, at.y + 23)), muted());
    paint_text(dl, ImVec2(x + 20, at.y + 10), "INSPECIONANDO FEED", 11, kCaption, Family::InterSemiBold);
    const bool live = entry != nullptr && entry->live;
    const std::string_view state = live ? "● Tempo Real" : "Sem medição";
    const Color32 state_colour = live ? Palette::current().success_text : muted();
    paint_colour(dl, ImVec2(r.Max.x - 10 - width_of(state, 10, Family::Proportional), at.y + 11), state, 10,
                 state_colour, Family::Proportional);
    const std::string title = entry != nullptr ? entry->title : "Nenhuma transmissão";
    const std::string subtitle = entry != nullptr && !entry->subtitle.empty() ? entry->subtitle : "—";
    paint_text(dl, ImVec2(x, at.y + 30), fit_text(Family::InterSemiBold, 12, title, width - 100), 12, kTitle,
               Family::InterSemiBold);
    paint_text(dl, ImVec2(x, at.y + 48), fit_text(Family::Proportional, 11, subtitle, width - 100), 11, kCaption,
               Family::Proportional);
    // "Trocar" opens the feed chooser.
    const std::string_view swap = "Trocar";
    const float sw = width_of(swap, 11, Family::InterSemiBold) + 20;
    const ImRect sr(ImVec2(r.Max.x - 10 - sw, at.y + 34), ImVec2(r.Max.x - 10, at.y + 56));
    const ImGuiID swap_id = ImGui::GetID("stats-swap");
    Response resp;
    resp.id = swap_id;
    resp.min = sr.Min;
    resp.max = sr.Max;
    resp.enabled = !entries.empty();
    if (ImGui::ItemAdd(sr, swap_id) && resp.enabled)
      resp.clicked = ImGui::ButtonBehavior(sr, swap_id, &resp.hovered, &resp.pressed);
    if (resp.hovered) dl->AddRectFilled(sr.Min, sr.Max, Palette::current().border.packed(), 4);
    dl->AddText(face(Family::InterSemiBold, 11), 11, ImVec2(sr.Min.x + 4, sr.Min.y + 5),
                palette_color(kAccentText).packed(), swap.data(), swap.data() + swap.size());
    paint_icon(dl, "chevron", ImRect(ImVec2(sr.Max.x - 14, sr.Min.y + 5), ImVec2(sr.Max.x - 2, sr.Min.y + 17)),
               palette_color(kAccentText));
    describe_control(resp, [&] {
      return ControlDescription{ControlRole::Button, resp.enabled, std::nullopt, std::nullopt,
                                "Trocar transmissão inspecionada"};
    });
    const ImGuiID popup = framework::Memory::id_of("stats-target");
    if (resp.clicked) {
      ImGui::SetNextWindowPos(ImVec2(sr.Max.x, sr.Max.y + 4), ImGuiCond_Always, ImVec2(1, 0));
      ImGui::OpenPopupEx(popup);
    }
    ImGui::PushStyleColor(ImGuiCol_PopupBg, theme::fixed::kSheetPopup.for_dark(dark_theme()).vec4());
    if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings)) {
      std::optional<StreamKey> choice = selected;
      feed_list(entries, choice);
      if (choice && choice != selected) ctx.memory.insert_temp(selected_id(), *choice);
      ImGui::EndPopup();
    }
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));
  }

  // 4. Body.
  // What the actions below take, item spacing included, so that they stay inside the window.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float actions = 4 + spacing + 3 * (kActionHeight + kActionGap + 2 * spacing) + spacing;
  const float body_height = std::max(ImGui::GetContentRegionAvail().y - actions, 40.0f);
  ImGui::BeginChild("stats-body", ImVec2(ImGui::GetContentRegionAvail().x, body_height), false);
  if (entry == nullptr) {
    ImGui::Dummy(ImVec2(0, 8));
    paint_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), "Nenhuma transmissão ativa.", 12, kCaption,
               Family::Proportional);
    ImGui::Dummy(ImVec2(0, 16));
  } else if (!entry->live) {
    ImGui::Dummy(ImVec2(0, 8));
    const std::string_view text =
        "Sem amostras de mídia. O diagnóstico continua disponível. Selecionar um feed não inicia uma recepção.";
    ImGui::PushStyleColor(ImGuiCol_Text, palette_color(kCaption).vec4());
    ImGui::PushTextWrapPos(0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    Response r;
    r.id = ImGui::GetID("stats-no-samples");
    r.min = at;
    r.max = ImGui::GetItemRectMax();
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
    });
  } else {
    body_cards(app, copy, *entry);
  }
  ImGui::EndChild();

  // 5. Actions.
  ImGui::Dummy(ImVec2(0, 4));
  if (action_button("download", "Copiar Diagnóstico WebRTC", false, entry != nullptr))
    diagnostic_json_build(app, ctx, copy, *selected);
  if (action_button("download", "Salvar diagnóstico (1 h)", true, true)) save_diagnostics(app);
  const bool restart = entry != nullptr && std::holds_alternative<OwnStream>(entry->key) &&
                       copy.phase == session::SessionPhase::Live;
  if (action_button("restart", "Reiniciar Pipeline Local", false, restart,
                    "Disponível para reiniciar sua própria captura durante a transmissão"))
    app.send_session_command(session::command::RestartCapture{});
}

}  // namespace zorvane::ui::stats
