// Live changes on the session's own context: the rules and their texts, the server's answers for a change that is
// swapped in (commit, rollback, stale and foreign answers), closing the form, the monitor arithmetic, the capture
// restart limit in virtual time and the capture mute on a real pipeline.
#include "app/session/live_change.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/media/encoders.hpp"
#include "app/media/pipeline.hpp"
#include "app/session/live_prepare.hpp"
#include "app/session/context.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/test_run.hpp"
#include "app/session/transmission_commands.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
constexpr SessionId kLiveChangeOwn = 7;
using capture::source::Monitor;

Monitor monitor(std::string name, std::uint32_t w, std::uint32_t h, std::int32_t x = 0) {
  return Monitor{std::move(name), 0, w, h, x, 0};
}

class LiveChangeTest : public ::testing::Test {
 public:
  LiveChangeTest() : LiveChangeTest(make_state_channel({})) {}

  void SetUp() override {
    gst_init(nullptr, nullptr);
    ctx.joined_info = JoinedInfo{*protocol::is_valid_room_id("sala-1"), {}, kLiveChangeOwn};
    ctx.room.live_updates = true;
    publish(ctx.state, ctx.room);
    preset.audio = false;
    preset.layers = false;
    ctx.live.emplace();
    auto& live = *ctx.live;
    live.description = LiveDescription{monitor("A", 1280, 720), preset, std::nullopt};
    live.publication = protocol::PublicationState{kLiveChangeOwn, 3, 4, std::nullopt, {}};
  }

  std::vector<std::string> new_notices() {
    auto notices = rx.copy().notices;
    std::vector<std::string> out(notices.begin() + static_cast<std::ptrdiff_t>(seen_notices), notices.end());
    seen_notices = notices.size();
    return out;
  }

  live::LiveChange change_of(const settings::Preset& p) const {
    return live::LiveChange{std::nullopt, p, true, ctx.live->description.source};
  }

  // A change that was swapped in: its restore point holds the previous description, a pipeline stands for the
  // capture that was set aside.
  void swapped_in(std::uint64_t request, std::uint32_t new_fps) {
    auto& live = *ctx.live;
    live::PendingLiveChange pending;
    pending.request_id = request;
    pending.publication_id = 3;
    pending.expected_revision = 4;
    pending.restore.emplace();
    pending.restore->description = live.description;
    pending.restore->capture.pipeline =
        media::OwnedPipeline(media::GstRef<GstElement>::adopt(gst_parse_launch("fakesrc ! fakesink", nullptr)));
    live.description.preset.fps = new_fps;
    live.pending.emplace(std::move(pending));
  }

  runtime::ManualClock clock;
  StateReceiver rx;
  SessionContext ctx;
  settings::Preset preset;
  std::size_t seen_notices = 0;

