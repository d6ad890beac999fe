// The watched-stream view's geometry and status texts, and the watch area's layouts, from hand-built values.
#include "app/ui/preview/view.hpp"

#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/ui/gpu_adapter.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/stream_video.hpp"
#include "app/ui/test_support.hpp"
#include "renderer/instance.hpp"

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

bool has_colour(const ImDrawData* data, ImU32 colour) {
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const auto& vtx : data->CmdLists[l]->VtxBuffer)
      if (vtx.col == colour) return true;
  }
  return false;
}

// One watched member right of the sidebar, 1280 × 720, with or without a control link.
void watched_member(session::SharedSessionState& s, bool control) {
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
  if (control) v.control.emplace();
  s.member_views = {v};
}

ImRect sidebar_tile() {
  return room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(1280 - 16, 720 - 112 - 16)));
}

void wheel(test::AppHarness& h, int lines) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = lines;
  h.window().push(e);
  h.frame();
}

void ctrl(test::AppHarness& h, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
  e.key.keysym.mod = down ? KMOD_LCTRL : KMOD_NONE;
  h.window().push(e);
  h.frame();
}

// Outside full screen only Ctrl with the wheel zooms, keeping the picture point under the pointer; in full
// screen the plain wheel zooms too.
TEST(WatchedView, TheWheelZoomsWithCtrlOrInFullScreen) {
  test::AppHarness h(renderer::Extent{1280, 720});
  h.write_state([](session::SharedSessionState& s) { watched_member(s, false); });
  h.frame();
  const ImRect tile = sidebar_tile();
  // The centre of the picture's top-left quadrant.
  const ImVec2 pointer(tile.Min.x + tile.GetWidth() / 4, tile.Min.y + tile.GetHeight() / 4);
  h.window().move_to(pointer);
  h.frame();
  wheel(h, 1);
  EXPECT_EQ(h.app().preview_zoom[9], (ZoomState{0.5f, 0.5f, 1.0f})) << "the plain wheel outside full screen";
  ctrl(h, true);
  wheel(h, 1);
  ctrl(h, false);
  const ZoomState z = h.app().preview_zoom[9];
  EXPECT_NEAR(z.zoom, std::exp(50.0f / 200), 1e-4);
  const float under_u = z.u + (pointer.x - tile.GetCenter().x) / (tile.GetWidth() * z.zoom);
  const float under_v = z.v + (pointer.y - tile.GetCenter().y) / (tile.GetHeight() * z.zoom);
  EXPECT_NEAR(under_u, 0.25f, 1e-3) << "the quadrant stays under the pointer";
  EXPECT_NEAR(under_v, 0.25f, 1e-3);

  h.app().preview_zoom.clear();
  h.app().focused_member = 9;
  h.app().fullscreen = true;
  h.window().move_to(ImVec2(640, 360));
  h.frame();
  wheel(h, -2);
  EXPECT_EQ(h.app().preview_zoom[9].zoom, 1.0f) << "never below 1";
  wheel(h, 1);
  EXPECT_NEAR(h.app().preview_zoom[9].zoom, std::exp(50.0f / 200), 1e-4) << "the plain wheel in full screen";
}

