// The mixer's runtime: the plan from request and scan, and the mix and its branches on real pipelines with test
// sources as capture heads.
#include "app/audio_mixer/runtime.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/runtime/test_env.hpp"
#include "tests/support/fake_encoders.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

using namespace std::chrono_literals;
using media::GstRef;

AudioApp app(std::string key, std::vector<AudioNode> nodes) {
  return AudioApp{key, key, std::move(nodes), std::nullopt, std::nullopt, true};
}

MixerRequest request(MixerMode mode, std::map<std::string, Application> apps = {}) {
  MixerRequest r;
  r.config.mode = mode;
  r.config.applications = std::move(apps);
  r.audio = true;
  r.live = true;
  return r;
}

WantedSource node(const std::string& label, const std::string& serial, std::uint32_t pid, double volume = 1.0,
                  bool muted = false) {
  return WantedSource{label, kNodeHead, volume, muted, serial, pid};
}
const WantedSource kDesktop{"source", kDesktopHead, 1.0, false, std::nullopt, 0};

TEST(MixPlan, Table) {
  const std::vector<AudioApp> scan{app("firefox", {{"10", 100}, {"11", 100}}), app("mpv", {{"20", 200}}),
                                   app("spotify", {{"30", 100}})};
  const std::map<std::string, Application> stored{{"firefox", {"Firefox", true, 150, false}},
                                                  {"mpv", {"mpv", false, 50, false}},
                                                  {"spotify", {"Spotify", true, 40, true}},
                                                  {"absent", {"Absent", true, 100, false}}};
  auto window = [](std::uint32_t pid) {
    MixerRequest r = request(MixerMode::Source);
    r.source = capture::source::Window{7, "t", "a", pid};
    return r;
  };
  struct Row {
    const char* name;
    MixerRequest request;
    std::vector<AudioApp> scan;
    std::map<std::string, WantedSource> wanted;
  };
  const std::vector<Row> rows{
      {"applications: selected and playing, volumes capped", request(MixerMode::Applications, stored), scan,
       {{"node:10", node("firefox", "10", 100)}, {"node:11", node("firefox", "11", 100)},
        {"node:30", node("spotify", "30", 100, 0.4, true)}}},
      {"applications: nothing selected plays, no fallback", request(MixerMode::Applications, stored),
       {app("mpv", {{"20", 200}})}, {}},
      {"source: a window's process owns two streams", window(100), scan,
       {{"node:10", node("firefox", "10", 100)}, {"node:11", node("firefox", "11", 100)},
        {"node:30", node("spotify", "30", 100)}}},
      {"source: a window whose process plays nothing", window(999), scan, {{"monitor", kDesktop}}},
      {"source: a window without a process", window(0), scan, {{"monitor", kDesktop}}},
      {"source: a monitor", request(MixerMode::Source), scan, {{"monitor", kDesktop}}},
  };
  for (const Row& row : rows) EXPECT_EQ(plan_mix(row.request, row.scan, false).wanted, row.wanted) << row.name;

  MixerRequest silent = request(MixerMode::Applications, stored);
  silent.audio = false;
  EXPECT_TRUE(plan_mix(silent, scan, false).wanted.empty());
  MixerRequest source_silent = request(MixerMode::Source);
  source_silent.audio = false;
  EXPECT_TRUE(plan_mix(source_silent, scan, false).wanted.empty());
}

TEST(MixPlan, Master) {
  struct Row {
    bool audio, muted, live, failed;
    bool master_muted;
  };
  for (const Row& row : {Row{true, false, true, false, false}, Row{false, false, true, false, true},
                         Row{true, true, true, false, true}, Row{true, false, false, false, true},
                         Row{true, false, true, true, true}}) {
    MixerRequest r = request(MixerMode::Source);
    r.audio = row.audio;
    r.muted = row.muted;
    r.live = row.live;
    EXPECT_EQ(plan_mix(r, {}, row.failed).master_muted, row.master_muted)
        << row.audio << row.muted << row.live << row.failed;
  }
  MixerRequest loud = request(MixerMode::Source);
  for (auto [volume, master] : {std::pair{0, 0.0}, std::pair{55, 0.55}, std::pair{100, 1.0}, std::pair{250, 1.0}}) {
    loud.config.volume = static_cast<std::uint8_t>(volume);
    EXPECT_DOUBLE_EQ(plan_mix(loud, {}, false).master_volume, master) << volume;
  }
}

