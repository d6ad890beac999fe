// The diagnostics sheet in the real window on Xvfb (llvmpipe), clicked by XTEST: the copied report is read back
// from the X clipboard through SDL.
#include <SDL2/SDL_clipboard.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>

#include "app/runtime/clock.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "app/ui/stats/report.hpp"
#include "renderer/log.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/png_file.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/room_states.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SheetOnXvfb : public XvfbWindowTest {
 protected:
  SheetOnXvfb() : XvfbWindowTest("sheet") {}
  void open() {
    XvfbWindowTest::open([&](AppOptions& app) {
      app.clock = &clock;
      stand_in_session(app);
    });
  }

  runtime::ManualClock clock{runtime::WallTime{std::chrono::seconds{1'718'000'000}}};
};

TEST_F(SheetOnXvfb, TheCopiedReportIsOnTheClipboardAndTheToastShows) {
  open();
  ASSERT_TRUE(state);
  auto view = test_room::playing(9, 1920, 1080);
  view.layer_heights = {1080};
  view.fps = 59.94F;
  view.received_fps = 60;
  view.shown_fps = 60;
  view.bitrate_bps = 6'200'000;
  view.codec = "H.264";
  view.decoder = "avdec_h264";
  view.rtt_ms = 75.0F;
  view.reception_history = {nlohmann::json{{"t", 1}}};
  state->modify([&](session::SharedSessionState& s) {
    test_room::watching(s, {test_room::member(5, "Ana"), test_room::member(9, "Bruno", protocol::ClientKind::Web)},
                        view);
  });
  auto& app = static_cast<App&>(window->app());
  app.stats_sheet.member = 9;
  app.stats_sheet.open = true;
  window->context().repaint->request();
  ASSERT_TRUE(pump([&] {
    return find(ControlRole::Label, "Recepção degradada. Verifique perda e latência.") != nullptr;
  })) << zorvane::test::access_dump(window->context().access.last());
  EXPECT_NE(find(ControlRole::Label, "Bruno · navegador"), nullptr);
  auto shot = screenshot("sheet");
  ASSERT_TRUE(shot);

  Xtest xtest;
  click(xtest, ControlRole::Button, "Copiar Diagnóstico WebRTC");
  ASSERT_TRUE(pump([&] {
    return std::any_of(app.toasts.begin(), app.toasts.end(),
                       [](const Toast& t) { return t.text == "Diagnóstico copiado"; });
  }));
  ASSERT_TRUE(SDL_HasClipboardText());
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  const std::string copied(text);
  SDL_free(text);
  EXPECT_EQ(copied, stats::diagnostic_report(*app.last_copy, StreamKey(std::uint64_t{9}), clock.wall_now()).dump());
  EXPECT_NE(copied.find("\"timestamp_unix_ms\":1718000000000"), std::string::npos);
  ASSERT_TRUE(pump([&] { return find(ControlRole::Label, "Diagnóstico copiado") != nullptr; }))
      << "the toast is drawn";
}

}  // namespace
}  // namespace zorvane::ui
