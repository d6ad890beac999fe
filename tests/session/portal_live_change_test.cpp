// A host session transmits a stream chosen in the system's screen-cast dialog (the portal stand-in on a private
// session bus, a stand-in PipeWire source in a registry of the test's own) while a viewer session watches it, and
// changes it to another such stream: the dialog runs inside the preparation, so the running capture keeps the
// viewer's pictures coming for as long as the user takes in it. As root the test runs in a network namespace of its
// own, where a tap on the loopback reads the RTP headers of what the host sends.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/media/capture_source.hpp"
#include "app/session/session.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/portal_bus.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/test_registry.hpp"
#include "tests/support/wire_continuity.hpp"

namespace zorvane::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using zorvane::testing::notices_of;

std::size_t portal_notices_starting(const SharedSessionState& s, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(s.notices.begin(), s.notices.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

std::size_t portal_record_count(const std::string& path, std::string_view fragment) {
  std::size_t n = 0;
  for (const auto& line : test::read_lines(path)) {
    if (line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

// How many stand-in PipeWire sources exist; -1 before the plug-in's type is known.
int streams_alive() {
  const GType type = g_type_from_name("FakePipewireSrc");
  if (type == 0) return -1;
  const auto* alive =
      static_cast<const gint*>(g_type_get_qdata(type, g_quark_from_static_string("zorvane-fake-pipewire-alive")));
  return alive != nullptr ? g_atomic_int_get(alive) : -1;
}

class PortalLiveChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread or socket: everything the test starts afterwards shares the namespace.
    if (::geteuid() == 0) {
      ASSERT_EQ(zorvane::testing::enter_private_network(), "");
    }
    root_ = zorvane::testing::use_test_registry("portal-live", ZORVANE_GST_SYSTEM_PLUGINS, "libgstpipewire.so",
                                                ZORVANE_FAKE_PIPEWIRE_PLUGIN);
    gst_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static fs::path root_;
};

fs::path PortalLiveChange::root_;

TEST_F(PortalLiveChange, TheRegistryHasTheStandInPipewireSource) {
  auto* factory = gst_element_factory_find("pipewiresrc");
  ASSERT_NE(factory, nullptr);
  EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), "Fake PipeWire source");
  gst_object_unref(factory);
}

// The cursor modes the screen-cast dialog was asked for, one per SelectSources, in order.
std::vector<std::uint32_t> cursor_modes(test::PortalBus& portal) {
  std::vector<std::uint32_t> out;
  for (const auto& call : portal.log()) {
    if (call["method"] != "SelectSources") continue;
    for (const auto& option : call["options"]) {
      if (option[0] == "cursor_mode") out.push_back(option[2].get<std::uint32_t>());
    }
  }
  return out;
}

// "Mostrar cursor" off at the start of a transmission asks the dialog for the stream without the pointer (1), on
// for the pointer drawn into it (2).
TEST_F(PortalLiveChange, TheFormsPointerChoiceReachesTheScreenCastDialog) {
  test::PortalBus portal(ZORVANE_PORTAL_MOCK);
  ASSERT_TRUE(portal.ready()) << "the portal stand-in must start";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  zorvane::testing::HostViewerRoom room(rs, "sala-cursor-portal");
  auto& host = room.host;
  const capture::CaptureSource stream = capture::source::Portal{};
  ASSERT_TRUE(room.start_live(stream, zorvane::testing::test_preset(), false));
  EXPECT_EQ(cursor_modes(portal), std::vector<std::uint32_t>{1});
  ASSERT_TRUE(host.send(command::StopLive{}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }));
  ASSERT_TRUE(room.start_live(stream, zorvane::testing::test_preset(), true));
  EXPECT_EQ(cursor_modes(portal), (std::vector<std::uint32_t>{1, 2}));
}

// A member that watches a stream starts a transmission of its own through the system's dialog, and takes three
// seconds in it: its watch goes on meanwhile, each part of the wait bringing new pictures, and the transmission
// starts once the dialog answers.
TEST_F(PortalLiveChange, AWatchGoesOnWhileTheDialogOfAStartIsOpen) {
  test::PortalBus portal(ZORVANE_PORTAL_MOCK);
  ASSERT_TRUE(portal.ready()) << "the portal stand-in must start";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  zorvane::testing::HostViewerRoom room(rs, "sala-dialogo");
  auto& viewer = room.viewer;
  const capture::CaptureSource stream = capture::source::Portal{};
  auto preset = zorvane::testing::test_preset();
  preset.fps = 30;
  ASSERT_TRUE(room.start_live(stream, preset));
  ASSERT_TRUE(room.watch(5));

  constexpr auto kDialog = 3s;
  portal.configure({{"delay", {{"Start", std::chrono::duration_cast<std::chrono::seconds>(kDialog).count()}}}});
  ASSERT_TRUE(viewer.send(command::StartLive{stream, zorvane::testing::test_preset(), std::nullopt, true, 7}));
  auto started = [&] {
    const auto methods = portal.methods();
    return std::find(methods.begin(), methods.end(), "Start") != methods.end();
  };
  for (int i = 0; i < 500 && !started(); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(started()) << "the start opened no dialog:\n" << room.notices();

  // While the dialog is open the watched stream keeps decoding: pictures come before the start is answered.
  const std::uint64_t before = room.decoded();
  ASSERT_TRUE(viewer.wait_for(
      [&](const SharedSessionState& s) {
        return s.start_result.has_value() || zorvane::testing::decoded_frames(s) >= before + 10;
      },
      60s));
  EXPECT_FALSE(viewer.state().start_result.has_value()) << "the watched stream stood still until the dialog answered:\n"
                                                        << room.notices();

  ASSERT_TRUE(viewer.wait_for([](const SharedSessionState& s) { return s.start_result.has_value(); }, 60s))
      << room.notices();
  const auto st = viewer.state();
  EXPECT_EQ(st.start_result->request, 7u);
  EXPECT_FALSE(st.start_result->error.has_value()) << *st.start_result->error;
  EXPECT_EQ(st.phase, SessionPhase::Live);
  EXPECT_NE(notices_of(st).find("transmitindo H.264 com"), std::string::npos) << notices_of(st);
  EXPECT_TRUE(room.more_frames(15)) << room.notices();
}

TEST_F(PortalLiveChange, TheViewerKeepsGettingPicturesWhileTheDialogOfTheNewStreamIsOpen) {
  test::PortalBus portal(ZORVANE_PORTAL_MOCK);
  ASSERT_TRUE(portal.ready()) << "the portal stand-in must start";
  const auto record =
      (fs::temp_directory_path() / ("zorvane-portal-live-" + std::to_string(::getpid()) + ".jsonl")).string();
  auto tap = zorvane::testing::open_tap();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(rs.ready());
  zorvane::testing::HostViewerRoom room(rs, "sala-portal");
  auto& host = room.host;
  auto& viewer = room.viewer;

  const capture::CaptureSource stream = capture::source::Portal{};
  auto preset = zorvane::testing::test_preset();
  preset.fps = 30;
  ASSERT_TRUE(room.start_live(stream, preset));
  ASSERT_TRUE(room.watch(5));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_revision >= 1; }));
  EXPECT_EQ(streams_alive(), 1);
  // The pictures are the stand-in stream's, at its size: the portal's descriptor reached the capture.
  auto first = viewer.state().member_views.front().frame_slot->latest();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 640u);
  EXPECT_EQ(first->height, 360u);
  const auto routes = portal_record_count(record, R"(type\":\"route)");
  const auto failures = portal_record_count(record, "p2p_failed");
  const auto* counter = viewer.state().member_views.front().decoded_frames.get();

  // The user takes three seconds to pick the next stream in the dialog.
  constexpr auto kDialog = 3s;
  portal.configure({{"delay", {{"Start", std::chrono::duration_cast<std::chrono::seconds>(kDialog).count()}}},
                    {"streams", json::array({{{"node", 58}, {"position", {0, 0}}, {"size", {1280, 720}}}})}});
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.send(
      command::UpdateLive{LiveDescription{stream, preset, std::nullopt}, true, host.state().live_revision, 1}));
  auto started = [&] {
    const auto methods = portal.methods();
    return std::find(methods.begin(), methods.end(), "Start") != methods.end();
  };
  for (int i = 0; i < 500 && !started(); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(started()) << "the change opened no dialog:\n" << notices_of(host.state());

  // While the dialog is open: each of its seconds brings the viewer new pictures of the running capture, and the
  // change is still being prepared.
  std::uint64_t before = room.decoded();
  for (int step = 0; step < 3; ++step) {
    std::this_thread::sleep_for(900ms);
    const auto now = room.decoded();
    EXPECT_GT(now, before) << "no picture in second " << (step + 1) << " of the dialog's wait";
    before = now;
    EXPECT_TRUE(host.state().live_change_pending);
  }
  EXPECT_EQ(portal_notices_starting(host.state(), "transmissão alterada:"), 0u) << notices_of(host.state());

  ASSERT_TRUE(host.wait_for(
      [](const SharedSessionState& s) { return portal_notices_starting(s, "transmissão alterada:") >= 1; }, 60s))
      << notices_of(host.state());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kDialog) << "the change did not wait for the dialog";
  EXPECT_NE(notices_of(host.state()).find("transmissão alterada: pedido 1, revisão"), std::string::npos);
  const auto methods = portal.methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "OpenPipeWireRemote"), methods.end())
      << "the new stream got its own PipeWire remote";
  EXPECT_FALSE(host.state().live_change_pending);
  EXPECT_TRUE(room.more_frames(15)) << room.notices();

  // The replaced capture is released in the background; only the new stream's source is left.
  for (int i = 0; i < 250 && streams_alive() != 1; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(streams_alive(), 1);
  // The viewer stayed on its leg with its decoder, and the wire carried one stream across the swap.
  EXPECT_EQ(portal_record_count(record, R"(type\":\"route)"), routes);
  EXPECT_EQ(portal_record_count(record, "p2p_failed"), failures);
  EXPECT_EQ(viewer.state().member_views.front().decoded_frames.get(), counter) << "the viewer's decoder was rebuilt";
  zorvane::testing::expect_continuous(tap.get(), rs.port());
  std::filesystem::remove(record);
}

}  // namespace
}  // namespace zorvane::session
