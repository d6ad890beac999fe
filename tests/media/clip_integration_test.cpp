// Clips from real encoded RTP: the replay buffer fed as the session feeds it, the file written, then read back by
// GStreamer's discoverer, a demuxer-parser run that counts frames and a full decode.
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "app/media/clip.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/rtp_test_sender.hpp"

namespace zorvane::clip {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TempDir;

const MonoTime kT0 = MonoTime{std::chrono::hours(10)};
constexpr int kFrames = 150;  // 5 s at 30 fps, a key frame every second
constexpr auto kClipLength = 2s;

struct RtpPacket {
  std::uint16_t seq = 0;
  std::uint32_t ts = 0;
  bool marker = false;
  rtc::SharedBytes payload;
};

std::vector<RtpPacket> parse(const testing::EncodedRtp& rtp) {
  std::vector<RtpPacket> out;
  for (const auto& b : rtp.packets) {
    if (b.size() < 12) continue;
    std::size_t at = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && b.size() >= at + 4) at += 4 + 4 * (b[at + 2] << 8 | b[at + 3]);
    if (at > b.size()) continue;
    out.push_back(
        RtpPacket{static_cast<std::uint16_t>(b[2] << 8 | b[3]),
                  static_cast<std::uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7], (b[1] & 0x80) != 0,
                  rtc::SharedBytes(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at), b.end()))});
  }
  return out;
}

struct Encoding {
  VideoCodec codec;
  const char* name;
  const char* encode_and_pay;
  const char* parser;  // "" for none
  const char* container;
  const char* video_caps;
};

const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> all = {
      {VideoCodec::H264, "h264",
       "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=800 ! video/x-h264,profile=baseline ! "
       "rtph264pay name=pay pt=96 config-interval=-1 mtu=1200",
       "h264parse", "video/quicktime", "video/x-h264"},
      {VideoCodec::H265, "h265",
       "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=800 option-string=repeat-headers=1 ! "
       "rtph265pay name=pay pt=96 "
       "config-interval=-1 mtu=1200",
       "h265parse", "video/quicktime", "video/x-h265"},
      {VideoCodec::Vp9, "vp9", "vp9enc deadline=1 cpu-used=8 keyframe-max-dist=30 ! rtpvp9pay name=pay pt=96 mtu=1200",
       "vp9parse", "video/quicktime", "video/x-vp9"},
      {VideoCodec::Vp8, "vp8", "vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay name=pay pt=96 mtu=1200", "",
       "video/webm", "video/x-vp8"},
  };
  return all;
}

const std::vector<RtpPacket>& video_of(const Encoding& e) {
  static std::map<std::string, std::vector<RtpPacket>> cache;
  auto& slot = cache[e.name];
  if (slot.empty()) {
    auto rtp = testing::record_rtp(
        fmt::format("videotestsrc num-buffers={} pattern=ball ! video/x-raw,format=I420,width=320,height=240,"
                    "framerate=30/1",
                    kFrames),
        e.encode_and_pay);
    if (rtp) slot = parse(*rtp);
  }
  return slot;
}

const std::vector<RtpPacket>& opus() {
  static std::vector<RtpPacket> packets;
  if (packets.empty()) {
    auto rtp = testing::record_rtp(
        "audiotestsrc num-buffers=250 samplesperbuffer=960 wave=sine ! audio/x-raw,rate=48000,channels=2",
        "opusenc frame-size=20 ! rtpopuspay name=pay pt=111");
    if (rtp) packets = parse(*rtp);
  }
  return packets;
}

