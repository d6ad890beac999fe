// The ScreenCast portal conversation against a stand-in portal on a private D-Bus session bus: the calls and their
// option keys in order, the Response codes, the descriptor hand-off, and the session closed and the descriptor
// released when the capture goes.
#include "app/media/portal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/media/capture_pipeline.hpp"
#include "app/media/transmission_start.hpp"
#include "tests/support/portal_bus.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::portal {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using test::PortalBus;

std::expected<PortalCapture, std::string> open(bool show_pointer) {
  boost::asio::io_context io;
  std::optional<std::expected<PortalCapture, std::string>> out;
  boost::asio::co_spawn(io, open_screencast(show_pointer), [&](std::exception_ptr e, auto result) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(result));
  });
  io.run();
  return std::move(*out);
}

template <class F>
bool eventually(F done, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return done();
}

bool open_fd(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

class Portal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    bus_ = std::make_unique<PortalBus>(ZORVANE_PORTAL_MOCK);
  }
  static void TearDownTestSuite() { bus_.reset(); }
  void SetUp() override { ASSERT_TRUE(bus_->ready()) << "dbus-daemon and the portal stand-in must start"; }

  static capture::CapturePipeline portal_pipeline() {
    settings::Preset p;
    p.audio = false;
    p.layers = false;
    auto built = capture::build_capture_pipeline(capture::source::Portal{}, {std::nullopt, p, true}, {"x264enc", false},
                                                 96, 111, {}, 0, false, std::nullopt);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  static std::unique_ptr<PortalBus> bus_;
};

std::unique_ptr<PortalBus> Portal::bus_;

TEST_F(Portal, WholeConversationHandsOverTheStreamAndItsDescriptor) {
  bus_->configure({{"streams", json::array({{{"node", 57}, {"position", {10, 20}}, {"size", {1280, 720}}},
                                            {{"node", 99}, {"position", {0, 0}}, {"size", {640, 480}}}})}});
  auto capture = open(true);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  EXPECT_EQ(capture->node_id, 57u) << "the first stream of two";
  EXPECT_EQ(capture->position, (std::pair<std::int32_t, std::int32_t>{10, 20}));
  EXPECT_EQ(capture->size, (std::pair<std::int32_t, std::int32_t>{1280, 720}));
  ASSERT_GE(capture->fd(), 0);

  json log = bus_->log();
  ASSERT_EQ(bus_->methods(),
            (std::vector<std::string>{"CreateSession", "SelectSources", "Start", "OpenPipeWireRemote"}));
  auto keys = [](const json& options) {
    std::vector<std::string> out;
    for (const auto& o : options)
      out.push_back(o[0].get<std::string>() + ":" + o[1].get<std::string>());
    return out;
  };
  EXPECT_EQ(keys(log[0]["options"]), (std::vector<std::string>{"handle_token:s", "session_handle_token:s"}));
  EXPECT_EQ(keys(log[1]["options"]),
            (std::vector<std::string>{"handle_token:s", "types:u", "multiple:b", "cursor_mode:u", "persist_mode:u"}));
  EXPECT_EQ(log[1]["options"][1][2], 3);
  EXPECT_EQ(log[1]["options"][2][2], false);
  EXPECT_EQ(log[1]["options"][3][2], 2) << "the pointer drawn into the frames";
  EXPECT_EQ(log[1]["options"][4][2], 0);
  EXPECT_EQ(keys(log[2]["options"]), (std::vector<std::string>{"handle_token:s"}));
  EXPECT_EQ(log[2]["args"][1], "") << "no parent window";
  EXPECT_TRUE(log[3]["options"].empty());
  std::string session = log[1]["args"][0];
  EXPECT_EQ(session, capture->session_path());
  EXPECT_EQ(log[2]["args"][0], session);
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i)
    tokens.push_back(log[i]["options"][0][2]);
  tokens.push_back(log[0]["options"][1][2]);
  for (const auto& t : tokens)
    EXPECT_TRUE(t.starts_with("zorvane") && t.size() == 17) << t;
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end()) << "every token is fresh";

  // Two pipelines, each with its own duplicate; the capture keeps its own descriptor.
  int own = capture->fd();
  auto first = portal_pipeline();
  auto second = portal_pipeline();
  auto a = attach_to_pipewiresrc(*capture, first.pipeline.get());
  auto b = attach_to_pipewiresrc(*capture, second.pipeline.get());
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(a->get(), b->get());
  EXPECT_GE(a->get(), 3);
  EXPECT_GE(b->get(), 3);
  EXPECT_EQ(capture->fd(), own);
  GstElement* src = gst_bin_get_by_name(GST_BIN(first.pipeline.get()), "src");
  int fd_property = -1;
  gchar* target = nullptr;
  g_object_get(src, "fd", &fd_property, "target-object", &target, nullptr);
  EXPECT_EQ(fd_property, a->get());
  EXPECT_STREQ(target, "57");
  g_free(target);
  gst_object_unref(src);
  first.handed_descriptors.push_back(std::move(*a));
  second.handed_descriptors.push_back(std::move(*b));

  // Released step by step: the descriptor is gone only when every copy is.
  first = capture::CapturePipeline();
  second = capture::CapturePipeline();
  EXPECT_FALSE(bus_->fd_closed()) << "the capture still holds it";
  {
    PortalCapture moved(std::move(*capture));
    capture = std::unexpected(std::string("moved away"));
    EXPECT_FALSE(bus_->fd_closed()) << "a moved capture still holds it";
  }
  EXPECT_TRUE(eventually([&] { return bus_->fd_closed(); })) << "no copy of the PipeWire descriptor is left";
  EXPECT_FALSE(open_fd(own));
  EXPECT_TRUE(eventually([&] {
    auto m = bus_->methods();
    return !m.empty() && m.back() == "Session.Close";
  })) << "the portal session is closed";
  EXPECT_EQ(bus_->log().back()["args"][0], session);
}

