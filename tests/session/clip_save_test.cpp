// SaveClip on the session's own context: refusals, the label of a watched member, two saves at once, and the
// desktop notifications of saved and refused clips on a notification daemon of a private session bus.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app/desktop/notify.hpp"
#include "app/runtime/test_env.hpp"
#include "app/session/context.hpp"
#include "app/session/state_writers.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_bus.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TempDir;

// What the clip threads reported, in order.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

ClipNotifier recording(std::shared_ptr<Recorded> log) {
  return ClipNotifier{
      .saved = [log](const std::filesystem::path& p) { log->add("salvo " + p.string()); },
      .not_saved = [log](const std::string& e) { log->add("não salvo " + e); },
  };
}

// Real H.264 RTP of two seconds, a key frame every second.
const std::vector<std::vector<std::uint8_t>>& h264_rtp() {
  static std::vector<std::vector<std::uint8_t>> packets = [] {
    gst_init(nullptr, nullptr);
    auto rtp = testing::record_rtp(
        "videotestsrc num-buffers=60 ! video/x-raw,format=I420,width=320,height=240,framerate=30/1",
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! rtph264pay name=pay pt=96 "
        "config-interval=-1");
    return rtp ? rtp->packets : std::vector<std::vector<std::uint8_t>>{};
  }();
  return packets;
}

void fill(clip::ReplayBuffer& buffer, MonoTime start, bool own) {
  buffer.set_codec(settings::VideoCodec::H264);
  const auto& packets = h264_rtp();
  const std::uint32_t ts0 = static_cast<std::uint32_t>(packets.front()[4]) << 24 | packets.front()[5] << 16 |
                            packets.front()[6] << 8 | packets.front()[7];
  for (const auto& b : packets) {
    const std::uint32_t ts = static_cast<std::uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
    std::optional<std::uint16_t> seq;
    if (!own) seq = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
    buffer.push_video(start + std::chrono::nanoseconds(std::int64_t{ts - ts0} * 100'000 / 9), seq, ts,
                      (b[1] & 0x80) != 0, rtc::SharedBytes(std::vector<std::uint8_t>(b.begin() + 12, b.end())), 30s);
  }
}

class SaveClip : public ::testing::Test {
 protected:
  SaveClip() : SaveClip(make_state_channel({})) {}

  // Waits until the threads posted `n` clip notices; returns every notice.
  std::vector<std::string> notices(std::size_t n) {
    std::vector<std::string> out;
    testing::wait_until([&] {
      out.clear();
      for (const auto& text : rx.copy().notices)
        if (text.find("clipe") != std::string::npos) out.push_back(text);
      return out.size() >= n;
    });
    return out;
  }

  void save(std::optional<SessionId> member) { save_clip(ctx, command::SaveClip{member}); }

  runtime::ManualClock clock;
  std::shared_ptr<Recorded> log = std::make_shared<Recorded>();
  StateReceiver rx;
  SessionContext ctx;
  TempDir clips;

 private:
  static SessionOptions options(runtime::ManualClock& clock, std::shared_ptr<Recorded> log) {
    SessionOptions o;
    o.clock = &clock;
    o.clip_notifier = recording(std::move(log));
    return o;
  }
  explicit SaveClip(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(options(clock, log), std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {
    ctx.clip_dir = clips.path().string();
  }
};

TEST_F(SaveClip, RefusalsTravelLikeFailedWritesAndLeaveNoFile) {
  save(std::nullopt);
  ASSERT_EQ(notices(1).size(), 1u);
  save(SessionId{42});
  auto n = notices(2);
  ASSERT_EQ(n.size(), 2u);
  ctx.live.emplace();
  ctx.live->replay.set_codec(settings::VideoCodec::H264);
  ctx.live->replay.push_video(clock.now(), std::nullopt, 0, true, rtc::SharedBytes(std::vector<std::uint8_t>{0x41, 1}),
                              30s);
  save(std::nullopt);
  n = notices(3);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0], "não foi possível salvar o clipe: Você não está transmitindo");
  EXPECT_EQ(n[1], "não foi possível salvar o clipe: Nenhuma transmissão assistida");
  EXPECT_EQ(n[2], "não foi possível salvar o clipe: Ainda não chegou um quadro-chave");
  EXPECT_EQ(log->copy(),
            (std::vector<std::string>{"não salvo Você não está transmitindo", "não salvo Nenhuma transmissão assistida",
                                      "não salvo Ainda não chegou um quadro-chave"}));
  EXPECT_TRUE(std::filesystem::is_empty(clips.path()));
}

TEST_F(SaveClip, OwnAndWatchedClipsAreWrittenUnderTheirLabels) {
  ASSERT_FALSE(h264_rtp().empty());
  ctx.live.emplace();
  fill(ctx.live->replay, clock.now(), true);
  protocol::Member bia;
  bia.session = 5;
  bia.name = "Bia Zé";
  bia.client = protocol::ClientKind::App;
  add_member(ctx.room, bia);
  publish(ctx.state, ctx.room);
  ctx.watch_legs.emplace(std::piecewise_construct, std::forward_as_tuple(5),
                         std::forward_as_tuple(5, clock.now(), false));
  fill(ctx.watch_legs.at(5).replay, clock.now(), false);
  // A watched member who left the room is named by id.
  ctx.watch_legs.emplace(std::piecewise_construct, std::forward_as_tuple(9),
                         std::forward_as_tuple(9, clock.now(), false));
  fill(ctx.watch_legs.at(9).replay, clock.now(), false);
  clock.advance(2s);
  save(std::nullopt);
  save(SessionId{5});
  save(SessionId{9});
  save(SessionId{9});  // two saves at once: two threads, two files
  auto n = notices(4);
  ASSERT_EQ(n.size(), 4u);
  for (const auto& text : n) {
    ASSERT_EQ(text.rfind("clipe salvo: ", 0), 0u) << text;
    const std::filesystem::path p = text.substr(std::string("clipe salvo: ").size());
    EXPECT_EQ(p.parent_path(), clips.path());
    EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
  }
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(clips.path())) {
    const auto name = e.path().filename().string();
    files += 1;
    EXPECT_TRUE(name.rfind("minha-transmissao_", 0) == 0 || name.rfind("Bia Z__", 0) == 0 ||
                name.rfind("membro 9_", 0) == 0)
        << name;
  }
  EXPECT_EQ(files, 4u);
  const auto events = log->copy();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events)
    EXPECT_EQ(e.rfind("salvo " + clips.path().string() + "/", 0), 0u) << e;
}