 private:
  explicit LiveChangeTest(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(SessionOptions{&clock, {}}, std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

// ---- the rules ----

struct RuleRow {
  const char* name;
  void (*arrange)(LiveChangeTest&, live::LiveChange&, std::uint64_t& expected);
  const char* text;
  friend void PrintTo(const RuleRow& row, std::ostream* os) { *os << row.name; }
};

class Rules : public LiveChangeTest, public ::testing::WithParamInterface<RuleRow> {};

// A change that passes every rule up to the payloaders' profiles stops there without a running capture, so each
// row's text is the rule that refused it.
TEST_P(Rules, TheFirstBrokenRuleRefusesWithItsText) {
  const auto& row = GetParam();
  auto change = change_of(preset);
  std::uint64_t expected = 4;
  row.arrange(*this, change, expected);
  (void)new_notices();
  // A change already under way stays, and so does its status.
  const bool under_way = ctx.live && ctx.live->pending.has_value();
  live::apply_publication_change(ctx, 11, expected, std::move(change));
  const std::string text = row.text;
  EXPECT_EQ(new_notices(), std::vector<std::string>{"não foi possível alterar a transmissão: " + text});
  const auto state = rx.copy();
  ASSERT_TRUE(state.live_change_refused.has_value());
  EXPECT_EQ(state.live_change_refused->reason, std::optional<std::string>(text));
  EXPECT_EQ(state.live_change_refused->request, 11u);
  EXPECT_EQ(state.live_change_pending, under_way);
  if (ctx.live) {
    EXPECT_EQ(ctx.live->pending.has_value(), under_way);
  }
}

constexpr const char* kProfiles = "Aguardando o perfil da captura inicial";
constexpr const char* kRange = "Resolução, FPS ou bitrate fora do intervalo permitido";

INSTANTIATE_TEST_SUITE_P(Table, Rules,
                         ::testing::Values(RuleRow{"not_offered",
                                                   [](LiveChangeTest& t, live::LiveChange&, std::uint64_t&) {
                                                     t.ctx.room.live_updates = false;
                                                   },
                                                   "O servidor não oferece alterações ao vivo"},
                                           RuleRow{"no_transmission",
                                                   [](LiveChangeTest& t, live::LiveChange&, std::uint64_t&) {
                                                     t.ctx.live.reset();
                                                   },
                                                   "Não há transmissão ativa"},
                                           RuleRow{"change_under_way",
                                                   [](LiveChangeTest& t, live::LiveChange&, std::uint64_t&) {
                                                     t.ctx.live->pending.emplace();
                                                   },
                                                   "Uma alteração já está em andamento"},
                                           RuleRow{"no_publication_state",
                                                   [](LiveChangeTest& t, live::LiveChange&, std::uint64_t&) {
                                                     t.ctx.live->publication.reset();
                                                   },
                                                   "Aguardando confirmação da publicação"},
                                           RuleRow{"stale_revision",
                                                   [](LiveChangeTest&, live::LiveChange&, std::uint64_t& e) { e = 3; },
                                                   "A configuração mudou; abra o painel novamente"},
                                           RuleRow{"codec",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.codec = settings::VideoCodec::Vp9;
                                                   },
                                                   "Codec e multicamadas ficam fixos durante a transmissão"},
                                           RuleRow{"layers",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.layers = true;
                                                   },
                                                   "Codec e multicamadas ficam fixos durante a transmissão"},
                                           RuleRow{"mode",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.mode = settings::PresetMode::RemoteControl;
                                                   },
                                                   "O modo (controle remoto) fica fixo durante a transmissão"},
                                           RuleRow{"colour",
                                                   [](LiveChangeTest& t, live::LiveChange& c, std::uint64_t&) {
                                                     t.ctx.live->description.preset.codec = settings::VideoCodec::H265;
                                                     c.preset.codec = settings::VideoCodec::H265;
                                                     c.preset.color = settings::ColorPolicy::PreserveHdr;
                                                   },
                                                   "A cor (SDR/HDR) fica fixa durante a transmissão"},
                                           // Even a change that changes nothing.
                                           RuleRow{"h264_with_hdr",
                                                   [](LiveChangeTest& t, live::LiveChange& c, std::uint64_t&) {
                                                     t.ctx.live->description.preset.color =
                                                         settings::ColorPolicy::PreserveHdr;
                                                     c.preset.color = settings::ColorPolicy::PreserveHdr;
                                                   },
                                                   "H.264 não transmite HDR: escolha H.265 ou AV1"},
                                           RuleRow{"fps_0",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.fps = 0;
                                                   },
                                                   kRange},
                                           RuleRow{"fps_121",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.fps = 121;
                                                   },
                                                   kRange},
                                           RuleRow{"fps_240_remote_control",
                                                   [](LiveChangeTest& t, live::LiveChange& c, std::uint64_t&) {
                                                     t.ctx.live->description.preset.mode =
                                                         settings::PresetMode::RemoteControl;
                                                     c.preset.mode = settings::PresetMode::RemoteControl;
                                                     c.preset.fps = 240;
                                                   },
                                                   kProfiles},
                                           RuleRow{"fps_241_remote_control",
                                                   [](LiveChangeTest& t, live::LiveChange& c, std::uint64_t&) {
                                                     t.ctx.live->description.preset.mode =
                                                         settings::PresetMode::RemoteControl;
                                                     c.preset.mode = settings::PresetMode::RemoteControl;
                                                     c.preset.fps = 241;
                                                   },
                                                   kRange},
                                           RuleRow{"kbps_99",
                                                   [](LiveChangeTest&, live::LiveChange& c,
                                                      std::uint64_t&) { c.preset.kbps = 99; },
                                                   kRange},
                                           RuleRow{"kbps_100001",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.kbps = 100001;
                                                   },
                                                   kRange},
                                           RuleRow{"height_1",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.height = 1;
                                                   },
                                                   kRange},
                                           RuleRow{"height_16385",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.height = 16385;
                                                   },
                                                   kRange},
                                           RuleRow{"no_height_passes",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.height.reset();
                                                   },
                                                   kProfiles},
                                           RuleRow{"audio_without_audio",
                                                   [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                     c.preset.audio = true;
                                                   },
                                                   "Áudio da fonte indisponível nesta publicação"},
                                           // Overlay, height and audio of a camera change are dropped before the rules.
                                           RuleRow{
                                               "camera_drops_audio",
                                               [](LiveChangeTest&, live::LiveChange& c, std::uint64_t&) {
                                                 c.preset.audio = true;
                                                 c.preset.height = 1;
                                                 c.source = capture::source::Camera{"/dev/video0", "Câmera", {}, {}};
                                               },
                                               kProfiles},
                                           RuleRow{"portal_cannot_be_measured",
                                                   [](LiveChangeTest& t, live::LiveChange& c, std::uint64_t&) {
                                                     t.ctx.live->topology = {{"h", 1280, 720, 6000}};
                                                     c.source = capture::source::Portal{};
                                                   },
                                                   "Não foi possível medir a fonte escolhida"},
                                           RuleRow{"broken_topology",
                                                   [](LiveChangeTest& t, live::LiveChange&, std::uint64_t&) {
                                                     t.ctx.live->topology = {{"h", 1280, 1, 6000}};
                                                   },
                                                   "Topologia de captura inválida"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveChangeTest, OnlyAChangeThatPassedTheRulesTakesAnEpoch) {
  auto bad = change_of(preset);
  bad.preset.fps = 0;
  live::apply_publication_change(ctx, 1, 4, bad);
  EXPECT_EQ(ctx.live->capture_generation, 1u);
  live::apply_publication_change(ctx, 2, 4, change_of(preset));
  EXPECT_EQ(ctx.live->capture_generation, 2u);
  // Refused at the profiles: read again next time.
  EXPECT_FALSE(ctx.live->initial_profiles.has_value());
}