TEST_F(Portal, HiddenPointerAndObjectPathHandles) {
  bus_->configure({{"session_handle_type", "o"},
                   {"early", true},
                   {"streams", json::array({{{"node", 8}, {"position", nullptr}, {"size", {0, 720}}}})}});
  auto capture = open(false);
  ASSERT_TRUE(capture.has_value()) << capture.error() << " (answers sent before the replies are not lost)";
  EXPECT_EQ(bus_->log()[1]["options"][3][2], 1);
  EXPECT_EQ(capture->position, (std::pair<std::int32_t, std::int32_t>{0, 0}));
  EXPECT_FALSE(capture->size.has_value()) << "a size of 0 is no size";
  for (const auto& entry : bus_->log())
    for (const auto& option : entry["options"])
      EXPECT_NE(option[0], "restore_token");
}

struct Refusal {
  const char* name;
  json config;
  std::string text;
  std::vector<std::string> calls;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class PortalRefusals : public Portal, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusals, FailWithTheirTextAndLeaveNothingOpen) {
  bus_->configure(GetParam().config);
  auto capture = open(true);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error(), GetParam().text);
  EXPECT_TRUE(eventually([&] { return bus_->methods() == GetParam().calls; }))
      << bus_->log().dump() << " (a session made before the failure is closed)";
}

INSTANTIATE_TEST_SUITE_P(
    Portal, PortalRefusals,
    ::testing::Values(Refusal{"cancelled_dialog",
                              {{"responses", {{"SelectSources", 1}}}},
                              "Portal request was cancelled",
                              {"CreateSession", "SelectSources", "Session.Close"}},
                      Refusal{"other_failure",
                              {{"responses", {{"Start", 2}}}},
                              "Portal request didn't succeed with no information",
                              {"CreateSession", "SelectSources", "Start", "Session.Close"}},
                      Refusal{"no_stream",
                              {{"streams", json::array()}},
                              "o portal não devolveu nenhuma transmissão",
                              {"CreateSession", "SelectSources", "Start", "Session.Close"}},
                      Refusal{"session_refused",
                              {{"responses", {{"CreateSession", 1}}}},
                              "Portal request was cancelled",
                              {"CreateSession"}},
                      Refusal{
                          "portal_error",
                          {{"errors", {{"CreateSession", {"org.freedesktop.portal.Error.NotAllowed", "proibido"}}}}},
                          "Portal request failed: org.freedesktop.portal.Error.NotAllowed: proibido",
                          {"CreateSession"}},
                      Refusal{"portal_error_without_words",
                              {{"errors", {{"Start", {"org.freedesktop.portal.Error.Failed", ""}}}}},
                              "Portal request failed: org.freedesktop.portal.Error.Failed: no description",
                              {"CreateSession", "SelectSources", "Start", "Session.Close"}},
                      Refusal{"no_frontend",
                              {{"no_screencast", true}},
                              "A portal frontend implementing `org.freedesktop.portal.ScreenCast` was not found",
                              {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Portal, AbandonedDialogIsClosed) {
  bus_->configure({{"hold", {"Start"}}});
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, open_screencast(true), [](std::exception_ptr, auto) { FAIL() << "never answered"; });
    ASSERT_TRUE(eventually([&] {
      io.run_for(50ms);
      auto m = bus_->methods();
      return !m.empty() && m.back() == "Start";
    }));
  }  // the waiting start goes with its runtime
  EXPECT_TRUE(eventually([&] {
    auto m = bus_->methods();
    return !m.empty() && m.back() == "Session.Close";
  })) << bus_->log().dump();
  bus_->configure({});
  auto next = open(true);
  EXPECT_TRUE(next.has_value()) << "the portal thread serves the next dialog";
}

TEST_F(Portal, AttachRefusals) {
  bus_->configure({});
  auto capture = open(true);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  GstElement* bare = gst_parse_launch("fakesrc ! fakesink", nullptr);
  auto missing = attach_to_pipewiresrc(*capture, bare);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "pipewiresrc (name=src) ausente no pipeline");
  gst_object_unref(bare);
  capture->set_fd({});
  auto pipeline = portal_pipeline();
  auto consumed = attach_to_pipewiresrc(*capture, pipeline.pipeline.get());
  ASSERT_FALSE(consumed.has_value());
  EXPECT_EQ(consumed.error(), "fd do portal já foi consumido");
}