class Mix : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    for (const char* name : {"audiomixer", "audiodynamic", "opusenc", "rtpopuspay", "level", "audiotestsrc"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) GTEST_SKIP() << name << " is not installed here";
      gst_object_unref(factory);
    }
  }

  MixRuntime build(int kbps = 128) {
    auto [tx, rx] = zorvane::runtime::bounded<capture::CapturedPacket>(kPacketQueueCapacity);
    packets = std::move(rx);
    auto built = build_pipeline(kbps, false, std::move(tx));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    return std::move(*built);
  }

  // Polls every 10 ms, as the mixer does, until `done` or `limit` passes.
  template <class F>
  bool poll_until(MixRuntime& mix, Instant& now, F&& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      now = std::chrono::steady_clock::now();
      poll_capture_buses(mix, now);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  zorvane::runtime::Receiver<capture::CapturedPacket> packets;
};

WantedSource tone(const std::string& label, const std::string& head = "audiotestsrc is-live=true wave=sine") {
  return WantedSource{label, head, 1.0, false, std::nullopt, 0};
}

GstElement* element_of_factory(GstElement* bin, const char* factory) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(element);
    if (f != nullptr && std::string_view(GST_OBJECT_NAME(f)) == factory) found = element;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

TEST_F(Mix, OpusBitRateIsClamped) {
  for (auto [kbps, bitrate] : {std::pair{16, 32000}, std::pair{128, 128000}, std::pair{600, 510000}}) {
    MixRuntime mix = build(kbps);
    GstElement* opus = element_of_factory(mix.pipeline.get(), "opusenc");
    ASSERT_NE(opus, nullptr);
    gint read = 0;
    g_object_get(opus, "bitrate", &read, nullptr);
    EXPECT_EQ(read, bitrate) << kbps;
  }
}

TEST_F(Mix, SilenceStillGivesOpusPackets) {
  MixRuntime mix = build();
  auto first = packets.receive_until(std::chrono::steady_clock::now() + 3s, zorvane::runtime::system_clock());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<capture::track::Audio>(first->track));
  EXPECT_GT(first->payload.size(), 0u);
  GstElement* pay = element_of_factory(mix.pipeline.get(), "rtpopuspay");
  ASSERT_NE(pay, nullptr);
  guint pt = 0;
  g_object_get(pay, "pt", &pt, nullptr);
  EXPECT_EQ(pt, 111u);
}

TEST_F(Mix, ABranchKeepsTheMixLatencyConfigured) {
  // A live mix whose inputs answer no sound latency falls back to waiting on every input and asks again on each
  // output buffer.
  MixRuntime mix = build();
  Instant now = std::chrono::steady_clock::now();
  reconcile_sources(mix, {{"node:1", tone("app")}}, now);
  ASSERT_EQ(mix.sources.size(), 1u) << (mix.ended.empty() ? "" : mix.ended.begin()->second);
  auto src = GstRef<GstPad>::adopt(gst_element_get_static_pad(mix.mix.get(), "src"));
  GstQuery* query = gst_query_new_latency();
  ASSERT_TRUE(gst_pad_query(src.get(), query));
  gboolean live = FALSE;
  GstClockTime min = 0;
  GstClockTime max = 0;
  gst_query_parse_latency(query, &live, &min, &max);
  gst_query_unref(query);
  EXPECT_TRUE(live);
  EXPECT_GE(min, 40 * GST_MSECOND);
  EXPECT_TRUE(max == GST_CLOCK_TIME_NONE || max >= min) << max;
}