TEST_F(LiveChangeTest, OwnChangesUseTheComplementOfTheChangeCount) {
  EXPECT_EQ(live::own_request_id(*ctx.live), ~std::uint64_t{0});
  ctx.live->change_count = 5;
  EXPECT_EQ(live::own_request_id(*ctx.live), ~std::uint64_t{5});
}

// ---- the server's answers ----

TEST_F(LiveChangeTest, TheConfirmingStateCommitsTheChange) {
  swapped_in(21, 15);
  // The swapped-in capture's preview replaces the old one's.
  const local_preview::PreviewSink preview{std::make_shared<decode::FrameSlot>(),
                                           std::make_shared<std::atomic<std::uint64_t>>(0)};
  ctx.live->capture.preview = preview;
  (void)new_notices();
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 5, 21, {{}, 15, false}});
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_EQ(new_notices(), std::vector<std::string>{"transmissão alterada: pedido 21, revisão 5"});
  const auto state = rx.copy();
  EXPECT_FALSE(state.live_change_pending);
  ASSERT_TRUE(state.live_change_refused.has_value());
  EXPECT_EQ(state.live_change_refused->reason, std::nullopt);
  EXPECT_EQ(state.live_change_refused->request, 21u);
  EXPECT_EQ(state.live_revision, 5u);
  ASSERT_TRUE(state.live_config.has_value());
  EXPECT_EQ(state.live_config->preset.fps, 15u);
  ASSERT_TRUE(state.live_preview.has_value());
  EXPECT_EQ(state.live_preview->first, preview.slot);
  EXPECT_EQ(ctx.live->publication->revision, 5u);
}

