// The capture side of a transmission start with stand-in GPU encoders: which encoder is chosen, which layers and
// light layer are made, which notices are posted in which order, and the audio-less rebuild; on an Xvfb monitor.
#include "app/media/transmission_start.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/media/encoders.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::capture {
namespace {

using test::FakeEncoder;

// Every fake factory a test may install; each test starts with none of them.
constexpr const char* kFakes[] = {"nvh264enc",    "qsvh264enc",   "nvh265enc",  "qsvh265enc",
                                  "nvav1enc",     "qsvav1enc",    "vah264enc",  "vah265enc",
                                  "vaapih264enc", "vaapih265enc", "vapostproc", "vaapipostproc"};

void no_fakes() {
  for (const char* name : kFakes)
    test::remove_element(name);
  test::forget_fake_bitrates();
}

struct Recorder {
  bool sfu = true;
  bool connected = true;
  bool mixer = false;
  bool controlled = false;
  std::vector<std::string> notices;

  StartHooks hooks() {
    StartHooks h;
    h.controlled = [this] { return controlled; };
    h.room_has_sfu = [this] { return sfu; };
    h.connected = [this] { return connected; };
    h.use_mixer = [this] { return mixer; };
    h.notice = [this](std::string n) { notices.push_back(std::move(n)); };
    return h;
  }
};

std::expected<CaptureStart, StartError> run_start(TransmissionInputs inputs, const StartHooks& hooks) {
  boost::asio::io_context io;
  std::optional<std::expected<CaptureStart, StartError>> out;
  boost::asio::co_spawn(io, prepare_capture_start(std::move(inputs), hooks), [&](std::exception_ptr e, auto result) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(result));
  });
  io.run();
  return std::move(*out);
}

settings::Preset preset(VideoCodec codec, bool layers = true, bool audio = false) {
  settings::Preset p;
  p.codec = codec;
  p.fps = 30;
  p.kbps = 6000;
  p.layers = layers;
  p.audio = audio;
  return p;
}

std::string gst_text(const StartError& e) {
  if (const auto* gst = std::get_if<start_error::Gst>(&e)) return gst->text;
  return "WsClosed";
}

class EncoderChoice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override { no_fakes(); }
  void TearDown() override { no_fakes(); }
  std::vector<std::string> notices;
  std::function<void(std::string)> notice = [this](std::string n) { notices.push_back(std::move(n)); };
};

TEST_F(EncoderChoice, WorkingHardwareIsChosenAfterItsProbe) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::Works));
  auto chosen = choose_encoder(preset(VideoCodec::H264), notice);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, (EncoderCandidate{"nvh264enc", true}));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(test::fake_last_bitrate("nvh264enc"), 6000u);
}

TEST_F(EncoderChoice, OneThatCannotStartGivesWayToTheNext) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::FailsToStart));
  ASSERT_TRUE(test::install_fake_encoder("qsvh264enc", FakeEncoder::Works));
  auto chosen = choose_encoder(preset(VideoCodec::H264), notice);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, (EncoderCandidate{"qsvh264enc", true}));
  EXPECT_EQ(notices, (std::vector<std::string>{"codificador nvh264enc não funcionou; tentando o próximo"}));
}

TEST_F(EncoderChoice, OnesFailingAfterStartGiveWayToSoftware) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::FailsAfterStart));
  ASSERT_TRUE(test::install_fake_encoder("qsvh264enc", FakeEncoder::FailsAfterStart));
  auto chosen = choose_encoder(preset(VideoCodec::H264), notice);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, (EncoderCandidate{"x264enc", false}));
  EXPECT_EQ(notices, (std::vector<std::string>{"codificador nvh264enc não funcionou; tentando o próximo",
                                               "codificador qsvh264enc não funcionou; tentando o próximo"}));
}

