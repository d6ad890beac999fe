// The watched-stream view's geometry and status texts, and the watch area's layouts, from hand-built values.
#include "app/ui/preview/view.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/screens.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using preview::ZoomState;

bool near(ImVec2 a, ImVec2 b, float eps = 0.01f) {
  return std::abs(a.x - b.x) < eps && std::abs(a.y - b.y) < eps;
}

TEST(WatchLayout, GridAndFocus) {
  struct Case {
    float width;
    std::size_t n;
    std::size_t columns;
  };
  // Five on 1000 points: 3 columns, 2 rows; four on 699: one column; one alone fills the area.
  for (const Case& c : {Case{1000, 5, 3}, Case{699, 4, 1}, Case{1000, 1, 1}, Case{1000, 4, 2}, Case{700, 2, 2}}) {
    const ImRect area(ImVec2(0, 0), ImVec2(c.width, 2000));
    const auto tiles = room::watch_layout(area, c.n, std::nullopt);
    ASSERT_EQ(tiles.size(), c.n);
    const std::size_t rows = (c.n + c.columns - 1) / c.columns;
    const float cell_w = (c.width - static_cast<float>(c.columns - 1) * 16) / static_cast<float>(c.columns);
    const float cell_h = (2000 - static_cast<float>(rows - 1) * 16) / static_cast<float>(rows);
    for (std::size_t i = 0; i < c.n; ++i) {
      const ImRect cell(
          ImVec2(static_cast<float>(i % c.columns) * (cell_w + 16), static_cast<float>(i / c.columns) * (cell_h + 16)),
          ImVec2(static_cast<float>(i % c.columns) * (cell_w + 16) + cell_w,
                 static_cast<float>(i / c.columns) * (cell_h + 16) + cell_h));
      EXPECT_TRUE(near(tiles[i].GetCenter(), cell.GetCenter())) << c.width << " n=" << c.n << " i=" << i;
      EXPECT_NEAR(tiles[i].GetWidth() / tiles[i].GetHeight(), 16.0f / 9.0f, 0.001f);
    }
  }
  // One watched stream that is focused: no strip, the whole area.
  const ImRect area(ImVec2(10, 20), ImVec2(1610, 920));
  auto one = room::watch_layout(area, 1, 0);
  EXPECT_TRUE(near(one[0].Min, area.Min) && near(one[0].Max, area.Max));
  // Three with the second focused: the main rectangle leaves 132 points for the strip.
  auto three = room::watch_layout(area, 3, 1);
  EXPECT_TRUE(near(three[1].GetCenter(), ImRect(area.Min, ImVec2(1610, 920 - 132)).GetCenter()));
  EXPECT_NEAR(three[1].GetHeight(), 920 - 132 - 20, 0.01f);
  EXPECT_NEAR(three[0].GetHeight(), 120, 0.01f);
  EXPECT_NEAR(three[0].GetWidth(), 120.0f * 16 / 9, 0.01f);
  EXPECT_EQ(three[0].Max.y, area.Max.y);
}

TEST(WatchedView, FitZoomAndClamp) {
  const ImRect tile(ImVec2(0, 0), ImVec2(1600, 900));
  // Zoom 1: centred whatever was stored, letterboxed.
  ZoomState z{0.1f, 0.9f, 1.0f};
  auto g = preview::view_geometry(tile, 1280, 960, z);
  EXPECT_EQ(z, (ZoomState{0.5f, 0.5f, 1.0f}));
  EXPECT_TRUE(near(g.picture.Min, ImVec2(200, 0)));
  EXPECT_TRUE(near(g.picture.Max, ImVec2(1400, 900)));
  EXPECT_TRUE(near(g.texture.Min, ImVec2(0, 0)) && near(g.texture.Max, ImVec2(1, 1)));
  // Zoom clamps at 1 and 8; at 8 a further zoom-in leaves the picture where it was.
  ZoomState out{0.5f, 0.5f, 1.0f};
  g = preview::view_geometry(tile, 1280, 720, out);
  preview::apply_zoom(out, tile, g.fitted, 0.5f, ImVec2(800, 450));
  EXPECT_EQ(out.zoom, 1.0f);
  ZoomState in{0.3f, 0.3f, 8.0f};
  g = preview::view_geometry(tile, 1280, 720, in);
  const ZoomState before = in;
  preview::apply_zoom(in, tile, g.fitted, 2.0f, ImVec2(100, 100));
  EXPECT_EQ(in, before);
  // Zooming over the top-left quadrant's centre keeps that picture point under the pointer.
  ZoomState corner{};
  g = preview::view_geometry(tile, 1280, 720, corner);
  const ImVec2 pointer(400, 225);
  preview::apply_zoom(corner, tile, g.fitted, 2.0f, pointer);
  g = preview::view_geometry(tile, 1280, 720, corner);
  const ImVec2 under((pointer.x - g.picture.Min.x) / g.shown.x, (pointer.y - g.picture.Min.y) / g.shown.y);
  EXPECT_TRUE(near(under, ImVec2(0.25f, 0.25f), 0.001f)) << under.x << "," << under.y;
  EXPECT_EQ(corner.zoom, 2.0f);
  // At zoom 2 a drag of the tile width moves by half the picture, never past the edge.
  ZoomState drag{0.5f, 0.5f, 2.0f};
  g = preview::view_geometry(tile, 1280, 720, drag);
  preview::apply_pan(drag, tile, g.shown, ImVec2(-400, 0));
  EXPECT_NEAR(drag.u, 0.625f, 0.0001f);
  preview::apply_pan(drag, tile, g.shown, ImVec2(-1600, 0));
  EXPECT_NEAR(drag.u, 0.75f, 0.0001f) << "clamped at the right edge";
  // Unknown sizes fit as one pixel; a NaN centre counts as the middle.
  ZoomState nan{std::nanf(""), 0.5f, std::nanf("")};
  g = preview::view_geometry(tile, 0, 0, nan);
  EXPECT_EQ(nan, (ZoomState{0.5f, 0.5f, 1.0f}));
  EXPECT_TRUE(near(g.picture.GetSize(), ImVec2(900, 900)));
}

