#include "app/media/clip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

#include "app/cli/open_url.hpp"
#include "app/media/gst_ref.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/reorder.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/unique_fd.hpp"
#include "rtc/format/keyframe.hpp"

namespace zorvane::clip {

namespace fs = std::filesystem;
using media::GstRef;

namespace {

constexpr std::string_view kLogTarget = "zorvane_app::session";
constexpr std::chrono::seconds kWriteLimit{30};

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// The cut-off `at` − `span`, when the monotonic clock has run that long.
std::optional<MonoTime> before(MonoTime at, std::chrono::nanoseconds span) {
  if (at.time_since_epoch() < span) return std::nullopt;
  return at - span;
}

// The packets in extended-sequence order, duplicates dropped (the first kept).
template <class It>
std::vector<ReplayPacket> ordered(It first, It last) {
  std::vector<std::pair<std::int64_t, ReplayPacket>> numbered;
  std::int64_t ext = 0;
  std::uint16_t prev = 0;
  for (auto it = first; it != last; ++it) {
    if (numbered.empty()) {
      ext = it->sequence;
    } else {
      ext += static_cast<std::int16_t>(static_cast<std::uint16_t>(it->sequence - prev));
    }
    prev = it->sequence;
    numbered.emplace_back(ext, *it);
  }
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReplayPacket> out;
  out.reserve(numbered.size());
  std::optional<std::int64_t> last_ext;
  for (auto& [n, packet] : numbered) {
    if (last_ext && *last_ext == n) continue;
    last_ext = n;
    out.push_back(std::move(packet));
  }
  return out;
}

}  // namespace

void ReplayBuffer::set_codec(VideoCodec next) {
  if (codec && *codec != next) {
    std::deque<ReplayPacket>().swap(video);
    std::deque<ReplayPacket>().swap(audio);
    video_bytes = 0;
    next_video_sequence = 0;
    next_audio_sequence = 0;
  }
  codec = next;
}

void ReplayBuffer::push_video(MonoTime arrival, std::optional<std::uint16_t> sequence, std::uint32_t timestamp,
                              bool marker, rtc::SharedBytes payload, std::chrono::nanoseconds window) {
  if (!codec) return;
  if (!sequence) sequence = next_video_sequence++;
  bool key = payload_starts_keyframe(*codec, payload.span());
  if (key) {
    for (auto it = video.rbegin(); it != video.rend(); ++it) {
      if (it->keyframe_start) {
        key = it->timestamp != timestamp;
        break;
      }
    }
  }
  video_bytes += payload.size();
  video.push_back(
      ReplayPacket{arrival, std::move(payload), timestamp, *sequence, static_cast<std::uint8_t>(marker ? 1 : 0), key});

  if (key) {
    if (auto cut = before(arrival, window)) {
      std::optional<std::size_t> start;
      for (std::size_t i = 0; i < video.size(); ++i) {
        if (!video[i].keyframe_start) continue;
        if (video[i].arrival > *cut) break;
        start = i;
      }
      if (start) {
        for (std::size_t i = 0; i < *start; ++i) {
          video_bytes -= std::min<std::uint64_t>(video_bytes, video.front().payload.size());
          video.pop_front();
        }
      }
    }
  }
  while (video_bytes > kVideoCap && !video.empty()) {
    video_bytes -= std::min<std::uint64_t>(video_bytes, video.front().payload.size());
    video.pop_front();
  }
  trim_audio(arrival, window);
}

void ReplayBuffer::push_audio(MonoTime arrival, std::optional<std::uint16_t> sequence, std::uint32_t timestamp,
                              bool marker, rtc::SharedBytes payload, std::chrono::nanoseconds window) {
  if (!sequence) sequence = next_audio_sequence++;
  audio.push_back(
      ReplayPacket{arrival, std::move(payload), timestamp, *sequence, static_cast<std::uint8_t>(marker ? 1 : 0)});
  trim_audio(arrival, window);
}

void ReplayBuffer::trim_audio(MonoTime now, std::chrono::nanoseconds window) {
  const auto cut = video.empty() ? before(now, window + kAudioOnlyExtra) : before(video.front().arrival, kAudioLead);
  if (!cut) return;
  while (!audio.empty() && audio.front().arrival < *cut)
    audio.pop_front();
}

void ReplayBuffer::clear_video() {
  std::deque<ReplayPacket>().swap(video);
  video_bytes = 0;
}

std::optional<ClipSnapshot> ReplayBuffer::snapshot(MonoTime now, std::chrono::nanoseconds length) const {
  if (!codec) return std::nullopt;
  std::optional<std::size_t> start;
  if (auto cut = before(now, length); cut && !video.empty()) {
    for (std::size_t i = 0; i < video.size(); ++i) {
      if (!video[i].keyframe_start) continue;
      if (video[i].arrival > *cut) break;
      start = i;
    }
  }
  if (!start) {
    for (std::size_t i = 0; i < video.size(); ++i) {
      if (video[i].keyframe_start) {
        start = i;
        break;
      }
    }
  }
  if (!start) return std::nullopt;
  const ReplayPacket& first = video[*start];
  ClipSnapshot snap;
  snap.codec = *codec;
  snap.video = ordered(video.begin() + static_cast<std::ptrdiff_t>(*start), video.end());
  auto opening = std::find_if(snap.video.begin(), snap.video.end(),
                              [&](const ReplayPacket& p) { return p.timestamp == first.timestamp; });
  snap.video.erase(snap.video.begin(), opening);
  std::vector<ReplayPacket> audio_after;
  for (const auto& p : audio) {
    if (p.arrival >= first.arrival) audio_after.push_back(p);
  }
  snap.audio = ordered(audio_after.begin(), audio_after.end());
  return snap;
}

bool payload_starts_keyframe(VideoCodec codec, std::span<const std::uint8_t> payload) {
  switch (codec) {
    case VideoCodec::H264:
      return rtc::payload_starts_keyframe(rtc::Codec::H264, payload);
    case VideoCodec::H265:
      return rtc::payload_starts_keyframe(rtc::Codec::H265, payload);
    case VideoCodec::Vp9:
      return rtc::payload_starts_keyframe(rtc::Codec::VP9, payload);
    case VideoCodec::Av1:
      return rtc::payload_starts_keyframe(rtc::Codec::AV1, payload);
    case VideoCodec::Vp8:
      return rtc::payload_starts_keyframe(rtc::Codec::VP8, payload);
  }
  return false;
}

namespace {

// A LEB128 value of at most 8 bytes at `at`, moving `at` past it.
std::optional<std::uint64_t> read_leb128(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[at++];
    value |= std::uint64_t{static_cast<std::uint8_t>(b & 0x7F)} << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

void write_leb128(std::vector<std::uint8_t>& out, std::uint64_t value) {
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    out.push_back(b);
  } while (value != 0);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> av1_obu_elements(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 1) return std::nullopt;
  const std::uint8_t header = payload[0];
  const bool z = (header & 0x80) != 0;
  const bool y = (header & 0x40) != 0;
  const unsigned w = (header >> 4) & 0x03;

  std::vector<std::span<const std::uint8_t>> elements;
  std::size_t at = 1;
  if (w != 0) {
    for (unsigned i = 0; i + 1 < w; ++i) {
      auto len = read_leb128(payload, at);
      if (!len || *len > payload.size() - at) return std::nullopt;
      elements.push_back(payload.subspan(at, static_cast<std::size_t>(*len)));
      at += static_cast<std::size_t>(*len);
    }
    if (at > payload.size()) return std::nullopt;
    elements.push_back(payload.subspan(at));
  } else {
    while (at < payload.size()) {
      auto len = read_leb128(payload, at);
      if (!len || *len > payload.size() - at) return std::nullopt;
      elements.push_back(payload.subspan(at, static_cast<std::size_t>(*len)));
      at += static_cast<std::size_t>(*len);
    }
  }

  std::vector<std::vector<std::uint8_t>> out_elements;
  bool rewritten = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto e = elements[i];
    if (i == 0 && z) {
      out_elements.emplace_back(e.begin(), e.end());
      continue;
    }
    if (e.empty() || (e[0] & 0x80) != 0) return std::nullopt;
    if ((e[0] & 0x02) == 0) {
      out_elements.emplace_back(e.begin(), e.end());
      continue;
    }
    const bool extension = (e[0] & 0x04) != 0;
    std::size_t pos = extension ? 2 : 1;
    if (e.size() < pos) return std::nullopt;
    auto size = read_leb128(e, pos);
    if (!size) return std::nullopt;
    const std::uint64_t rest = e.size() - pos;
    const bool continues = y && i + 1 == elements.size();
    if (continues ? rest > *size : rest != *size) return std::nullopt;
    std::vector<std::uint8_t> obu;
    obu.reserve(e.size());
    obu.push_back(static_cast<std::uint8_t>(e[0] & 0x7D));
    if (extension) obu.push_back(e[1]);
    obu.insert(obu.end(), e.begin() + static_cast<std::ptrdiff_t>(pos), e.end());
    out_elements.push_back(std::move(obu));
    rewritten = true;
  }
  if (!rewritten) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  out.push_back(header);
  for (std::size_t i = 0; i < out_elements.size(); ++i) {
    if (!(w != 0 && i + 1 == out_elements.size())) write_leb128(out, out_elements[i].size());
    out.insert(out.end(), out_elements[i].begin(), out_elements[i].end());
  }
  return out;
}

std::string sanitize_label(std::string_view label) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = label.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return "clipe";
  label = label.substr(first, label.find_last_not_of(kBlank) - first + 1);
  std::string out;
  for (std::size_t i = 0; i < label.size();) {
    const auto c = static_cast<unsigned char>(label[i]);
    std::size_t width = 1;
    if (c >= 0xC0 && c < 0xE0) {
      width = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      width = 3;
    } else if (c >= 0xF0 && c < 0xF8) {
      width = 4;
    }
    // A character's continuation bytes belong to it; a stray one counts alone.
    if (width > 1) {
      std::size_t n = 1;
      while (n < width && i + n < label.size() && (static_cast<unsigned char>(label[i + n]) & 0xC0) == 0x80)
        ++n;
      width = n;
    }
    const bool kept = width == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == ' ' || c == '-' || c == '_');
    out.push_back(kept ? static_cast<char>(c) : '_');
    i += width;
  }
  return out.empty() ? "clipe" : out;
}