TEST_F(EncoderChoice, Av1WithoutAWorkingGpuAndVp8NeverWork) {
  ASSERT_TRUE(test::install_fake_encoder("nvav1enc", FakeEncoder::FailsToStart));
  ASSERT_TRUE(test::install_fake_encoder("qsvav1enc", FakeEncoder::FailsAfterStart));
  auto av1 = choose_encoder(preset(VideoCodec::Av1), notice);
  ASSERT_FALSE(av1.has_value());
  EXPECT_EQ(av1.error(), "nenhum codificador AV1 utilizável");
  EXPECT_EQ(notices.size(), 2u);
  auto vp8 = choose_encoder(preset(VideoCodec::Vp8), notice);
  ASSERT_FALSE(vp8.has_value());
  EXPECT_EQ(vp8.error(), "nenhum codificador VP8 utilizável");
}

TEST_F(EncoderChoice, ProbeRateIsAtLeast500) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::Works));
  auto p = preset(VideoCodec::H264);
  p.kbps = 300;
  ASSERT_TRUE(choose_encoder(p, notice).has_value());
  EXPECT_EQ(test::fake_last_bitrate("nvh264enc"), 500u);
  p.kbps = 501;
  ASSERT_TRUE(choose_encoder(p, notice).has_value());
  EXPECT_EQ(test::fake_last_bitrate("nvh264enc"), 501u);
}

TEST_F(EncoderChoice, StartupListAndProbes) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::FailsToStart));
  ASSERT_TRUE(test::install_fake_encoder("nvh265enc", FakeEncoder::Works, true));
  auto found = available_encoders(kOfferedCodecs);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], (std::pair{VideoCodec::H264, EncoderCandidate{"nvh264enc", true}}));
  EXPECT_EQ(found[1], (std::pair{VideoCodec::H265, EncoderCandidate{"nvh265enc", true}}));
  EXPECT_TRUE(encoder_accepts_p010("nvh265enc"));
  EXPECT_FALSE(encoder_accepts_p010("nvh264enc"));
  EXPECT_FALSE(encoder_accepts_p010("zorvane-no-such-encoder"));

  ::unsetenv("ZORVANE_PROBE");
  EXPECT_EQ(startup_encoder_check().encoders.front().candidate.element, "nvh264enc") << "no probes unless asked";
  ::setenv("ZORVANE_PROBE", "", 1);
  auto probed = startup_encoder_check();
  ::unsetenv("ZORVANE_PROBE");
  ASSERT_FALSE(probed.encoders.empty());
  EXPECT_EQ(probed.encoders.front().codec, VideoCodec::H265) << "the failed H.264 GPU encoder is not replaced";
  EXPECT_TRUE(probed.encoders.front().p010);
}

// The caps of a real plug-in's pad template, read before any stand-in of the same name is installed; empty when
// the factory is not there (no GPU).
std::string real_template_caps(const char* factory_name, GstPadDirection direction) {
  GstElementFactory* factory = gst_element_factory_find(factory_name);
  if (factory == nullptr) return {};
  std::string out;
  for (const GList* t = gst_element_factory_get_static_pad_templates(factory); t != nullptr; t = t->next) {
    const auto* templ = static_cast<const GstStaticPadTemplate*>(t->data);
    if (templ->direction == direction) out += templ->static_caps.string;
  }
  gst_object_unref(factory);
  return out;
}

struct VaChainRow {
  const char* name;
  const char* postproc;
  const char* memory;
  const char* encoder;
  VideoCodec codec;
  friend void PrintTo(const VaChainRow& row, std::ostream* os) { *os << row.name; }
};

class VaChains : public EncoderChoice, public ::testing::WithParamInterface<VaChainRow> {
 protected:
  static void SetUpTestSuite() {
    EncoderChoice::SetUpTestSuite();
    real_vapostproc_ = real_template_caps("vapostproc", GST_PAD_SRC);
    real_vaapipostproc_ = real_template_caps("vaapipostproc", GST_PAD_SRC);
  }
  static std::string real_vapostproc_;
  static std::string real_vaapipostproc_;
};

std::string VaChains::real_vapostproc_;
std::string VaChains::real_vaapipostproc_;

