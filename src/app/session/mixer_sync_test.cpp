// The session's side of the audio mixer on a stand-in mixer (the test holds the mixer thread's ends): the link's
// rounds, the mixer configuration command with its refusals and kept applications, and the mute with and without
// a mixer.
#include "app/session/mixer_sync.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/media/gst_ref.hpp"
#include "app/session/context.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission_commands.hpp"

namespace zorvane::session {
namespace {

using audio_mixer::Application;
using audio_mixer::Config;
using audio_mixer::MixerMode;
using audio_mixer::runtime::Level;
using audio_mixer::runtime::MixerRequest;
using audio_mixer::runtime::MixerStatus;
using audio_mixer::runtime::MixerThreadEnds;
using capture::source::Monitor;

Monitor mixer_monitor(std::string name) {
  return Monitor{std::move(name), 0, 1280, 720, 0, 0};
}

class MixerSync : public ::testing::Test {
 public:
  MixerSync() : MixerSync(make_state_channel({})) {}

  void SetUp() override {
    gst_init(nullptr, nullptr);
    preset.audio = true;
    ctx.live.emplace();
    ctx.live->description = LiveDescription{mixer_monitor("A"), preset, std::nullopt};
    ctx.state.modify([&](SharedSessionState& s) {
      s.live_config = LiveConfig{std::nullopt, preset, mixer_monitor("A")};
    });
    ctx.state.add_wake_hook([this] { ++state_wakes; });
  }

  // A stand-in mixer given to the transmission: its request is what the transmission had when it started it.
  MixerThreadEnds& with_mixer(Config config = {}, std::uint64_t revision = 0) {
    MixerRequest request{mixer_monitor("A"), std::move(config), revision, true, false, false};
    auto link = audio_mixer::runtime::make_link(std::move(request));
    instance = link.handle.instance;
    attach_mixer(ctx, std::move(link.handle));
    mixer.emplace(std::move(link.thread));
    mixer->request.add_wake_hook([this] { ++mixer_wakes; });
    return *mixer;
  }

  MixerRequest request() { return mixer->request.copy(); }

  std::vector<std::string> new_notices() {
    auto notices = rx.copy().notices;
    std::vector<std::string> out(notices.begin() + static_cast<std::ptrdiff_t>(seen_notices), notices.end());
    seen_notices = notices.size();
    return out;
  }

  runtime::ManualClock clock;
  StateReceiver rx;
  std::expected<void, std::string> prerequisites;
  SessionContext ctx;
  settings::Preset preset;
  std::optional<MixerThreadEnds> mixer;
  std::uint64_t instance = 0;
  int mixer_wakes = 0;
  int state_wakes = 0;
  std::size_t seen_notices = 0;