// The program's own notifier: the exact `Notify` arguments of a saved and a refused clip.
TEST(SaveClipNotifications, SavedAndNotSavedOnTheBus) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock("org.freedesktop.Notifications", {"--template", "notification_daemon"}));
  TempDir clips;
  ASSERT_FALSE(h264_rtp().empty());
  auto [state, rx] = make_state_channel({});
  runtime::ManualClock clock;
  clip::ReplayBuffer buffer;
  fill(buffer, clock.now(), true);
  ClipJob saved{*buffer.snapshot(clock.now() + 2s, 30s), clips.path().string(), "minha-transmissao"};
  const auto notifier = notify::linux::clip_notifier(bus.address());
  run_clip_job(std::move(saved), state.clone(), notifier);
  run_clip_job(ClipJob{std::unexpected(std::string("Ainda não chegou um quadro-chave")), clips.path().string(), ""},
               state.clone(), notifier);
  std::vector<std::string> calls;
  testing::wait_until([&] {
    calls = bus.notify_calls();
    return calls.size() >= 2;
  });
  ASSERT_EQ(calls.size(), 2u);
  std::string name;
  for (const auto& e : std::filesystem::directory_iterator(clips.path()))
    name = e.path().filename().string();
  ASSERT_FALSE(name.empty());
  const std::string tail = "<{'desktop-entry': <'zorvane-app'>}>, <-1>]";
  // The order of the two threads' calls is free.
  std::set<std::string> got(calls.begin(), calls.end());
  EXPECT_TRUE(got.count("[<'Zorvane'>, <uint32 0>, <'zorvane-app'>, <'Clipe salvo'>, <'" + name +
                        "'>, <['default', 'Abrir pasta']>, " + tail))
      << calls[0] << "\n"
      << calls[1];
  EXPECT_TRUE(
      got.count("[<'Zorvane'>, <uint32 0>, <'zorvane-app'>, <'Clipe não salvo'>, "
                "<'Ainda não chegou um quadro-chave'>, <@as []>, " +
                tail))
      << calls[0] << "\n"
      << calls[1];
  const auto notices = rx.copy().notices;
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "clipe salvo: " + (clips.path() / name).string());
  EXPECT_EQ(notices[1], "não foi possível salvar o clipe: Ainda não chegou um quadro-chave");
}

}  // namespace
}  // namespace zorvane::session