// A VA encoder takes pictures only in its own plug-in's memory, behind its own plug-in's post-processor: with
// stand-ins that negotiate only that, its probe passes, so it is chosen, and a ladder of three of them runs too.
// What negotiates is the question here, not the bytes: the encoder stand-in encodes nothing, so that the probes'
// fixed limit measures the chain and not a software encoder's share of a loaded machine.
TEST_P(VaChains, TheGpuEncoderIsChosenAndALadderRuns) {
  const auto& row = GetParam();
  ASSERT_TRUE(test::install_fake_postproc(row.postproc, row.memory));
  ASSERT_TRUE(test::install_fake_encoder(row.encoder, FakeEncoder::Unencoded, false, row.memory));
  auto chosen = choose_encoder(preset(row.codec), notice);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, (EncoderCandidate{row.encoder, true}));
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_TRUE(probe_capture_pipeline(row.codec, *chosen, 3, 6000));
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, VaChains,
    ::testing::Values(VaChainRow{"va_h264", "vapostproc", "memory:VAMemory", "vah264enc", VideoCodec::H264},
                      VaChainRow{"va_h265", "vapostproc", "memory:VAMemory", "vah265enc", VideoCodec::H265},
                      VaChainRow{"vaapi_h264", "vaapipostproc", "memory:VASurface", "vaapih264enc", VideoCodec::H264},
                      VaChainRow{"vaapi_h265", "vaapipostproc", "memory:VASurface", "vaapih265enc", VideoCodec::H265}),
    [](const auto& info) { return std::string(info.param.name); });

// On a machine with a VA device the real post-processors are registered: each hands on the memory its chain asks for.
TEST_F(VaChains, TheInstalledPostProcessorsNameTheMemoryTheirChainsAskFor) {
  if (real_vapostproc_.empty() && real_vaapipostproc_.empty())
    GTEST_SKIP() << "no VA device: the VA plug-ins register no elements";
  // The caps feature that the chain asks of the post-processor's output.
  auto memory_of = [](const char* element) {
    const auto chain = encoder_chain(preset(VideoCodec::H264), {element, true}, 6000, 60, "", "");
    const auto at = chain.find("(memory:");
    return at == std::string::npos ? std::string() : chain.substr(at + 1, chain.find(')', at) - at - 1);
  };
  const auto va = memory_of("vah264enc");
  const auto vaapi = memory_of("vaapih264enc");
  ASSERT_FALSE(va.empty() || vaapi.empty());
  if (!real_vapostproc_.empty()) {
    EXPECT_NE(real_vapostproc_.find(va), std::string::npos) << real_vapostproc_;
  }
  if (!real_vaapipostproc_.empty()) {
    EXPECT_NE(real_vaapipostproc_.find(vaapi), std::string::npos) << real_vaapipostproc_;
  }
}

TEST_F(EncoderChoice, OnlyTheSoftwareH264Encoder) {
  test::RemovedElement x265("x265enc");
  test::RemovedElement vp9("vp9enc");
  EXPECT_EQ(available_encoders(kOfferedCodecs),
            (std::vector<std::pair<VideoCodec, EncoderCandidate>>{{VideoCodec::H264, {"x264enc", false}}}));
}

// A 1920×1080 monitor and a small one, no window manager needed.
class TransmissionStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    // No sound server answers here: the capture's own audio branch cannot start.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/zorvane-test-pulse", 1);
    desktop_ = std::make_unique<test::XvfbDesktop>(
        2560, 1080, std::vector<test::MonitorSpec>{{"BIG", {0, 0, 1920, 1080}}, {"SMALL", {1920, 0, 640, 360}}}, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(desktop_->ready());
    no_fakes();
    for (auto& s : list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment())))
      if (auto* m = std::get_if<source::Monitor>(&s)) monitors_.push_back(*m);
    ASSERT_EQ(monitors_.size(), 2u);
  }
  void TearDown() override { no_fakes(); }

  TransmissionInputs inputs(settings::Preset p, std::size_t monitor = 0) {
    return TransmissionInputs{monitors_[monitor], std::move(p), std::nullopt, true};
  }
  static bool has_element(const CaptureStart& s, const char* name) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(s.capture.pipeline.get()), name);
    if (e != nullptr) gst_object_unref(e);
    return e != nullptr;
  }
  static GstState state(const CaptureStart& s) {
    GstState current = GST_STATE_VOID_PENDING;
    gst_element_get_state(s.capture.pipeline.get(), &current, nullptr, 5 * GST_SECOND);
    return current;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  std::vector<source::Monitor> monitors_;
  Recorder rec;
};