struct AnswerRow {
  const char* name;
  protocol::PublicationState state;
  friend void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }
};

class NotConfirming : public LiveChangeTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(NotConfirming, LeavesTheChangePending) {
  swapped_in(21, 15);
  live::on_publication_state(ctx, GetParam().state);
  ASSERT_TRUE(ctx.live->pending.has_value());
  EXPECT_TRUE(ctx.live->pending->restore.has_value());
  EXPECT_EQ(ctx.live->description.preset.fps, 15u);
}

INSTANTIATE_TEST_SUITE_P(Table, NotConfirming,
                         ::testing::Values(AnswerRow{"other_request", {kLiveChangeOwn, 3, 5, 22, {}}},
                                           AnswerRow{"no_request", {kLiveChangeOwn, 3, 5, {}, {}}},
                                           AnswerRow{"same_revision_not_given_up", {kLiveChangeOwn, 3, 4, {}, {}}},
                                           AnswerRow{"two_revisions_on", {kLiveChangeOwn, 3, 6, 21, {}}},
                                           AnswerRow{"other_publication", {kLiveChangeOwn, 9, 5, 21, {}}},
                                           AnswerRow{"other_stream", {kLiveChangeOwn + 1, 3, 5, 21, {}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveChangeTest, AnOlderRevisionOfTheSamePublicationIsIgnored) {
  ctx.live->publication->revision = 6;
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 5, std::nullopt, {}});
  EXPECT_EQ(ctx.live->publication->revision, 6u);
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 6, std::nullopt, {}});
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 9, 1, std::nullopt, {}});
  EXPECT_EQ(ctx.live->publication->publication_id, 9u);
}

TEST_F(LiveChangeTest, ARejectionRollsTheChangeBackAndAForeignOneIsIgnored) {
  swapped_in(21, 15);
  live::on_publication_update_rejected(ctx, 3, 22, "outra");
  live::on_publication_update_rejected(ctx, 4, 21, "outra");
  ASSERT_TRUE(ctx.live->pending.has_value());
  (void)new_notices();
  live::on_publication_update_rejected(ctx, 3, 21, "revisão desatualizada");
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_EQ(ctx.live->description.preset.fps, 30u) << "the previous preset is back";
  EXPECT_TRUE(ctx.live->capture.pipeline) << "the previous capture is back";
  EXPECT_EQ(new_notices(), std::vector<std::string>{"não foi possível alterar a transmissão: revisão desatualizada"});
  EXPECT_FALSE(rx.copy().live_change_pending);
}