namespace {

void free_bytes(gpointer data) {
  delete static_cast<decode::RtpBytes*>(data);
}

}  // namespace

std::optional<std::string> build_packet_buffer(GstAppSrc* source, std::uint8_t payload_type, const ReplayPacket& packet,
                                               std::optional<std::vector<std::uint8_t>> replacement,
                                               std::uint64_t pts_ns) {
  const std::span<const std::uint8_t> payload =
      replacement ? std::span<const std::uint8_t>(*replacement) : packet.payload.span();
  auto* bytes = new decode::RtpBytes(decode::build_rtp_packet(payload_type, packet.marker != 0, packet.sequence,
                                                              packet.timestamp, kClipSsrc, payload));
  GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0,
                                                  bytes->size(), bytes, free_bytes);
  GST_BUFFER_PTS(buffer) = pts_ns;
  const GstFlowReturn flow = gst_app_src_push_buffer(source, buffer);
  if (flow != GST_FLOW_OK) return fmt::format("gravação interrompida: {}", gst_flow_get_name(flow));
  return std::nullopt;
}

std::string clip_pipeline_description(VideoCodec codec, bool audio) {
  struct Parts {
    const char* encoding;
    const char* depay;
    const char* parse;
    const char* mux;
  };
  constexpr const char* kMp4 = "mp4mux name=mux faststart=true";
  Parts p{};
  switch (codec) {
    case VideoCodec::H264:
      p = {"H264", "rtph264depay", " ! h264parse ! video/x-h264,stream-format=avc,alignment=au", kMp4};
      break;
    case VideoCodec::H265:
      p = {"H265", "rtph265depay", " ! h265parse ! video/x-h265,stream-format=hvc1,alignment=au", kMp4};
      break;
    case VideoCodec::Vp9:
      // mp4mux of GStreamer 1.22 crashes on VP9 caps without "chroma-site", which depayloaded VP9 never has.
      p = {"VP9", "rtpvp9depay", " ! vp9parse ! video/x-vp9,chroma-site=mpeg2", kMp4};
      break;
    case VideoCodec::Av1:
      p = {"AV1", "rtpav1depay", " ! av1parse ! video/x-av1,stream-format=obu-stream,alignment=tu", kMp4};
      break;
    case VideoCodec::Vp8:
      p = {"VP8", "rtpvp8depay", "", "webmmux name=mux"};
      break;
  }
  // The file is written through the descriptor the writer opened, never by its path.
  std::string text = fmt::format(
      "appsrc name=v format=time caps=\"application/x-rtp,media=video,encoding-name={},clock-rate=90000,"
      "payload={}\" ! {}{} ! {} ! fdsink name=file",
      p.encoding, kVideoPayloadType, p.depay, p.parse, p.mux);
  if (audio) {
    text += fmt::format(
        " appsrc name=a format=time caps=\"application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
        "payload={}\" ! rtpopusdepay ! opusparse ! mux.",
        kAudioPayloadType);
  }
  return text;
}

