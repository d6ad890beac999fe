// The stats overlay's texts, dot and placement, and its painting clipped to the video.
#include "app/ui/stats/overlay.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/ui/test_support.hpp"

namespace zorvane::ui::stats {
namespace {

using namespace std::chrono_literals;
const runtime::MonoTime kOverlayNow = runtime::MonoTime{} + 1h;

StreamHealth plain() {
  session::MemberView v;
  v.received_fps = 30;
  v.shown_fps = 30;
  return stream_health(v, kOverlayNow);
}

TEST(StatsOverlay, CompactLine) {
  auto h = plain();
  EXPECT_EQ(overlay_text(h, settings::Overlay::Compact), "Vídeo — · Entrada — · 30 fps · Perda 0,0%");
  h.video_known = true;
  h.video_p50 = 41.6F;
  h.input_latency = latency_trace::StageLatency{12.4F, 20, 3};
  h.loss_pct = 1.5F;
  EXPECT_EQ(overlay_text(h, settings::Overlay::Compact), "Vídeo 42 ms · Entrada 12 ms · 30 fps · Perda 1,5%");
  h.loss_pct = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(overlay_text(h, settings::Overlay::Compact).find("nan"), std::string::npos);
  EXPECT_EQ(overlay_text(h, settings::Overlay::Off), "");
}

TEST(StatsOverlay, DetailedTableWithoutAndWithControl) {
  auto h = plain();
  EXPECT_EQ(overlay_text(h, settings::Overlay::Detailed),
            "Vídeo      — só para quem controla ou joga\n"
            "Entrada    — só para quem controla ou joga\n"
            "Quadros/s  host — · chegam 30 · na tela 30 · alvo —\n"
            "Descartes  host —/s · envio — · recepção 0,0% · aqui 0/s\n"
            "Rede       até o host — · até o servidor — · —\n"
            "Gargalo    nenhum gargalo visível");
  h.control_present = true;
  h.video_known = true;
  h.video_p50 = 5;
  h.video_p95 = 9;
  h.control_rtt_ms = 40;
  h.route = "sfu";
  const auto text = overlay_text(h, settings::Overlay::Detailed);
  EXPECT_NE(text.find("Vídeo       5 ms  p95 9    ≈ host — · rede — · você —\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Entrada     — ms  p95 —    seu comando → host\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Rede       até o host 40 ms · até o servidor — · sfu\n"), std::string::npos) << text;
}

TEST(StatsOverlay, DotAndCorners) {
  auto h = plain();
  EXPECT_EQ(overlay_dot_design(h), 0x22C55Eu);
  h.bottleneck = Bottleneck::Distance;
  EXPECT_EQ(overlay_dot_design(h), 0xF59E0Bu);
  h.shown_fps = 0;
  EXPECT_EQ(overlay_dot_design(h), 0x94A3B8u) << "grey whatever the bottleneck";

  const ImRect video(ImVec2(100, 100), ImVec2(900, 600));
  const ImVec2 size(200, 40);
  auto r = overlay_panel_rect(video, size, settings::Corner::BottomLeft, true);
  EXPECT_FLOAT_EQ(r.Min.x, 116);
  EXPECT_FLOAT_EQ(r.Max.y, 600 - 84);
  r = overlay_panel_rect(video, size, settings::Corner::TopRight, false);
  EXPECT_FLOAT_EQ(r.Max.x, 900 - 12);
  EXPECT_FLOAT_EQ(r.Min.y, 148);
}

TEST(StatsOverlay, PaintedClippedToTheVisibleVideoAndNothingWhenOff) {
  test::Bench bench;
  session::MemberView v;
  v.received_fps = 30;
  v.shown_fps = 30;
  std::vector<ImVec4> clips;
  int off_vertices = -1;
  bench.app->body = [&](framework::Context&) {
    auto* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    paint_overlay(dl, ImRect(ImVec2(0, 0), ImVec2(400, 300)), v, settings::Overlay::Off, settings::Corner::TopRight,
                  false, kOverlayNow);
    off_vertices = dl->VtxBuffer.Size - before;
    // Half of the video is left of the window.
    paint_overlay(dl, ImRect(ImVec2(-400, 100), ImVec2(400, 500)), v, settings::Overlay::Compact,
                  settings::Corner::TopLeft, false, kOverlayNow);
    for (const auto& cmd : dl->CmdBuffer)
      clips.push_back(cmd.ClipRect);
  };
  bench.window.frame();
  EXPECT_EQ(off_vertices, 0);
  bool clipped = false;
  for (const auto& c : clips)
    clipped = clipped || (c.x >= 0 && c.x < 10 && c.y == 100 && c.z == 400 && c.w == 500);
  EXPECT_TRUE(clipped) << "the painter is clipped to the visible part of the video";
}

}  // namespace
}  // namespace zorvane::ui::stats