TEST_F(Mix, TwoNodesOfOneLabelGetBinsOneAndTwo) {
  MixRuntime mix = build();
  Instant now = std::chrono::steady_clock::now();
  reconcile_sources(mix, {{"node:1", tone("app")}, {"node:2", tone("app")}}, now);
  ASSERT_EQ(mix.sources.size(), 2u) << (mix.ended.empty() ? "" : mix.ended.begin()->second);
  EXPECT_STREQ(GST_OBJECT_NAME(mix.sources.at("node:1").bin.get()), "input_1");
  EXPECT_STREQ(GST_OBJECT_NAME(mix.sources.at("node:2").bin.get()), "input_2");
  // Both meter into one entry; "total" never lands there.
  ASSERT_TRUE(poll_until(mix, now, [&] { return mix.levels.contains("app") && mix.total_level.has_value(); }));
  EXPECT_EQ(mix.levels.size(), 1u);
  EXPECT_GT(mix.levels.at("app"), -20.0f);

  // The gain follows the wanted volume and mute without a rebuild.
  reconcile_sources(mix, {{"node:1", WantedSource{"app", tone("app").launch, 0.25, true, std::nullopt, 0}},
                          {"node:2", tone("app")}},
                    now);
  gdouble volume = 0;
  gboolean muted = FALSE;
  g_object_get(mix.sources.at("node:1").gain.get(), "volume", &volume, "mute", &muted, nullptr);
  EXPECT_DOUBLE_EQ(volume, 0.25);
  EXPECT_TRUE(muted);
  EXPECT_EQ(mix.inputs, 2u);

  // Unwanted: removed, its pad given back, its level dropped on the next poll.
  GstElement* mixer = mix.mix.get();
  reconcile_sources(mix, {}, now);
  EXPECT_TRUE(mix.sources.empty());
  EXPECT_EQ(mixer->numsinkpads, 1u);  // the silent source's
  poll_capture_buses(mix, now);
  EXPECT_TRUE(mix.levels.empty());
}

TEST_F(Mix, AnEndedCaptureIsRetriedAfterThreeSeconds) {
  MixRuntime mix = build();
  Instant now = std::chrono::steady_clock::now();
  const std::map<std::string, WantedSource> wanted{
      {"node:5", tone("app", "audiotestsrc is-live=true num-buffers=5")}};
  reconcile_sources(mix, wanted, now);
  ASSERT_EQ(mix.sources.size(), 1u);
  ASSERT_TRUE(poll_until(mix, now, [&] { return mix.sources.empty(); }));
  EXPECT_EQ(mix.ended.at("app"), "Aplicativo encerrou a captura");
  ASSERT_TRUE(mix.cooldown.contains("node:5"));
  EXPECT_EQ(mix.cooldown.at("node:5"), now + 3s);
  const Instant ended_at = now;

  reconcile_sources(mix, wanted, ended_at + 2999ms);
  EXPECT_TRUE(mix.sources.empty());
  EXPECT_EQ(mix.ended.at("app"), "Aplicativo encerrou a captura");
  reconcile_sources(mix, wanted, ended_at + 3s);
  ASSERT_EQ(mix.sources.size(), 1u);
  EXPECT_STREQ(GST_OBJECT_NAME(mix.sources.at("node:5").bin.get()), "input_2");
  EXPECT_FALSE(mix.ended.contains("app"));

  // No longer wanted: cool-down and ended text are forgotten.
  ASSERT_TRUE(poll_until(mix, now, [&] { return mix.sources.empty(); }));
  reconcile_sources(mix, {}, now);
  EXPECT_TRUE(mix.cooldown.empty());
  EXPECT_TRUE(mix.ended.empty());
}

TEST_F(Mix, AnUnknownHeadIsRetriedEveryThreeSeconds) {
  MixRuntime mix = build();
  const Instant t0 = std::chrono::steady_clock::now();
  const std::map<std::string, WantedSource> wanted{{"node:9", tone("app", "zorvanenosuchsource")}};
  reconcile_sources(mix, wanted, t0);
  EXPECT_TRUE(mix.sources.empty());
  ASSERT_TRUE(mix.ended.contains("app"));
  EXPECT_NE(mix.ended.at("app").find("zorvanenosuchsource"), std::string::npos) << mix.ended.at("app");
  EXPECT_EQ(mix.inputs, 1u);
  // The failed bin was taken out again.
  EXPECT_EQ(mix.mix.get()->numsinkpads, 1u);
  reconcile_sources(mix, wanted, t0 + 1s);
  EXPECT_EQ(mix.inputs, 1u);
  reconcile_sources(mix, wanted, t0 + 3s);
  EXPECT_EQ(mix.inputs, 2u);
  reconcile_sources(mix, wanted, t0 + 5s);
  EXPECT_EQ(mix.inputs, 2u);
  reconcile_sources(mix, wanted, t0 + 6s);
  EXPECT_EQ(mix.inputs, 3u);
}

TEST_F(Mix, AMixBusErrorMutesForGood) {
  MixRuntime mix = build();
  set_master(mix, 1.0, false);
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "saída quebrou");
  gst_element_post_message(mix.master.get(),
                           gst_message_new_error(GST_OBJECT(mix.master.get()), error, "test"));
  g_error_free(error);
  poll_capture_buses(mix, std::chrono::steady_clock::now());
  EXPECT_EQ(mix.error, "saída quebrou");
  gboolean muted = FALSE;
  g_object_get(mix.master.get(), "mute", &muted, nullptr);
  EXPECT_TRUE(muted);
  // Every later pass plans the master muted.
  EXPECT_TRUE(plan_mix(request(MixerMode::Source), {}, mix.error.has_value()).master_muted);
}