// Input follows the picture: the injector learns of a switched source when the change is confirmed, and the
// area the capture reported wins over the source's own.
TEST_F(LiveChangeTest, AConfirmedSourceSwitchRetargetsTheInjectorAndARolledBackOneDoesNot) {
  auto injections = std::make_shared<host_input::InjectionLog>();
  ctx.live->injector = std::make_unique<host_input::RecordingInjector>(injections);
  const capture::CaptureSource second = monitor("B", 1920, 1080, 1280);

  // The same source at another frame rate: nothing to retarget.
  swapped_in(21, 15);
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 5, 21, {{}, 15, false}});
  EXPECT_TRUE(injections->retargets.empty());

  // Another monitor, rejected: the injector still aims at the first.
  ctx.live->publication = protocol::PublicationState{kLiveChangeOwn, 3, 4, std::nullopt, {}};
  swapped_in(22, 15);
  ctx.live->description.source = second;
  live::on_publication_update_rejected(ctx, 3, 22, "outra");
  EXPECT_TRUE(injections->retargets.empty());
  EXPECT_EQ(ctx.live->description.source, capture::CaptureSource{monitor("A", 1280, 720)});

  // Another monitor, confirmed.
  swapped_in(23, 15);
  ctx.live->description.source = second;
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 5, 23, {{}, 15, false}});
  ASSERT_EQ(injections->retargets.size(), 1U);
  EXPECT_EQ(injections->retargets[0], second);
  EXPECT_FALSE(injections->region.has_value());

  // A portal stream that reported its place: retargeted, then pointed at that area.
  ctx.live->publication = protocol::PublicationState{kLiveChangeOwn, 3, 4, std::nullopt, {}};
  swapped_in(24, 15);
  ctx.live->description.source = capture::source::Portal{};
  ctx.live->portal.emplace();
  ctx.live->portal->position = {1280, 0};
  ctx.live->portal->size = std::pair{1920, 1080};
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 5, 24, {{}, 15, false}});
  ASSERT_EQ(injections->retargets.size(), 2U);
  EXPECT_EQ(injections->retargets[1], capture::CaptureSource{capture::source::Portal{}});
  EXPECT_EQ(injections->region, (std::optional<host_input::TargetRect>({1280, 0, 1920, 1080})));
}

TEST_F(LiveChangeTest, AGivenUpChangeRollsBackOnTheUnchangedStateOrTenSecondsAfterAsking) {
  swapped_in(21, 15);
  ctx.live->pending->gave_up = true;
  ctx.live->pending->gave_up_at = clock.now();
  live::on_publication_state(ctx, protocol::PublicationState{kLiveChangeOwn, 3, 4, std::nullopt, {}});
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_EQ(ctx.live->description.preset.fps, 30u);
  EXPECT_EQ(rx.copy().live_change_refused->reason,
            std::optional<std::string>("O servidor não confirmou a alteração; configuração anterior restaurada"));

  swapped_in(22, 15);
  ctx.live->pending->gave_up = true;
  ctx.live->pending->gave_up_at = clock.now();
  EXPECT_EQ(live::next_wake(ctx), clock.now() + 10s);
  clock.advance(9s);
  EXPECT_TRUE(run_to_end(live::advance(ctx)).has_value());
  EXPECT_TRUE(ctx.live->pending.has_value());
  clock.advance(1s);
  EXPECT_TRUE(run_to_end(live::advance(ctx)).has_value());
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_EQ(rx.copy().live_change_refused->request, 22u);
}

TEST_F(LiveChangeTest, TheAnnouncementsFollowTheirWaits) {
  swapped_in(21, 15);
  EXPECT_EQ(live::next_wake(ctx), clock.now()) << "the first send is due at once";
  const auto start = clock.now();
  const std::vector<std::uint32_t> gaps{1, 2, 4, 4, 4, 4, 4, 4};
  std::chrono::seconds at{0};
  auto& pending = *ctx.live->pending;
  for (std::uint32_t n = 1; n <= 8; ++n) {
    // Without a connection the send itself fails; the attempt is counted first.
    (void)run_to_end(live::advance(ctx));
    EXPECT_EQ(pending.attempts, n);
    EXPECT_EQ(*pending.last_sent, start + at);
    at += std::chrono::seconds(gaps[n - 1]);
    EXPECT_EQ(live::next_wake(ctx), start + at);
    clock.advance(std::chrono::seconds(gaps[n - 1]) - 1ms);
    (void)run_to_end(live::advance(ctx));
    EXPECT_EQ(pending.attempts, n) << "not due before its wait";
    clock.advance(1ms);
  }
  (void)new_notices();
  (void)run_to_end(live::advance(ctx));
  EXPECT_TRUE(pending.gave_up);
  EXPECT_EQ(*pending.gave_up_at, start + 27s);
  EXPECT_EQ(new_notices(), std::vector<std::string>{
                               "Confirmação atrasada; consultando a configuração efetiva. A transmissão continua."});
}