namespace {

std::string_view extension_of(VideoCodec codec) {
  return codec == VideoCodec::Vp8 ? "webm" : "mp4";
}

// A file this writer made in the clip folder, known by its inode so that a name someone else swapped in is left
// alone.
struct MadeFile {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool still_ours(int dir, const MadeFile& f) {
  struct stat st {};
  if (::fstatat(dir, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_dev == f.dev && st.st_ino == f.ino;
}

void remove_made(int dir, const fs::path& folder, const MadeFile& f) {
  if (!still_ours(dir, f)) return;
  if (::unlinkat(dir, f.name.c_str(), 0) != 0) {
    runtime::log_event(kLogTarget, spdlog::level::warn, "clipe parcial não apagado",
                       runtime::kv("e", errno_text(errno)), runtime::kv("path", (folder / f.name).string()));
  }
}

std::optional<MadeFile> made(int fd, std::string name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return MadeFile{std::move(name), st.st_dev, st.st_ino};
}

// The reserved final name and the hidden file the muxer writes, both made exclusively without following links.
struct Reservation {
  MadeFile final_name;
  MadeFile part;
  runtime::UniqueFd part_fd;
};

std::expected<Reservation, std::string> reserve(int dir, const fs::path& folder, const std::string& base,
                                                std::string_view ext) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int n = 1; n <= 99; ++n) {
    std::string name = n == 1 ? fmt::format("{}.{}", base, ext) : fmt::format("{}-{}.{}", base, n, ext);
    runtime::UniqueFd fd(::openat(dir, name.c_str(), kFlags, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("não foi possível criar {}: {}", (folder / name).string(), errno_text(errno)));
    }
    auto final_made = made(fd.get(), name);
    const int made_err = errno;
    fd.reset();
    if (!final_made) {
      const int err = made_err;
      ::unlinkat(dir, name.c_str(), 0);
      return std::unexpected(fmt::format("não foi possível criar {}: {}", (folder / name).string(), errno_text(err)));
    }
    std::string part_name = fmt::format(".{}.part", name);
    runtime::UniqueFd part(::openat(dir, part_name.c_str(), kFlags, 0666));
    if (!part) {
      const int err = errno;
      remove_made(dir, folder, *final_made);
      // A leftover or planted hidden file takes the pair's name away like a clip of that name would.
      if (err == EEXIST) continue;
      return std::unexpected(
          fmt::format("não foi possível criar {}: {}", (folder / part_name).string(), errno_text(err)));
    }
    auto part_made = made(part.get(), part_name);
    if (!part_made) {
      const int err = errno;
      ::unlinkat(dir, part_name.c_str(), 0);
      remove_made(dir, folder, *final_made);
      return std::unexpected(
          fmt::format("não foi possível criar {}: {}", (folder / part_name).string(), errno_text(err)));
    }
    return Reservation{std::move(*final_made), std::move(*part_made), std::move(part)};
  }
  return std::unexpected(fmt::format("já existem 99 clipes chamados {}", base));
}

std::expected<std::string, std::string> local_time_text() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::unexpected(fmt::format("relógio local: {}", errno_text(errno)));
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr)
    return std::unexpected(fmt::format("relógio local: {}", errno_text(errno)));
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local) == 0)
    return std::unexpected(std::string("relógio local: data não formatável"));
  return std::string(text);
}