// A captured tile has the 2-point border in amber, blue while paused; the hints pill goes 5 s after the start
// (with its fade) and comes back while paused.
TEST(WatchedView, CaptureBorderAndHintsByState) {
  test::AppHarness h(renderer::Extent{1280, 720});
  h.write_state([](session::SharedSessionState& s) { watched_member(s, true); });
  h.frame();
  const ImRect tile = sidebar_tile();
  const ImU32 amber = IM_COL32(0xF5, 0x9E, 0x0B, 0xFF);
  const ImU32 blue = IM_COL32(0x60, 0xA5, 0xFA, 0xFF);
  EXPECT_FALSE(has_colour(h.window().draw_data(), amber));
  h.window().click(tile.GetCenter());
  h.frame();
  ASSERT_TRUE(h.app().input_capture.has_value());
  auto hints = [&]() -> std::string {
    for (const auto& n : h.access().nodes)
      if (n.description.label && n.description.label->find("Ctrl+Alt+Shift+F11 solta") != std::string::npos &&
          n.description.label->find("Clique no vídeo") == std::string::npos)
        return *n.description.label;
    return {};
  };
  EXPECT_TRUE(hints().starts_with("AUTO · ABSOLUTO Mouse no botão do topo abre o menu")) << hints();
  EXPECT_TRUE(has_colour(h.window().draw_data(), amber));
  EXPECT_FALSE(has_colour(h.window().draw_data(), blue));
  for (int i = 0; i < 48; ++i)
    h.window().frame(0.1f);
  EXPECT_FALSE(hints().empty()) << "still fading at 4.8 s";
  for (int i = 0; i < 6; ++i)
    h.window().frame(0.1f);
  EXPECT_TRUE(hints().empty()) << "gone after 5 s and the 0.25 s fade";
  h.app().input_capture_pause(h.ctx());
  for (int i = 0; i < 4; ++i)
    h.window().frame(0.1f);
  EXPECT_TRUE(hints().starts_with("PAUSADA Captura pausada")) << hints();
  EXPECT_TRUE(has_colour(h.window().draw_data(), blue));
  EXPECT_FALSE(has_colour(h.window().draw_data(), amber));
}

// Opaque black vertices of the frame's draw lists within `radius` of `p`.
int black_vertices_near(const ImDrawData* data, ImVec2 p, float radius) {
  int n = 0;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const auto& vtx : data->CmdLists[l]->VtxBuffer)
      n += vtx.col == IM_COL32_BLACK && std::abs(vtx.pos.x - p.x) <= radius && std::abs(vtx.pos.y - p.y) <= radius;
  }
  return n;
}

// The host's pointer in the right and bottom halves of its screen is drawn (as the arrow, without a picture) in
// those halves of the tile.
TEST(WatchedView, AHostPointerInTheLowerRightLandsThere) {
  test::AppHarness h(renderer::Extent{1280, 720});
  h.app().settings.host_cursor = settings::HostCursor::Always;
  h.write_state([](session::SharedSessionState& s) {
    watched_member(s, true);
    session::CursorView c;
    c.x = 49151;
    c.y = 60000;
    c.flags = 1 | 2;
    s.member_views[0].cursor = c;
  });
  h.frame();
  const ImRect tile = sidebar_tile();
  const ImVec2 expected(tile.Min.x + 49151.0f / 65535 * tile.GetWidth(),
                        tile.Min.y + 60000.0f / 65535 * tile.GetHeight());
  EXPECT_GT(black_vertices_near(h.window().draw_data(), expected, 5), 0) << expected.x << "," << expected.y;
  // The same bits read as signed would be left of and above the tile.
  const ImVec2 signed_reading(tile.Min.x + (49151.0f - 65536) / 65535 * tile.GetWidth(),
                              tile.Min.y + (60000.0f - 65536) / 65535 * tile.GetHeight());
  EXPECT_EQ(black_vertices_near(h.window().draw_data(), signed_reading, 5), 0);
}

std::optional<renderer::setup::RenderState> headless_render_state() {
  renderer::setup::GpuConfiguration configuration;
  auto& create = std::get<renderer::setup::CreateNew>(configuration.setup.kind);
  create.device_descriptor = main::gpu_device_descriptor;
  auto instance = renderer::setup::create_instance(configuration.setup);
  auto state = renderer::setup::create_render_state(configuration, instance, nullptr, renderer::RendererConfig{});
  if (!state) return std::nullopt;
  return std::move(*state);
}