// Feeds the buffer in arrival order, each packet arriving at its own media time; `own` numbers them itself.
MonoTime feed(ReplayBuffer& buffer, const std::vector<RtpPacket>& video, const std::vector<RtpPacket>* audio,
              bool own) {
  struct Entry {
    MonoTime at;
    const RtpPacket* p;
    bool is_video;
  };
  std::vector<Entry> all;
  for (const auto& p : video)
    all.push_back(
        {kT0 + std::chrono::nanoseconds(std::int64_t{p.ts - video.front().ts} * 1'000'000'000 / 90000), &p, true});
  if (audio) {
    for (const auto& p : *audio)
      all.push_back(
          {kT0 + std::chrono::nanoseconds(std::int64_t{p.ts - audio->front().ts} * 1'000'000'000 / 48000), &p, false});
  }
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
  for (const auto& e : all) {
    std::optional<std::uint16_t> seq;
    if (!own) seq = e.p->seq;
    if (e.is_video) {
      buffer.push_video(e.at, seq, e.p->ts, e.p->marker, e.p->payload, 30s);
    } else {
      buffer.push_audio(e.at, seq, e.p->ts, e.p->marker, e.p->payload, 30s);
    }
  }
  return all.back().at;
}

std::string uri_of(const std::filesystem::path& p) {
  gchar* uri = gst_filename_to_uri(p.c_str(), nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

// Runs a pipeline to its end; the error text, or none at EOS.
std::optional<std::string> run_to_eos(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::optional<std::string> err;
  if (m == nullptr) {
    err = "no end within 60 s";
  } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    err = e->message;
    g_error_free(e);
  }
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return err;
}

struct FrameCount {
  std::size_t frames = 0;
  bool first_is_key = false;
};

GstPadProbeReturn count_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* c = static_cast<FrameCount*>(data);
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  if (c->frames == 0) c->first_is_key = !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
  ++c->frames;
  return GST_PAD_PROBE_OK;
}

struct Row {
  const Encoding* encoding;
  bool audio;
  bool own;
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return fmt::format("{}_{}_{}", info.param.encoding->name, info.param.audio ? "opus" : "mute",
                     info.param.own ? "own" : "watched");
}

class ClipRoundTrip : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(ClipRoundTrip, PlaysAsTheSnapshotSays) {
  const Row row = GetParam();
  const auto& video = video_of(*row.encoding);
  ASSERT_GT(video.size(), 100u) << "the encoder must run";
  if (row.audio) {
    ASSERT_GT(opus().size(), 200u);
  }
  ReplayBuffer buffer;
  buffer.set_codec(row.encoding->codec);
  const MonoTime now = feed(buffer, video, row.audio ? &opus() : nullptr, row.own);
  auto snap = buffer.snapshot(now, kClipLength);
  ASSERT_TRUE(snap);
  std::set<std::uint32_t> frame_ts;
  for (const auto& p : snap->video)
    frame_ts.insert(p.timestamp);
  const double span_s = (snap->video.back().timestamp - snap->video.front().timestamp) / 90000.0;
  EXPECT_GE(span_s, 1.9);
  EXPECT_EQ(row.audio, !snap->audio.empty());

  TempDir tmp;
  auto written = write_clip(ClipRequest{*snap, tmp.path() / "clips", "Ana"});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->parent_path(), tmp.path() / "clips");
  EXPECT_EQ(written->extension(), row.encoding->codec == VideoCodec::Vp8 ? ".webm" : ".mp4");
  // Only the clip is left: no hidden part file, no reservation.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "clips")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // The discoverer: container, caps, size, Opus, duration.
  GError* err = nullptr;
  GstDiscoverer* disc = gst_discoverer_new(30 * GST_SECOND, &err);
  ASSERT_NE(disc, nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(disc, uri_of(*written).c_str(), &err);
  ASSERT_NE(info, nullptr) << (err ? err->message : "");
  ASSERT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK) << (err ? err->message : "");
  GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
  GstCaps* top_caps = gst_discoverer_stream_info_get_caps(top);
  EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(top_caps, 0)), row.encoding->container);
  gst_caps_unref(top_caps);
  gst_discoverer_stream_info_unref(top);
  GList* videos = gst_discoverer_info_get_video_streams(info);
  ASSERT_EQ(g_list_length(videos), 1u);
  auto* v = GST_DISCOVERER_VIDEO_INFO(videos->data);
  EXPECT_EQ(gst_discoverer_video_info_get_width(v), 320u);
  EXPECT_EQ(gst_discoverer_video_info_get_height(v), 240u);
  GstCaps* vcaps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(v));
  EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(vcaps, 0)), row.encoding->video_caps);
  gst_caps_unref(vcaps);
  gst_discoverer_stream_info_list_free(videos);
  GList* audios = gst_discoverer_info_get_audio_streams(info);
  EXPECT_EQ(g_list_length(audios), row.audio ? 1u : 0u);
  if (audios) {
    GstCaps* acaps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(audios->data));
    EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(acaps, 0)), "audio/x-opus");
    gst_caps_unref(acaps);
  }
  gst_discoverer_stream_info_list_free(audios);
  const double duration_s = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
  const double frame_s = 1.0 / 30;
  EXPECT_GE(duration_s, span_s - 0.001);
  EXPECT_LE(duration_s, span_s + frame_s + 0.025) << "an Opus frame beyond the last video frame at most";
  gst_discoverer_info_unref(info);
  g_object_unref(disc);

  // Demuxer and parser: the snapshot's frames, the first a key frame.
  const char* demux = row.encoding->codec == VideoCodec::Vp8 ? "matroskademux" : "qtdemux";
  std::string parser = *row.encoding->parser ? fmt::format("{} ! ", row.encoding->parser) : std::string();
  std::string text =
      fmt::format("filesrc name=src ! {} name=d d.video_0 ! queue ! {}fakesink name=sink sync=false", demux, parser);
  if (row.audio) text += " d.audio_0 ! queue ! fakesink sync=false";
  GstElement* count_pipeline = gst_parse_launch(text.c_str(), nullptr);
  ASSERT_NE(count_pipeline, nullptr);
  GstElement* src = gst_bin_get_by_name(GST_BIN(count_pipeline), "src");
  g_object_set(src, "location", written->c_str(), nullptr);
  gst_object_unref(src);
  FrameCount count;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(count_pipeline), "sink");
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_frame, &count, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);
  EXPECT_EQ(run_to_eos(count_pipeline), std::nullopt);
  gst_object_unref(count_pipeline);
  // GStreamer 1.22's VP9 path into mp4mux (depayloader, vp9parse, muxer) loses the stream's last frame at EOS, as a
  // plain gst-launch of the same chain does; every other frame must be there.
  const std::size_t lost_at_end = row.encoding->codec == VideoCodec::Vp9 ? 1 : 0;
  EXPECT_EQ(count.frames, frame_ts.size() - lost_at_end);
  EXPECT_TRUE(count.first_is_key);

  // A full decode reaches its end without error.
  GstElement* play = gst_parse_launch(
      fmt::format("playbin uri={} video-sink=\"fakesink sync=false\" audio-sink=\"fakesink sync=false\"",
                  uri_of(*written))
          .c_str(),
      nullptr);
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(run_to_eos(play), std::nullopt);
  gst_object_unref(play);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const auto& e : encodings())
    for (bool audio : {true, false})
      for (bool own : {true, false})
        out.push_back({&e, audio, own});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Clip, ClipRoundTrip, ::testing::ValuesIn(rows()), row_name);

class ClipFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  static ClipSnapshot h264_snapshot() {
    ReplayBuffer b;
    b.set_codec(VideoCodec::H264);
    const MonoTime now = feed(b, video_of(encodings()[0]), nullptr, false);
    return *b.snapshot(now, kClipLength);
  }
};

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

std::string stamp_at(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

TEST_F(ClipFiles, LabelsLandInsideTheFolderAsTheRuleNamesThem) {
  TempDir tmp;
  const auto snap = h264_snapshot();
  for (auto [label, prefix] : {std::pair{"../../x", "______x_"}, {"a/b", "a_b_"}, {"Zé", "Z__"}}) {
    auto written = write_clip(ClipRequest{snap, tmp.path(), label});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->parent_path(), tmp.path());
    EXPECT_EQ(written->filename().string().rfind(prefix, 0), 0u) << *written;
  }
  EXPECT_EQ(names_in(tmp.path()).size(), 3u);
  EXPECT_EQ(names_in(tmp.path().parent_path()).count("x"), 0u);
}

TEST_F(ClipFiles, TwoClipsOfOneSecondTakeTheSecondName) {
  TempDir tmp;
  const auto snap = h264_snapshot();
  auto first = write_clip(ClipRequest{snap, tmp.path(), "Ana"});
  auto second = write_clip(ClipRequest{snap, tmp.path(), "Ana"});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const auto stem = first->stem().string();
  // Within one second the second is "-2"; across a second boundary it is a plain name of the next second.
  if (second->stem().string().rfind(stem, 0) == 0) {
    EXPECT_EQ(second->filename().string(), stem + "-2.mp4");
  }
}