constexpr std::uint64_t kNsPerSec = 1'000'000'000;

// ticks × 1e9 / rate, saturating at the largest i64 / rate for counts too large to multiply.
std::uint64_t ticks_to_ns(std::int64_t ticks, std::uint64_t rate) {
  const auto t = static_cast<std::uint64_t>(ticks);
  if (t > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kNsPerSec)
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / rate;
  return t * kNsPerSec / rate;
}

struct Pipeline {
  GstRef<GstElement> element;
  ~Pipeline() {
    if (!element) return;
    if (gst_element_set_state(element.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
      runtime::log_event(kLogTarget, spdlog::level::warn, "pipeline do clipe não parou",
                         runtime::kv("err", std::string_view("NULL recusado")));
  }
};

std::optional<std::string> push_all(GstAppSrc* video, GstAppSrc* audio, const ClipSnapshot& snap) {
  std::int64_t ticks = 0;
  for (std::size_t i = 0; i < snap.video.size(); ++i) {
    const ReplayPacket& p = snap.video[i];
    if (i > 0) ticks += static_cast<std::int32_t>(p.timestamp - snap.video[i - 1].timestamp);
    if (ticks < 0) continue;
    std::optional<std::vector<std::uint8_t>> replacement;
    if (snap.codec == VideoCodec::Av1) replacement = av1_obu_elements(p.payload.span());
    if (auto err = build_packet_buffer(video, kVideoPayloadType, p, std::move(replacement), ticks_to_ns(ticks, 90000)))
      return err;
  }
  if (audio != nullptr && !snap.audio.empty()) {
    const MonoTime video_start = snap.video.empty() ? snap.audio.front().arrival : snap.video.front().arrival;
    const auto lead = snap.audio.front().arrival - video_start;
    const std::uint64_t first =
        lead.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::nanoseconds(lead).count());
    std::int64_t aticks = 0;
    for (std::size_t i = 0; i < snap.audio.size(); ++i) {
      const ReplayPacket& p = snap.audio[i];
      if (i > 0) aticks += static_cast<std::int32_t>(p.timestamp - snap.audio[i - 1].timestamp);
      std::uint64_t pts = first;
      if (aticks < 0) {
        const std::uint64_t back = ticks_to_ns(-aticks, 48000);
        if (back > first) continue;
        pts = first - back;
      } else {
        const std::uint64_t fwd = ticks_to_ns(aticks, 48000);
        pts = fwd > std::numeric_limits<std::uint64_t>::max() - first ? std::numeric_limits<std::uint64_t>::max()
                                                                      : first + fwd;
      }
      if (auto err = build_packet_buffer(audio, kAudioPayloadType, p, std::nullopt, pts)) return err;
    }
  }
  if (gst_app_src_end_of_stream(video) != GST_FLOW_OK) return std::string("gravação interrompida: EOS recusado");
  if (audio != nullptr) {
    if (auto flow = gst_app_src_end_of_stream(audio); flow != GST_FLOW_OK)
      return fmt::format("gravação interrompida: {}", gst_flow_get_name(flow));
  }
  return std::nullopt;
}

// Builds, runs and waits for the pipeline that writes into `fd`.
std::optional<std::string> run_pipeline(const ClipSnapshot& snap, int fd) {
  const bool with_audio = !snap.audio.empty();
  auto made = media::parse_pipeline(clip_pipeline_description(snap.codec, with_audio));
  if (!made) {
    if (media::not_a_pipeline(made.error())) return std::string("gravação indisponível: não é um pipeline");
    return fmt::format("gravação indisponível: {}", media::invalid_text(made.error()));
  }
  Pipeline pipeline{made->release()};
  GstElement* parsed = pipeline.element.get();
  auto sink = media::by_name(parsed, "file");
  if (!sink) return std::string("gravação indisponível: sem filesink");
  g_object_set(sink->get(), "fd", fd, nullptr);
  auto v = media::appsrc(parsed, "v");
  if (!v) return std::string("gravação indisponível: sem appsrc v");
  GstRef<GstAppSrc> a;
  if (with_audio) {
    auto found = media::appsrc(parsed, "a");
    if (!found) return std::string("gravação indisponível: sem appsrc a");
    a = std::move(*found);
  }
  auto bus = GstRef<GstBus>::adopt(gst_element_get_bus(parsed));
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string why = "o pipeline não mudou de estado";
    if (bus) {
      if (GstMessage* m = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        if (e != nullptr) {
          why = e->message;
          g_error_free(e);
        }
        gst_message_unref(m);
      }
    }
    return fmt::format("a gravação não começou: {}", why);
  }
  if (auto err = push_all(v->get(), a.get(), snap)) return err;
  if (!bus) return std::string("gravação indisponível: sem bus");
  GstMessage* m = gst_bus_timed_pop_filtered(bus.get(), std::chrono::nanoseconds(kWriteLimit).count(),
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (m == nullptr) return fmt::format("a gravação passou de {} s sem terminar", kWriteLimit.count());
  std::optional<std::string> result;
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &e, &debug);
    std::string message = e != nullptr ? e->message : "";
    runtime::log_event(kLogTarget, spdlog::level::warn, "gravação do clipe", runtime::kv("error", message),
                       runtime::kv("debug", std::string_view(debug != nullptr ? debug : "")));
    if (e != nullptr) g_error_free(e);
    g_free(debug);
    result = fmt::format("gravação falhou: {}", message);
  }
  gst_message_unref(m);
  return result;
}

}  // namespace

