#include "app/ui/stats/overlay.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/ui/describe.hpp"
#include "app/ui/stats/feeds.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::stats {

namespace {

constexpr const char* kDash = "—";
constexpr float kTextSize = 12;

std::string num(bool known, float v) {
  if (!known || !std::isfinite(v)) return kDash;
  return fmt::format("{:.0f}", v);
}

std::string ms(bool known, float v) {
  if (!known || !std::isfinite(v)) return kDash;
  return fmt::format("{:.0f} ms", v);
}

std::string ms(std::optional<float> v) {
  return v ? ms(true, *v) : kDash;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = code_points(text); n < width; ++n)
    out += ' ';
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::string out;
  for (std::size_t n = code_points(text); n < width; ++n)
    out += ' ';
  out += text;
  return out;
}

}  // namespace

std::string overlay_text(const StreamHealth& h, settings::Overlay mode) {
  if (mode == settings::Overlay::Off) return {};
  const std::string input_p50 = h.input_latency ? ms(true, h.input_latency->p50) : kDash;
  if (mode == settings::Overlay::Compact) {
    return fmt::format("Vídeo {} · Entrada {} · {} fps · Perda {}", ms(h.video_known, h.video_p50), input_p50,
                       num(true, h.shown_fps), percent_comma(h.loss_pct));
  }
  const std::string only_control = "— só para quem controla ou joga";
  std::string video = only_control;
  std::string input = only_control;
  if (h.control_present) {
    video = fmt::format("{} ms  p95 {} ≈ host {} · rede {} · você {}", pad_left(num(h.video_known, h.video_p50), 2),
                        pad_right(num(h.video_known, h.video_p95), 4), num(h.host_known, h.host_ms),
                        num(h.network_known, h.network_ms), num(h.local_known, h.local_ms));
    const bool in = h.input_latency.has_value();
    input = fmt::format("{} ms  p95 {} seu comando → host", pad_left(num(in, in ? h.input_latency->p50 : 0), 2),
                        pad_right(num(in, in ? h.input_latency->p95 : 0), 4));
  }
  const std::string frames =
      fmt::format("host {} · chegam {} · na tela {} · alvo {}", num(h.sent_fps_known, h.sent_fps),
                  num(true, h.arriving_fps), num(true, h.shown_fps), num(h.host_fresh, h.target_fps));
  const std::string drops = fmt::format("host {}/s · envio {} · recepção {} · aqui {}/s",
                                        num(h.host_skips_known, h.skipped_per_sec),
                                        h.uplink_loss_known ? percent_comma(h.uplink_loss_pct) : kDash,
                                        percent_comma(h.loss_pct), num(true, h.not_shown_per_sec));
  const std::string net = fmt::format("até o host {} · até o servidor {} · {}", ms(h.control_rtt_ms),
                                      ms(h.media_rtt_ms), h.route ? std::string(*h.route) : std::string(kDash));
  const std::pair<std::string_view, std::string> rows[] = {
      {"Vídeo", video},   {"Entrada", input}, {"Quadros/s", frames},
      {"Descartes", drops}, {"Rede", net},    {"Gargalo", std::string(bottleneck_text(h.bottleneck))},
  };
  std::string out;
  for (const auto& [label, value] : rows) {
    if (!out.empty()) out += '\n';
    out += pad_right(label, 11);
    out += value;
  }
  return out;
}

std::uint32_t overlay_dot_design(const StreamHealth& h) {
  if (!(h.shown_fps > 0)) return 0x94A3B8;
  return h.bottleneck ? 0xF59E0B : 0x22C55E;
}

ImRect overlay_panel_rect(const ImRect& video, ImVec2 size, settings::Corner corner, bool fullscreen) {
  const float margin = fullscreen ? 16 : 12;
  const bool right = corner == settings::Corner::TopRight || corner == settings::Corner::BottomRight;
  const bool top = corner == settings::Corner::TopRight || corner == settings::Corner::TopLeft;
  const float x = right ? video.Max.x - margin - size.x : video.Min.x + margin;
  const float y = top ? video.Min.y + (fullscreen ? 64 : 48) : video.Max.y - (fullscreen ? 84 : 56) - size.y;
  return {ImVec2(x, y), ImVec2(x + size.x, y + size.y)};
}

void paint_overlay(ImDrawList* painter, const ImRect& video, const session::MemberView& view, settings::Overlay mode,
                   settings::Corner corner, bool fullscreen, runtime::MonoTime now) {
  if (mode == settings::Overlay::Off) return;
  const StreamHealth h = stream_health(view, now);
  const std::string text = overlay_text(h, mode);
  ImFont* f = theme::font(theme::Family::Monospace, kTextSize);
  if (f == nullptr) f = ImGui::GetFont();
  const ImVec2 text_size = f->CalcTextSizeA(kTextSize, FLT_MAX, 0, text.data(), text.data() + text.size());
  const float dot = mode == settings::Overlay::Compact ? 14 : 0;
  const ImRect panel = overlay_panel_rect(video, ImVec2(text_size.x + 16 + dot, text_size.y + 16), corner, fullscreen);
  ImRect clip = video;
  clip.ClipWith(ImRect(painter->GetClipRectMin(), painter->GetClipRectMax()));
  if (clip.GetWidth() <= 0 || clip.GetHeight() <= 0) return;
  painter->PushClipRect(clip.Min, clip.Max, true);
  painter->AddRectFilled(panel.Min, panel.Max, theme::with_alpha(theme::overlay::kStatsPanel, 0xAA).packed(), 8);
  if (dot > 0) {
    painter->AddCircleFilled(ImVec2(panel.Min.x + 12, panel.GetCenter().y), 4,
                             theme::Palette::current().resolve(overlay_dot_design(h)).packed());
  }
  const ImVec2 at(panel.Min.x + dot + 8, panel.Min.y + 8);
  painter->AddText(f, kTextSize, at, theme::overlay::kText.packed(), text.data(), text.data() + text.size());
  painter->PopClipRect();
}

}  // namespace zorvane::ui::stats