TEST(WatchedView, StatusMessages) {
  using namespace session::playback;
  EXPECT_EQ(preview::status_message(Connecting{}), "Conectando à transmissão…");
  EXPECT_EQ(preview::status_message(Playing{}), std::nullopt);
  EXPECT_EQ(preview::status_message(WaitingMedia{}), "Nenhum vídeo recebido até agora.");
  EXPECT_EQ(preview::status_message(Recovering{}), "A reprodução parou. Tentando recuperar…");
  EXPECT_EQ(preview::status_message(UnsupportedCodec{"AV1"}),
            "Este dispositivo não suporta o codec/perfil desta transmissão: AV1.");
  EXPECT_EQ(preview::status_message(Error{"falhou"}), "falhou");
  EXPECT_EQ(preview::status_message(Waiting{"Bia"}), "Bia saiu da sala. Aguardando voltar…");
}

// In the room: a click takes the input only on a controlled tile; a zero-size tile keeps its zoom.
TEST(WatchedView, ACaptureStartsOnlyOnAControlledTile) {
  test::AppHarness h(renderer::Extent{1280, 720});
  h.write_state([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
    protocol::Member m;
    m.session = 9;
    m.name = "Bruno";
    s.members = {m};
    s.streams = {9};
    session::MemberView v;
    v.member = 9;
    v.state = session::playback::Playing{};
    v.width = 1280;
    v.height = 720;
    s.member_views = {v};
  });
  h.frame();
  // The one tile: the 16:9 fit right of the sidebar, above the bar.
  const ImRect tile = room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(1280 - 16, 720 - 112 - 16)));
  h.window().click(tile.GetCenter());
  h.frame();
  EXPECT_FALSE(h.app().input_capture.has_value());
  h.write_state([](session::SharedSessionState& s) { s.member_views[0].control.emplace(); });
  // Past the double-click time, so the second click is a click of its own.
  h.window().frame(1.0f);
  h.frame();
  EXPECT_FALSE(h.app().fullscreen);
  h.window().click(tile.GetCenter());
  h.frame();
  ASSERT_TRUE(h.app().input_capture.has_value());
  EXPECT_EQ(h.app().input_capture->target, 9u);
  EXPECT_NEAR(h.app().input_capture->video.min_x, tile.Min.x, 0.01f);
  EXPECT_NEAR(h.app().input_capture->video.max_y, tile.Max.y, 0.01f);

  h.app().preview_zoom[9] = ZoomState{0.3f, 0.4f, 3.0f};
  ImGui::NewFrame();
  EXPECT_EQ(preview_window_ui(h.app(), h.ctx(), ImRect(ImVec2(10, 10), ImVec2(10, 200)),
                              h.app().last_copy->member_views[0], "Bruno", false),
            std::nullopt);
  ImGui::EndFrame();
  EXPECT_EQ(h.app().preview_zoom[9], (ZoomState{0.3f, 0.4f, 3.0f}));
}

TEST(WatchedView, ADoubleClickTogglesFullScreenAndTheStatusCardShows) {
  test::AppHarness h(renderer::Extent{1280, 720});
  h.write_state([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
    session::MemberView v;
    v.member = 42;
    v.state = session::playback::Waiting{"Bia"};
    s.member_views = {v};
  });
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::Label, "Bia saiu da sala. Aguardando voltar…"), nullptr);
  const ImRect tile = room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(1280 - 16, 720 - 112 - 16)));
  h.window().click(tile.GetCenter());
  h.frame();
  EXPECT_FALSE(h.app().fullscreen) << "one click is not a double-click";
  h.window().click(tile.GetCenter());
  h.frame();
  EXPECT_TRUE(h.app().fullscreen);
  EXPECT_EQ(h.app().focused_member, std::optional<std::uint64_t>(42));
}

// The stats overlay shows over a full-screen tile, never over a grid tile that is not captured.
TEST(WatchedView, TheStatsOverlayShowsInFullScreenOnly) {
  test::AppHarness h(renderer::Extent{1280, 720});
  h.write_state([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
    session::MemberView v;
    v.member = 42;
    v.received_fps = 30;
    v.shown_fps = 30;
    v.state = session::playback::Waiting{"Bia"};
    s.member_views = {v};
  });
  h.frame();
  auto vertices = [&](settings::Overlay mode) {
    h.app().settings.stats_overlay = mode;
    h.frame();
    return h.window().draw_data()->TotalVtxCount;
  };
  const int grid_off = vertices(settings::Overlay::Off);
  EXPECT_EQ(vertices(settings::Overlay::Detailed), grid_off);
  h.app().fullscreen = true;
  h.app().focused_member = 42;
  h.frame();
  const int full_off = vertices(settings::Overlay::Off);
  EXPECT_EQ(vertices(settings::Overlay::Off), full_off) << "the frame is steady";
  EXPECT_GT(vertices(settings::Overlay::Compact), full_off);
  EXPECT_GT(vertices(settings::Overlay::Detailed), full_off);
}

}  // namespace
}  // namespace zorvane::ui