// The paint callbacks of the frame's draw lists with their clip rectangles.
std::vector<std::pair<const HdrVideoCallback*, ImVec4>> hdr_callbacks(const ImDrawData* data, int* others) {
  std::vector<std::pair<const HdrVideoCallback*, ImVec4>> out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const auto& cmd : data->CmdLists[l]->CmdBuffer) {
      if (cmd.UserCallback == nullptr || cmd.UserCallback == ImDrawCallback_ResetRenderState) continue;
      const auto* held = static_cast<const std::shared_ptr<renderer::PaintCallback>*>(cmd.UserCallbackData);
      if (const auto* hdr = held != nullptr ? dynamic_cast<const HdrVideoCallback*>(held->get()) : nullptr) {
        out.emplace_back(hdr, cmd.ClipRect);
      } else if (others != nullptr) {
        ++*others;
      }
    }
  }
  return out;
}

// No HDR surface here: with HDR output forced on, a 16-bit PQ picture goes through the paint callback, which
// covers the video rectangle and carries the member, the shown texture rectangle, the peak, the primaries,
// HDR output and PQ; with it off the same picture is a plain image.
TEST(WatchedView, TheHdrPathAddsItsCallbackRecordWithHdrOutputForced) {
  test::AppHarness h(renderer::Extent{1280, 720});
  auto state = headless_render_state();
  ASSERT_TRUE(state.has_value()) << "no EGL device";
  h.app().stream_videos.attach(std::move(*state));
  h.app().window_on_hdr_display = true;
  auto slot = std::make_shared<decode::FrameSlot>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    decode::DecodedFrame f;
    f.width = 64;
    f.height = 36;
    f.format = decode::FrameFormat::Rgba16;
    const std::size_t size = std::size_t{64} * 36 * 8;
    auto bytes = std::shared_ptr<const std::uint8_t>(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
    std::memset(const_cast<std::uint8_t*>(bytes.get()), 0x80, size);
    f.pixels = decode::PixelBuffer(std::move(bytes), size);
    slot->put(std::move(f));
    counter->fetch_add(1, std::memory_order_release);
  }
  // Zoom 2 on the right half.
  h.app().preview_zoom[9] = ZoomState{0.75f, 0.5f, 2.0f};
  h.write_state([&](session::SharedSessionState& s) {
    watched_member(s, false);
    auto& v = s.member_views[0];
    v.width = 64;
    v.height = 36;
    v.frame_slot = slot;
    v.decoded_frames = counter;
    v.color.transfer = protocol::TransferFunction::Pq;
    v.color.primaries = protocol::ColorPrimaries::Bt2020;
    v.color.mastering = protocol::MasteringDisplay{};
    v.color.mastering->max_luminance = 6'000'000;
  });
  h.frame();
  const ImRect tile = sidebar_tile();
  auto found = hdr_callbacks(h.window().draw_data(), nullptr);
  ASSERT_EQ(found.size(), 1u);
  const auto* hdr = found[0].first;
  EXPECT_EQ(hdr->member(), 9u);
  const auto& r = hdr->request();
  EXPECT_EQ(r.mode, 1) << "HDR output";
  EXPECT_EQ(r.transfer, 1) << "PQ";
  EXPECT_EQ(r.primaries, 1);
  EXPECT_FLOAT_EQ(r.peak_nits, 600);
  ASSERT_TRUE(r.uv.has_value());
  EXPECT_NEAR((*r.uv)[0], 0.5f, 1e-4);
  EXPECT_NEAR((*r.uv)[1], 0.25f, 1e-4);
  EXPECT_NEAR((*r.uv)[2], 1.0f, 1e-4);
  EXPECT_NEAR((*r.uv)[3], 0.75f, 1e-4);
  // Its clip is the video rectangle: the whole tile at this zoom.
  EXPECT_NEAR(found[0].second.x, tile.Min.x, 0.01f);
  EXPECT_NEAR(found[0].second.y, tile.Min.y, 0.01f);
  EXPECT_NEAR(found[0].second.z, tile.Max.x, 0.01f);
  EXPECT_NEAR(found[0].second.w, tile.Max.y, 0.01f);

  h.app().window_on_hdr_display = false;
  counter->fetch_add(1, std::memory_order_release);
  h.frame();
  int others = 0;
  EXPECT_TRUE(hdr_callbacks(h.window().draw_data(), &others).empty());
  EXPECT_EQ(others, 0);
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