// The transmission start runs the dialog after building the pipeline; when the start fails the portal session is
// closed and its descriptor released.
class PortalStart : public Portal {};

TEST_F(PortalStart, CancelledDialogFailsTheStart) {
  bus_->configure({{"responses", {{"Start", 1}}}});
  capture::TransmissionInputs inputs{capture::source::Portal{}, {}, std::nullopt, true};
  inputs.preset.audio = false;
  std::vector<std::string> notices;
  capture::StartHooks hooks;
  hooks.connected = [] { return true; };
  hooks.room_has_sfu = [] { return true; };
  hooks.notice = [&](std::string n) { notices.push_back(std::move(n)); };
  boost::asio::io_context io;
  std::optional<std::expected<capture::CaptureStart, capture::StartError>> out;
  boost::asio::co_spawn(io, capture::prepare_capture_start(inputs, hooks),
                        [&](std::exception_ptr, auto r) { out.emplace(std::move(r)); });
  io.run();
  ASSERT_TRUE(out && !out->has_value());
  EXPECT_EQ(std::get<capture::start_error::Gst>(out->error()).text,
            "captura pelo portal: Portal request was cancelled");
  EXPECT_TRUE(eventually([&] {
    auto m = bus_->methods();
    return !m.empty() && m.back() == "Session.Close";
  }));
}

// True while this process holds a descriptor of the socket with that inode.
bool holds_socket(std::uint64_t inode) {
  std::string wanted = fmt::format("socket:[{}]", inode);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec).string() == wanted) return true;
  }
  return false;
}

TEST_F(PortalStart, StartThatCannotPauseReleasesThePortal) {
  // A PipeWire remote whose far end is gone: the pipeline cannot reach PAUSED and the start fails.
  bus_->configure({{"remote", "closed_socket"}});
  capture::TransmissionInputs inputs{capture::source::Portal{}, {}, std::nullopt, true};
  inputs.preset.audio = false;
  capture::StartHooks hooks;
  hooks.connected = [] { return true; };
  hooks.room_has_sfu = [] { return true; };
  boost::asio::io_context io;
  std::optional<std::expected<capture::CaptureStart, capture::StartError>> out;
  boost::asio::co_spawn(io, capture::prepare_capture_start(inputs, hooks),
                        [&](std::exception_ptr, auto r) { out.emplace(std::move(r)); });
  io.run();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->has_value()) << "a PipeWire remote without a far end cannot start";
  EXPECT_TRUE(std::holds_alternative<capture::start_error::Gst>(out->error()));
  std::uint64_t inode = bus_->remote_inode();
  ASSERT_NE(inode, 0u);
  EXPECT_TRUE(eventually([&] { return !holds_socket(inode); })) << "the descriptor and every duplicate are closed";
  EXPECT_TRUE(eventually([&] {
    auto m = bus_->methods();
    return !m.empty() && m.back() == "Session.Close";
  }));
}

}  // namespace
}  // namespace zorvane::portal