// A link planted under a name the writer would use is neither followed nor removed: the writer moves on.
TEST_F(ClipFiles, PlantedLinksAreNotFollowed) {
  for (bool hidden : {false, true}) {
    TempDir tmp;
    const auto outside = tmp.path() / "outside";
    std::ofstream(outside) << "keep";
    const auto folder = tmp.path() / "clips";
    std::filesystem::create_directory(folder);
    const std::time_t now = std::time(nullptr);
    std::set<std::string> planted;
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
      const std::string name = fmt::format("{}Ana_{}.mp4{}", hidden ? "." : "", stamp_at(t), hidden ? ".part" : "");
      std::filesystem::create_symlink(outside, folder / name);
      planted.insert(name);
    }
    auto written = write_clip(ClipRequest{h264_snapshot(), folder, "Ana"});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->filename().string().substr(written->filename().string().size() - 6), "-2.mp4") << *written;
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(std::filesystem::file_size(outside), 4u);
    auto names = names_in(folder);
    for (const auto& p : planted) {
      EXPECT_TRUE(names.count(p)) << p;
      EXPECT_TRUE(std::filesystem::is_symlink(folder / p)) << p;
    }
    EXPECT_EQ(names.size(), planted.size() + 1);
  }
}

TEST_F(ClipFiles, Av1HasNoDepayloaderAndLeavesNoFile) {
  TempDir tmp;
  ClipSnapshot snap;
  snap.codec = VideoCodec::Av1;
  snap.video.push_back(
      ReplayPacket{kT0, rtc::SharedBytes(std::vector<std::uint8_t>{0x18, 0x0A, 0x01, 0x00}), 0, 0, 1, true});
  auto written = write_clip(ClipRequest{snap, tmp.path(), "Ana"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("gravação indisponível: ", 0), 0u) << written.error();
  EXPECT_NE(written.error().find("rtpav1depay"), std::string::npos) << written.error();
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

// A disk that fills up midway: an 8 KiB tmpfs in a mount namespace of its own. The test runs itself again
// under `unshare -m`; the child mounts and writes.
TEST_F(ClipFiles, AFullDiskMidwayLeavesNoFile) {
  if (const char* dir = std::getenv("ZORVANE_CLIP_FULL_DIR")) {
    ASSERT_EQ(::mount("tmpfs", dir, "tmpfs", 0, "size=8k"), 0) << std::strerror(errno);
    auto written = write_clip(ClipRequest{h264_snapshot(), dir, "Ana"});
    EXPECT_FALSE(written);
    if (!written) {
      EXPECT_EQ(written.error().rfind("gravação falhou: ", 0), 0u) << written.error();
    }
    EXPECT_TRUE(names_in(dir).empty());
    ::umount(dir);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  TempDir tmp;
  char self[4096];
  const auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  if (std::system("unshare -m true") != 0) GTEST_SKIP() << "unshare -m is not permitted here";
  const std::string command =
      fmt::format("ZORVANE_CLIP_FULL_DIR='{}' unshare -m '{}' --gtest_filter=ClipFiles.AFullDiskMidwayLeavesNoFile",
                  tmp.path().string(), self);
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

}  // namespace
}  // namespace zorvane::clip