TEST_F(Mix, AMissingElementIsNamed) {
  zorvane::test::RemovedElement gone("opusenc");
  auto [tx, rx] = zorvane::runtime::bounded<capture::CapturedPacket>(4);
  auto built = build_pipeline(128, false, std::move(tx));
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(built.error().find("opusenc"), std::string::npos) << built.error();
  // The start hands the same text back.
  MixerRequest r = request(MixerMode::Source);
  auto started = start(r, 128, false, StartOptions{.ready_timeout = 5000ms, .before_build = {}, .scan = {}});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), built.error());
}

// A scan of the test's own: a watch it writes, no thread.
struct FakeScan {
  zorvane::runtime::BroadcastWriter<AudioScan> writer;
  std::function<discovery::ScanHandle()> factory;
};
FakeScan fake_scan(AudioScan value) {
  auto [tx, rx] = zorvane::runtime::make_broadcast(std::move(value));
  auto reader = std::make_shared<zorvane::runtime::BroadcastReader<AudioScan>>(std::move(rx));
  return FakeScan{std::move(tx), [reader] {
                    auto [stop_tx, stop_rx] = zorvane::runtime::unbounded<discovery::Stop>();
                    return discovery::ScanHandle(std::move(stop_tx), *reader, std::thread());
                  }};
}

TEST_F(Mix, AStalledBuildTimesOutAndLeavesNoPipeline) {
  const std::uint64_t before = live_mix_pipelines();
  auto scan = fake_scan({});
  std::atomic<bool> built{false};
  auto started = start(request(MixerMode::Source), 128, false,
                       StartOptions{.ready_timeout = 100ms,
                                    .before_build = [&] {
                                      std::this_thread::sleep_for(500ms);
                                      built = true;
                                    },
                                    .scan = scan.factory});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Mixer não iniciou a tempo");
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!built && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(built);
  while (live_mix_pipelines() != before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live_mix_pipelines(), before);
}

TEST_F(Mix, TheThreadAddsFoundApplicationsAndPublishes) {
  const std::uint64_t before = live_mix_pipelines();
  auto scan = fake_scan(AudioScan{{app("firefox", {{"1", 10}})}, std::nullopt});
  MixerRequest r = request(MixerMode::Source);
  r.audio = false;
  r.revision = 7;
  r.config.applications = {{"mpv", Application{"mpv", true, 20, false}}};
  auto started = start(r, 64, true, StartOptions{.ready_timeout = 5000ms, .before_build = {}, .scan = scan.factory});
  ASSERT_TRUE(started.has_value()) << started.error();
  MixerHandle handle = std::move(*started);
  EXPECT_GT(handle.instance, 0u);
  ASSERT_TRUE(handle.status.wait_changed(2s));
  MixerStatus status = handle.status.copy();
  EXPECT_EQ(status.revision, 7u);
  EXPECT_EQ(status.applications.at("firefox"), (Application{"firefox", false, 100, false}));
  EXPECT_EQ(status.applications.at("mpv"), (Application{"mpv", true, 20, false}));
  EXPECT_TRUE(status.levels.empty());
  // The owner's own copy of the request holds the found application too.
  EXPECT_TRUE(handle.request.subscribe().copy().config.applications.contains("firefox"));
  // Silence still flows as Opus packets.
  auto packet = handle.packets.receive_until(std::chrono::steady_clock::now() + 3s, zorvane::runtime::system_clock());
  ASSERT_TRUE(packet.has_value());

  // A new revision is published within about 100 ms.
  handle.request.modify([](MixerRequest& q) { q.revision = 8; });
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (handle.status.read([](const MixerStatus& s) { return s.revision; }) != 8 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(handle.status.read([](const MixerStatus& s) { return s.revision; }), 8u);

  // Dropping the handle stops the thread, which tears the mix down.
  { auto dropped = std::move(handle); }
  while (live_mix_pipelines() != before && std::chrono::steady_clock::now() < end + 3s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live_mix_pipelines(), before);
}

}  // namespace
}  // namespace zorvane::audio_mixer::runtime