 private:
  static SessionOptions options(runtime::ManualClock& clock, std::expected<void, std::string>& prerequisites) {
    SessionOptions o;
    o.clock = &clock;
    o.mixer_prerequisites = [&prerequisites] { return prerequisites; };
    return o;
  }
  explicit MixerSync(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(options(clock, prerequisites), std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

// ---- the link's rounds ----

TEST_F(MixerSync, TheMixerIdentityIsPublishedAndDiffersPerMixer) {
  with_mixer();
  const auto first = instance;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(rx.copy().mixer_instance, first);
  with_mixer();
  EXPECT_NE(instance, first);
  EXPECT_EQ(rx.copy().mixer_instance, instance);
}

TEST_F(MixerSync, AnUnchangedRoundWakesNobody) {
  with_mixer();
  const auto request_version = mixer->request.version();
  const auto state_version = rx.version();
  for (int round = 0; round < 3; ++round)
    sync_mixer_link(ctx);
  EXPECT_EQ(mixer->request.version(), request_version);
  EXPECT_EQ(mixer_wakes, 0);
  EXPECT_EQ(rx.version(), state_version);
  EXPECT_EQ(state_wakes, 1) << "only the identity's publication";
}

TEST_F(MixerSync, AMonitorSwitchWakesTheMixerOnce) {
  with_mixer();
  ctx.live->description.source = mixer_monitor("B");
  sync_mixer_link(ctx);
  sync_mixer_link(ctx);
  EXPECT_EQ(mixer_wakes, 1);
  EXPECT_EQ(request().source, capture::CaptureSource(mixer_monitor("B")));
  // The rest of the request is the mixer's and the commands'.
  EXPECT_TRUE(request().audio);
  EXPECT_FALSE(request().live);
}

TEST_F(MixerSync, TheCaptureStartAndTheAudioSwitchReachTheRequest) {
  with_mixer();
  ctx.live->pipeline_started = true;
  sync_mixer_link(ctx);
  EXPECT_TRUE(request().live);
  EXPECT_EQ(mixer_wakes, 1);
  ctx.live->description.preset.audio = false;
  sync_mixer_link(ctx);
  sync_mixer_link(ctx);
  EXPECT_FALSE(request().audio);
  EXPECT_EQ(mixer_wakes, 2);
}

TEST_F(MixerSync, ANewStatusIsCopiedOnceAndAClosedOneNoLonger) {
  with_mixer();
  MixerStatus status;
  status.error = "mix parou";
  status.applications["firefox"] = Application{"Firefox", true, 80, false};
  status.revision = 9;
  status.levels["firefox"] = -12.5F;
  status.ended["mpv"] = "Aplicativo encerrou a captura";
  status.total_level = Level{-20.F, -6.F};
  mixer->status.send(status);
  sync_mixer_link(ctx);
  auto s = rx.copy();
  EXPECT_EQ(s.mixer_status, std::optional<std::string>("mix parou"));
  EXPECT_EQ(s.mixer_tables, (MixerTables{status.applications, status.levels, status.ended, 9}));
  EXPECT_EQ(s.mixer_level, (std::optional<std::pair<float, float>>(std::pair{-20.F, -6.F})));
  EXPECT_EQ(s.live_audio_level, s.mixer_level);

  const auto copied = rx.version();
  sync_mixer_link(ctx);
  EXPECT_EQ(rx.version(), copied) << "an unchanged status is not copied again";

  // The mixer thread publishes once more and ends.
  status.revision = 10;
  status.total_level.reset();
  mixer->status.send(status);
  { auto gone = std::move(mixer->status); }
  sync_mixer_link(ctx);
  sync_mixer_link(ctx);
  EXPECT_EQ(rx.version(), copied);
  EXPECT_EQ(rx.copy().mixer_tables.revision, 9u) << "the last copy stays";
}

TEST_F(MixerSync, NothingWithoutAMixer) {
  const auto state_version = rx.version();
  sync_mixer_link(ctx);
  ctx.live.reset();
  sync_mixer_link(ctx);
  EXPECT_EQ(rx.version(), state_version);
}

// ---- the mixer configuration ----

Config applications_config() {
  Config c;
  c.mode = MixerMode::Applications;
  c.applications["b"] = Application{"B", true, 40, false};
  return c;
}

TEST_F(MixerSync, UpdatesThatAreDroppedChangeNothing) {
  struct Row {
    const char* name;
    void (*arrange)(MixerSync&, std::uint64_t& instance, std::uint64_t& revision);
    const char* notice;
  };
  const Row rows[] = {
      {"same revision", [](MixerSync&, std::uint64_t&, std::uint64_t& revision) { revision = 5; }, nullptr},
      {"older revision", [](MixerSync&, std::uint64_t&, std::uint64_t& revision) { revision = 4; }, nullptr},
      {"another mixer", [](MixerSync&, std::uint64_t& instance, std::uint64_t&) { instance += 1000; }, nullptr},
      {"no mixer", [](MixerSync& t, std::uint64_t&, std::uint64_t&) { t.ctx.live->mixer.reset(); }, nullptr},
      {"no transmission", [](MixerSync& t, std::uint64_t&, std::uint64_t&) { t.ctx.live.reset(); }, nullptr},
      {"prerequisites missing",
       [](MixerSync& t, std::uint64_t&, std::uint64_t&) {
         t.prerequisites = std::unexpected(std::string("Mixer requer PipeWire em execução."));
       },
       "Mixer requer PipeWire em execução."},
  };
  for (const Row& row : rows) {
    SetUp();
    prerequisites = {};
    Config start;
    start.applications["a"] = Application{"A", false, 100, false};
    with_mixer(start, 5);
    (void)new_notices();
    std::uint64_t to = instance;
    std::uint64_t revision = 6;
    row.arrange(*this, to, revision);
    const auto before = request();
    const auto state_before = rx.copy();
    auto config = applications_config();
    config.muted = true;
    update_mixer(ctx, to, revision, config);
    EXPECT_EQ(request(), before) << row.name;
    EXPECT_EQ(new_notices(), row.notice ? std::vector<std::string>{row.notice} : std::vector<std::string>{})
        << row.name;
    EXPECT_EQ(rx.copy().live_audio_muted, state_before.live_audio_muted) << row.name;
    if (ctx.live) {
      EXPECT_EQ(ctx.live->description.preset.mixer, preset.mixer) << row.name;
    }
  }
}

TEST_F(MixerSync, AnAppliedUpdateKeepsDiscoveredApplicationsAndLimitsVolumes) {
  Config start;
  start.applications["a"] = Application{"A (descoberto)", false, 100, false};
  start.applications["b"] = Application{"B", false, 100, false};
  with_mixer(start, 5);
  Config update;
  update.mode = MixerMode::Applications;
  update.volume = 180;
  update.muted = true;
  update.applications["b"] = Application{"B", true, 250, true};
  update.applications["c"] = Application{"C", true, 30, false};
  update_mixer(ctx, instance, 6, update);

  Config expected = update;
  expected.volume = 100;
  expected.applications["b"].volume = 100;
  expected.applications["a"] = start.applications["a"];
  const auto r = request();
  EXPECT_EQ(r.config, expected);
  EXPECT_TRUE(r.muted);
  EXPECT_EQ(r.revision, 6u);
  EXPECT_EQ(mixer_wakes, 1);
  EXPECT_EQ(ctx.live->description.preset.mixer, expected);
  const auto s = rx.copy();
  EXPECT_TRUE(s.live_audio_muted);
  ASSERT_TRUE(s.live_config.has_value());
  EXPECT_EQ(s.live_config->preset.mixer, expected);
  EXPECT_TRUE(new_notices().empty());

  // Source mode asks no prerequisites.
  prerequisites = std::unexpected(std::string("Mixer indisponível: componente pulsesrc ausente."));
  Config source_mode;
  update_mixer(ctx, instance, 7, source_mode);
  EXPECT_EQ(request().revision, 7u);
  EXPECT_EQ(request().config.mode, MixerMode::Source);
  EXPECT_EQ(request().config.applications.size(), 3u);
  EXPECT_FALSE(rx.copy().live_audio_muted);
}

// ---- the mute ----

TEST_F(MixerSync, MuteWithAMixerSetsBothFlagsAndTheState) {
  with_mixer();
  set_capture_audio_muted(ctx, true);
  EXPECT_TRUE(request().muted);
  EXPECT_TRUE(request().config.muted);
  EXPECT_EQ(mixer_wakes, 1);
  EXPECT_TRUE(ctx.live->description.preset.mixer.muted);
  EXPECT_TRUE(rx.copy().live_audio_muted);
  set_capture_audio_muted(ctx, false);
  EXPECT_FALSE(request().muted);
  EXPECT_FALSE(request().config.muted);
  EXPECT_FALSE(rx.copy().live_audio_muted);
}

TEST_F(MixerSync, MuteWithoutAMixerNeedsTheCaptureVolume) {
  struct Row {
    const char* name;
    const char* pipeline;
    bool sound;
    bool muted;
  };
  for (const Row& row : {Row{"capture_volume", "audiotestsrc ! volume name=capture_volume ! fakesink", true, true},
                         Row{"no capture_volume", "audiotestsrc ! volume name=other ! fakesink", true, false},
                         Row{"no sound", "audiotestsrc ! volume name=capture_volume ! fakesink", false, false}}) {
    SetUp();
    ctx.live->capture.pipeline =
        media::OwnedPipeline(media::GstRef<GstElement>::adopt(gst_parse_launch(row.pipeline, nullptr)));
    ctx.live->capture.audio_available = row.sound;
    const auto version = rx.version();
    set_capture_audio_muted(ctx, true);
    EXPECT_EQ(rx.copy().live_audio_muted, row.muted) << row.name;
    if (!row.muted) {
      EXPECT_EQ(rx.version(), version) << row.name;
    }
    auto volume = media::GstRef<GstElement>::adopt(
        gst_bin_get_by_name(GST_BIN(ctx.live->capture.pipeline.get()), "capture_volume"));
    if (volume) {
      gboolean m = FALSE;
      g_object_get(volume.get(), "mute", &m, nullptr);
      EXPECT_EQ(m == TRUE, row.muted) << row.name;
    }
    ctx.room.live_audio_muted = false;
    publish(ctx.state, ctx.room);
  }
  ctx.live.reset();
  set_capture_audio_muted(ctx, true);
  EXPECT_FALSE(rx.copy().live_audio_muted);
}

}  // namespace
}  // namespace zorvane::session