TEST_F(LiveChangeTest, ClosingTheFormCancelsOnlyAChangeStillPrepared) {
  live::PendingLiveChange preparing;
  auto cancel = preparing.cancel;
  ctx.live->pending.emplace(std::move(preparing));
  ctx.state.modify([](SharedSessionState& s) { s.live_change_pending = true; });
  live::close_source_preview(ctx);
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_TRUE(cancel->load()) << "the preparation is told to stop";
  EXPECT_FALSE(rx.copy().live_change_pending);

  swapped_in(21, 15);
  ctx.state.modify([](SharedSessionState& s) { s.live_change_pending = true; });
  live::close_source_preview(ctx);
  EXPECT_TRUE(ctx.live->pending.has_value());
  EXPECT_TRUE(rx.copy().live_change_pending);
}

TEST_F(LiveChangeTest, AFailedPreparationIsReportedAndForgotten) {
  live::PendingLiveChange preparing;
  preparing.request_id = 8;
  preparing.result.emplace(std::unexpected(std::string("A fonte escolhida não está mais disponível")));
  ctx.live->pending.emplace(std::move(preparing));
  (void)new_notices();
  EXPECT_TRUE(run_to_end(live::advance(ctx)).has_value());
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_EQ(new_notices(), std::vector<std::string>{
                               "não foi possível alterar a transmissão: A fonte escolhida não está mais disponível"});
  EXPECT_FALSE(rx.copy().live_change_pending);
}

TEST_F(LiveChangeTest, APreparationForARevisionThatMovedOnIsRefused) {
  live::PendingLiveChange preparing;
  preparing.request_id = 8;
  preparing.publication_id = 3;
  preparing.expected_revision = 4;
  preparing.result.emplace(live::PreparedCapture{});
  ctx.live->pending.emplace(std::move(preparing));
  ctx.live->publication->revision = 5;
  (void)new_notices();
  EXPECT_TRUE(run_to_end(live::advance(ctx)).has_value());
  EXPECT_FALSE(ctx.live->pending.has_value());
  EXPECT_EQ(new_notices(), std::vector<std::string>{
                               "não foi possível alterar a transmissão: A publicação mudou durante a preparação"});
}

// ---- transmission commands ----

struct CappedRow {
  const char* name;
  capture::CaptureSource source;
  std::uint32_t fps;
  std::optional<capture::Size> size;
  std::uint32_t capped_fps;
  friend void PrintTo(const CappedRow& row, std::ostream* os) { *os << row.name; }
};

class CappedProfile : public ::testing::TestWithParam<CappedRow> {};

TEST_P(CappedProfile, TheLightLayerFollowsTheNewSourceWithinItsCaps) {
  const auto& row = GetParam();
  const capture::LightLayer running{
      {"vah265enc", true}, 15, 1200, capture::Size{640, 360}, capture::Size{640, 360}, settings::VideoCodec::H265};
  const auto capped = capped_source_profile(running, row.source, row.fps);
  EXPECT_EQ(capped.size, row.size);
  EXPECT_EQ(capped.source_size, capture::capture_source_size(row.source));
  EXPECT_EQ(capped.fps, row.capped_fps);
  EXPECT_EQ(capped.kbps, 2000u);
  EXPECT_EQ(capped.candidate, running.candidate);
  EXPECT_EQ(capped.codec, running.codec);
}