std::expected<fs::path, std::string> write_clip(const ClipRequest& request) {
  // The session hands no record of its own yet: the folders as the environment holds them, as before.
  const fs::path folder =
      request.folder.empty() ? ui::default_clip_dir(runtime::desktop_env_from_environment()) : request.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("não foi possível criar a pasta {}: {}", folder.string(), ec.message()));
  runtime::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    return std::unexpected(fmt::format("não foi possível criar a pasta {}: {}", folder.string(), errno_text(errno)));

  auto stamp = local_time_text();
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  const std::string base = fmt::format("{}_{}", sanitize_label(request.label), *stamp);
  auto reserved = reserve(dir.get(), folder, base, extension_of(request.snapshot.codec));
  if (!reserved) return std::unexpected(std::move(reserved.error()));

  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    reserved->part_fd.reset();
    remove_made(dir.get(), folder, reserved->part);
    remove_made(dir.get(), folder, reserved->final_name);
    return std::unexpected(std::move(text));
  };
  if (auto err = run_pipeline(request.snapshot, reserved->part_fd.get())) return fail(std::move(*err));
  if (::fsync(reserved->part_fd.get()) != 0) return fail(fmt::format("gravação falhou: {}", errno_text(errno)));
  if (!still_ours(dir.get(), reserved->part))
    return fail(fmt::format("gravação falhou: {} foi trocado", reserved->part.name));
  if (::renameat(dir.get(), reserved->part.name.c_str(), dir.get(), reserved->final_name.name.c_str()) != 0)
    return fail(fmt::format("gravação falhou: {}", errno_text(errno)));
  reserved->part_fd.reset();
  if (::fsync(dir.get()) != 0)
    runtime::log_event(kLogTarget, spdlog::level::warn, "pasta do clipe sem fsync",
                       runtime::kv("e", errno_text(errno)));
  return folder / reserved->final_name.name;
}

}  // namespace zorvane::clip