std::unique_ptr<test::XvfbDesktop> TransmissionStart::desktop_;

TEST_F(TransmissionStart, HardwareEncoderInARelayRoomSendsTheLadder) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::Works));
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  finish_capture_start(*started, hooks);
  post_closing_notices(*started, hooks);
  EXPECT_EQ(started->encoder, (EncoderCandidate{"nvh264enc", true}));
  EXPECT_EQ(started->rids, (std::vector<std::string>{"1080", "720", "480"}));
  EXPECT_FALSE(started->light.has_value());
  EXPECT_TRUE(has_element(*started, "rtp_720"));
  EXPECT_EQ(state(*started), GST_STATE_PAUSED);
  EXPECT_EQ(publish_message(*started).layers.size(), 3u);
  EXPECT_EQ(rec.notices, (std::vector<std::string>{"transmitindo H.264 com nvh264enc (hardware)",
                                                   "camadas: 1080p 6.0 Mb/s · 720p 2.7 Mb/s · 480p 1.2 Mb/s, 30 fps"}));
  EXPECT_GT(started->generation, 0u);
}

TEST_F(TransmissionStart, SoftwareEncoderSendsOneLayer) {
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  finish_capture_start(*started, hooks);
  EXPECT_EQ(started->encoder, (EncoderCandidate{"x264enc", false}));
  EXPECT_EQ(started->topology.size(), 1u);
  EXPECT_TRUE(started->rids.empty());
  EXPECT_TRUE(has_element(*started, "rtp"));
  EXPECT_EQ(rec.notices, (std::vector<std::string>{"camadas exigem codificador de hardware: transmitindo uma só"}));
}

TEST_F(TransmissionStart, GpuWithOneSessionFallsBackToOneLayer) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::WorksAlone));
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  finish_capture_start(*started, hooks);
  EXPECT_EQ(started->topology.size(), 1u);
  EXPECT_EQ(rec.notices,
            (std::vector<std::string>{"nvh264enc não suporta 3 sessões de codificação: enviando uma camada",
                                      "fonte pequena demais para camadas: transmitindo uma só"}));
}

TEST_F(TransmissionStart, RoomWithoutRelayGetsAnH265LightLayer) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::Works));
  ASSERT_TRUE(test::install_fake_encoder("nvh265enc", FakeEncoder::Works));
  rec.sfu = false;
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  finish_capture_start(*started, hooks);
  ASSERT_TRUE(started->light.has_value());
  EXPECT_EQ(*started->light,
            (LightLayer{{"nvh265enc", true}, 30, 2000, Size{1280, 720}, Size{1920, 1080}, VideoCodec::H265}));
  EXPECT_TRUE(has_element(*started, "rtp_light"));
  EXPECT_TRUE(has_element(*started, "rtp"));
  EXPECT_EQ(rec.notices,
            (std::vector<std::string>{"camada leve para quem chegar por relay: 720p30, 2.0 Mb/s, H.265 (nvh265enc)"}))
      << "no layers are wanted without a relay, so no layer notice";
}

TEST_F(TransmissionStart, LightLayerKeepsTheCodecWithoutAnH265Gpu) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::Works));
  rec.sfu = false;
  auto hooks = rec.hooks();
  auto p = preset(VideoCodec::H264);
  p.fps = 0;
  auto started = run_start(inputs(p, 1), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  ASSERT_TRUE(started->light.has_value());
  EXPECT_EQ(started->light->candidate.element, "nvh264enc");
  EXPECT_EQ(started->light->codec, VideoCodec::H264);
  EXPECT_EQ(started->light->fps, 1u);
  EXPECT_EQ(started->light->size, (Size{640, 360}));
}