capture::source::Camera camera(std::uint32_t w, std::uint32_t h) {
  capture::source::Camera c;
  c.device = "/dev/video9";
  c.mode.width = w;
  c.mode.height = h;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CappedProfile,
    ::testing::Values(CappedRow{"monitor_1080p_60fps", monitor("C", 1920, 1080), 60, capture::Size{1280, 720}, 30},
                      CappedRow{"monitor_720p_15fps", monitor("A", 1280, 720), 15, capture::Size{1280, 720}, 15},
                      CappedRow{"odd_monitor_above_720", monitor("D", 1367, 769), 30, capture::Size{1278, 720}, 30},
                      CappedRow{"odd_monitor_below_720", monitor("E", 1001, 701), 30, capture::Size{1000, 700}, 30},
                      CappedRow{"tiny_monitor_zero_fps", monitor("F", 1, 0), 0, capture::Size{2, 2}, 1},
                      CappedRow{"camera_vga", camera(640, 480), 30, capture::Size{640, 480}, 30},
                      CappedRow{"portal_has_no_size", capture::source::Portal{}, 25, std::nullopt, 25},
                      CappedRow{"window_gone", capture::source::Window{0x7fffff, "fechada", "x", 1}, 30, std::nullopt,
                                30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextMonitor, StepsWrapAroundTheMonitorsInListOrder) {
  const std::vector<capture::CaptureSource> sources{monitor("A", 1280, 720), capture::source::Window{9, "w", "a", 1},
                                                    monitor("B", 1280, 720, 1280), monitor("C", 1920, 1080, 2560)};
  struct Row {
    const char* current;
    std::int8_t step;
    const char* expected;
  };
  for (const Row& row : {Row{"C", 1, "A"}, Row{"A", -1, "C"}, Row{"A", 1, "B"}, Row{"B", -1, "A"}, Row{"gone", 1, "B"},
                         Row{"A", 4, "B"}, Row{"A", -4, "C"}}) {
    auto next = next_monitor(sources, monitor(row.current, 1, 1), row.step);
    ASSERT_TRUE(next.has_value()) << row.current;
    EXPECT_EQ(next->name, row.expected) << row.current << " " << int(row.step);
  }
  EXPECT_FALSE(next_monitor({monitor("A", 1280, 720)}, monitor("A", 1, 1), 1).has_value());
}

TEST_F(LiveChangeTest, SwitchMonitorRefusalsAreNotices) {
  ctx.live->pending.emplace();
  switch_monitor(ctx, 1);
  ctx.live->pending.reset();
  ctx.live->description.source = capture::source::Portal{};
  switch_monitor(ctx, 1);
  ctx.live.reset();
  switch_monitor(ctx, 1);
  EXPECT_EQ(new_notices(), (std::vector<std::string>{"trocar de monitor: uma alteração está em andamento",
                                                     "trocar de monitor: a fonte atual não é um monitor",
                                                     "trocar de monitor: não estou transmitindo"}));
}

TEST_F(LiveChangeTest, TheFourthAutomaticRestartWithinAMinuteEndsTheTransmission) {
  auto restart = [&](bool by_user) {
    EXPECT_TRUE(run_to_end(restart_capture(ctx, "captura terminou", by_user)).has_value());
  };
  (void)new_notices();
  restart(false);
  clock.advance(10s);
  restart(false);
  clock.advance(10s);
  restart(false);
  // Asked by the user: neither counted nor limited.
  restart(true);
  ASSERT_TRUE(ctx.live.has_value());
  EXPECT_EQ(ctx.live->restart_times.size(), 3u);
  // 65 s after the first, the first one has aged out.
  clock.advance(45s);
  restart(false);
  ASSERT_TRUE(ctx.live.has_value());
  clock.advance(1s);
  restart(false);
  EXPECT_FALSE(ctx.live.has_value());
  auto notices = new_notices();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), "preparando reinício de captura (captura terminou)"), 5);
  EXPECT_NE(std::find(notices.begin(), notices.end(), "captura falhou repetidamente; transmissão encerrada"),
            notices.end());
}

TEST_F(LiveChangeTest, MuteSetsTheCaptureVolumeOnlyWhenTheCaptureCarriesSound) {
  auto& live = *ctx.live;
  live.capture.pipeline = media::OwnedPipeline(media::GstRef<GstElement>::adopt(
      gst_parse_launch("audiotestsrc ! volume name=capture_volume ! fakesink", nullptr)));
  auto volume =
      media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(live.capture.pipeline.get()), "capture_volume"));
  auto muted = [&] {
    gboolean m = FALSE;
    g_object_get(volume.get(), "mute", &m, nullptr);
    return m == TRUE;
  };
  set_capture_audio_muted(ctx, true);
  EXPECT_FALSE(muted()) << "a capture without sound is left alone";
  EXPECT_FALSE(rx.copy().live_audio_muted);
  live.capture.audio_available = true;
  set_capture_audio_muted(ctx, true);
  EXPECT_TRUE(muted());
  EXPECT_TRUE(rx.copy().live_audio_muted);
  set_capture_audio_muted(ctx, false);
  EXPECT_FALSE(muted());
  EXPECT_FALSE(rx.copy().live_audio_muted);
}

// A session ends only after the captures it let go of have stopped: here the pipeline's streaming thread is held in
// a probe, so the release cannot finish its state change until the test lets the thread go.
TEST(Releases, AreAwaitedUntilThePipelineIsGone) {
  gst_init(nullptr, nullptr);
  auto parsed = media::parse_pipeline("videotestsrc is-live=true ! fakesink name=sink");
  ASSERT_TRUE(parsed);
  struct Hold {
    std::promise<void> entered;
    std::atomic<bool> signalled{false};
    std::shared_future<void> go;
  };
  std::promise<void> go;
  Hold hold;
  hold.go = go.get_future().share();
  auto sink = media::by_name(parsed->get(), "sink");
  ASSERT_TRUE(sink);
  auto pad = media::GstRef<GstPad>::adopt(gst_element_get_static_pad(sink->get(), "sink"));
  gst_pad_add_probe(
      pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* h = static_cast<Hold*>(data);
        if (!h->signalled.exchange(true)) h->entered.set_value();
        h->go.wait();
        return GST_PAD_PROBE_OK;
      },
      &hold, nullptr);
  std::atomic<bool> finalized{false};
  g_object_weak_ref(
      G_OBJECT(parsed->get()), [](gpointer flag, GObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); },
      &finalized);
  ASSERT_NE(gst_element_set_state(parsed->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  hold.entered.get_future().wait();

  capture::CapturePipeline capture;
  capture.pipeline = std::move(*parsed);
  live::release_in_background(std::move(capture));
  EXPECT_FALSE(live::wait_for_releases(100ms)) << "the streaming thread is still held";
  EXPECT_FALSE(finalized.load());
  go.set_value();
  EXPECT_TRUE(live::wait_for_releases(60s));
  EXPECT_TRUE(finalized.load()) << "once the releases ended, the pipeline is gone";
}

// What the release waits for runs before the stop: a start still under way would otherwise set the pipeline
// playing again after it was stopped.
TEST(Releases, StopThePipelineOnlyAfterWhatTheyWaitFor) {
  gst_init(nullptr, nullptr);
  auto parsed = media::parse_pipeline("videotestsrc is-live=true ! fakesink");
  ASSERT_TRUE(parsed);
  ASSERT_NE(gst_element_set_state(parsed->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(parsed->get(), nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  auto watched = media::GstRef<GstElement>::share(parsed->get());
  std::promise<void> go;
  std::promise<void> waiting;
  capture::CapturePipeline capture;
  capture.pipeline = std::move(*parsed);
  live::release_in_background(std::move(capture), std::nullopt,
                              [go = go.get_future(), &waiting]() mutable {
                                waiting.set_value();
                                go.wait();
                              });
  waiting.get_future().wait();
  GstState now = GST_STATE_VOID_PENDING;
  gst_element_get_state(watched.get(), &now, nullptr, 0);
  EXPECT_EQ(now, GST_STATE_PLAYING) << "not stopped while what it waits for runs";
  go.set_value();
  ASSERT_TRUE(live::wait_for_releases(60s));
  gst_element_get_state(watched.get(), &now, nullptr, 0);
  EXPECT_EQ(now, GST_STATE_NULL);
}

}  // namespace
}  // namespace zorvane::session