TEST_F(TransmissionStart, SoftwareInARoomWithoutRelayHasNoLightLayer) {
  rec.sfu = false;
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  EXPECT_FALSE(started->light.has_value());
  EXPECT_EQ(rec.notices,
            (std::vector<std::string>{"sem codificador de hardware: quem chegar por relay recebe a camada de cima"}));
}

TEST_F(TransmissionStart, AudioThatCannotStartIsDroppedOnce) {
  if (!audio_send_available()) GTEST_SKIP() << "the audio send elements are not installed";
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264, false, true)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  finish_capture_start(*started, hooks);
  EXPECT_FALSE(started->first_pause_ok);
  EXPECT_FALSE(started->transmitted.audio);
  EXPECT_FALSE(has_element(*started, "rtpaudio"));
  EXPECT_EQ(state(*started), GST_STATE_PAUSED);
  ASSERT_EQ(rec.notices.size(), 1u) << "no 'áudio indisponível' after the rebuild";
  EXPECT_TRUE(rec.notices[0].starts_with("áudio não iniciou (")) << rec.notices[0];
  EXPECT_TRUE(rec.notices[0].ends_with("); transmitindo só o vídeo")) << rec.notices[0];
  // After "só o vídeo" the closing line names no sound.
  post_closing_notices(*started, hooks);
  ASSERT_EQ(rec.notices.size(), 2u);
  EXPECT_EQ(rec.notices[1], "transmitindo H.264 com x264enc (software)");
}

TEST_F(TransmissionStart, MixerCarriesTheAudio) {
  rec.mixer = true;
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264, false, true)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  finish_capture_start(*started, hooks);
  EXPECT_TRUE(started->first_pause_ok);
  EXPECT_FALSE(has_element(*started, "rtpaudio"));
  EXPECT_EQ(started->transmitted.audio, audio_send_available());
  EXPECT_TRUE(rec.notices.empty());
}

TEST_F(TransmissionStart, RefusalsBeforeAnyProbe) {
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", FakeEncoder::Works));
  auto hdr = preset(VideoCodec::H264);
  hdr.color = settings::ColorPolicy::PreserveHdr;
  auto hooks = rec.hooks();
  auto refused = run_start(inputs(hdr), hooks);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(gst_text(refused.error()), "H.264 não transmite HDR: escolha H.265 ou AV1");
  EXPECT_EQ(test::fake_last_bitrate("nvh264enc"), 0u) << "nothing was probed";

  rec.connected = false;
  auto offline = run_start(inputs(preset(VideoCodec::H264)), hooks);
  ASSERT_FALSE(offline.has_value());
  EXPECT_TRUE(std::holds_alternative<start_error::WsClosed>(offline.error()));
  EXPECT_EQ(test::fake_last_bitrate("nvh264enc"), 0u);

  rec.connected = true;
  auto vp8 = run_start(inputs(preset(VideoCodec::Vp8)), hooks);
  ASSERT_FALSE(vp8.has_value());
  EXPECT_EQ(gst_text(vp8.error()), "nenhum codificador VP8 utilizável");
}

TEST_F(TransmissionStart, SoftwareH265IsAnnounced) {
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H265, false)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  EXPECT_EQ(started->encoder, (EncoderCandidate{"x265enc", false}));
  EXPECT_EQ(
      rec.notices,
      (std::vector<std::string>{"H.265 por software (x265enc): pesado — se houver quedas, use H.264 ou hardware"}));
}

TEST_F(TransmissionStart, ControllerHidesThePointer) {
  rec.controlled = true;
  auto hooks = rec.hooks();
  auto started = run_start(inputs(preset(VideoCodec::H264, false)), hooks);
  ASSERT_TRUE(started.has_value()) << gst_text(started.error());
  EXPECT_FALSE(started->pointer);
  GstElement* src = gst_bin_get_by_name(GST_BIN(started->capture.pipeline.get()), "capture_source");
  ASSERT_NE(src, nullptr);
  gboolean shows = TRUE;
  g_object_get(src, "show-pointer", &shows, nullptr);
  EXPECT_FALSE(shows);
  gst_object_unref(src);
}

}  // namespace
}  // namespace zorvane::capture
