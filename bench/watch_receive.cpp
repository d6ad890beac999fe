// Watching one 6 Mbit/s 1080p H.264 stream: the received RTP through the receiving engine, the session's reorder
// buffer and its receive pipeline (depayloader, decoder, frame slot), beside the same pictures decoded from a file,
// as CPU time per second of video, in one run. Goal: the transport and session add at most 10 % to the bare decode.
//
// The stream is recorded once as the test host records it (videotestsrc → x264enc → rtph264pay), with the same
// encoder output written to an H.264 file; both paths show their pictures at the stream's 30 frames a second. The
// sending engine runs on a thread of its own, paced at 30 frames a second; its thread's CPU time is taken out, so the
// received figure is what the viewer spends.
#include <fmt/format.h>
#include <gst/gst.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/receive_pipeline.hpp"
#include "app/media/recovery.hpp"
#include "app/media/reorder.hpp"
#include "app/media/rtp_batch.hpp"
#include "app/runtime/clock.hpp"
#include "app/session/leg_config.hpp"
#include "base/overloaded.hpp"
#include "client/rtc_config.hpp"
#include "rtc_engine_pair.hpp"
#include "tests/support/rtp_test_sender.hpp"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
constexpr double kFps = 30;
constexpr int kFrames = 150;

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The RTP payloads of the recording, split at their headers, with the frame each belongs to.
struct Recording {
  testing::EncodedRtp rtp;
  std::string file;
  std::uint64_t payload_bytes = 0;
};

std::optional<Recording> record(const std::string& file) {
  const std::string source = fmt::format(
      "videotestsrc num-buffers={} pattern=snow ! video/x-raw,width=1920,height=1080,framerate=30/1", kFrames);
  const std::string encode = fmt::format(
      "x264enc tune=zerolatency speed-preset=ultrafast bitrate=6000 key-int-max=60 ! "
      "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! tee name=t "
      "t. ! queue ! filesink location={} t. ! queue ! rtph264pay name=pay config-interval=-1 pt=96 mtu=1200",
      file);
  auto rtp = testing::record_rtp(source, encode);
  if (!rtp) {
    std::fprintf(stderr, "recording failed: %s\n", rtp.error().c_str());
    return std::nullopt;
  }
  Recording out{std::move(*rtp), file, 0};
  for (const auto& p : out.rtp.packets)
    out.payload_bytes += p.size() - 12;
  return out;
}

// The bare decode: the file through the parser, the same decoder and the converter to RGBA, shown at 30 frames a
// second as the received stream is (a decode as fast as it goes keeps the decoder's threads busier than playback
// does, and costs more per picture on a loaded machine).
std::optional<double> decode_file(const Recording& rec, const std::string& decoder) {
  // libav decoders thread by slices in a live pipeline (the receive one is) and by frames otherwise; the file
  // decode takes the live choice, so both run the same decoder the same way.
  const std::string element = decoder.starts_with("avdec_") ? decoder + " thread-type=slice" : decoder;
  const std::string text = fmt::format(
      "filesrc location={} ! video/x-h264,stream-format=byte-stream,framerate=30/1 ! h264parse ! {} ! videoconvert ! "
      "video/x-raw,format=RGBA ! fakesink sync=true",
      rec.file, element);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
  if (error != nullptr) {
    std::fprintf(stderr, "file pipeline: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool eos = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m != nullptr) gst_message_unref(m);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  const double spent = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before;
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  if (!eos) return std::nullopt;
  return spent;
}

// Datagrams from one engine's thread to the other's.
struct Lane {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<rtc::Transmit> queue;
  void push(rtc::Transmit t) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(t));
    }
    ready.notify_one();
  }
  std::deque<rtc::Transmit> take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    ready.wait_for(lock, wait, [&] { return !queue.empty(); });
    return std::exchange(queue, {});
  }
};

void deliver(rtc::Engine& to, rtc::Instant now, rtc::Transmit t) {
  auto datagram = rtc::Datagram::parse(std::move(t.contents));
  if (datagram) (void)to.handle_receive(now, rtc::Receive{t.source, t.destination, std::move(*datagram)});
}

struct ReceivedRun {
  double cpu = 0;  // the viewer's CPU seconds (the sender's thread taken out)
  std::uint64_t decoded = 0;
  std::string decoder;
};

// The received path: engine → reorder buffer → receive pipeline, the session's steps for each video packet.
// `batched`: the packets of one pass over the engine's output pushed as one list, each stamped on arrival (the
// session pushes each packet alone).
std::optional<ReceivedRun> receive_stream(const Recording& rec, bool batched = false) {
  rtc::bench::EnginePair pair(session::leg_rtc_config(settings::VideoCodec::H264, false, false),
                              client::build_rtc(true));
  auto* tx = pair.a.stream_tx(pair.video);
  const rtc::Media* media = pair.a.media(pair.video);
  std::optional<std::uint8_t> pt;
  if (media != nullptr)
    for (auto p : media->payload_types())
      if (const auto* params = media->payload(p); params && params->codec == rtc::Codec::H264 && !pt) pt = p;
  if (!pair.connected() || tx == nullptr || !pt) {
    std::fprintf(stderr, "engines did not connect on H.264\n");
    return std::nullopt;
  }
  const rtc::Instant base = pair.now;
  const auto start = std::chrono::steady_clock::now();
  const auto instant = [&] { return base + (std::chrono::steady_clock::now() - start); };
  Lane to_viewer, to_host;
  std::atomic<bool> sent_all{false};
  std::atomic<bool> sender_failed{false};
  double sender_cpu = 0;
  const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);

  std::thread sender([&] {
    const double own_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    rtc::Engine& a = pair.a;
    rtc::Instant wake = instant();
    std::size_t next_packet = 0;
    std::uint64_t seq = 0;
    const auto frame_time = std::chrono::duration<double>(1.0 / kFps);
    const auto last = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFrames * frame_time);
    while (std::chrono::steady_clock::now() < last + 500ms) {
      const rtc::Instant now = instant();
      for (auto& t : to_host.take(0ms))
        deliver(a, now, std::move(t));
      const auto due = static_cast<std::size_t>((std::chrono::steady_clock::now() - start) / frame_time);
      while (next_packet < rec.rtp.packets.size() && rec.rtp.frame_of_packet[next_packet] <= due) {
        const auto& bytes = rec.rtp.packets[next_packet];
        const std::size_t frame = rec.rtp.frame_of_packet[next_packet];
        (void)tx->write_rtp(*pt, seq++, static_cast<std::uint32_t>(frame * 3000), now, (bytes[1] & 0x80) != 0, {}, true,
                            rtc::SharedBytes::copy_of(std::span(bytes).subspan(12)));
        ++next_packet;
      }
      if (now >= wake) (void)a.handle_timeout(now);
      for (bool drained = false; !drained;) {
        auto out = a.poll_output();
        if (!out) {
          std::fprintf(stderr, "sending engine failed\n");
          sender_failed = true;
          break;
        }
        std::visit(overloaded{
                       [&](rtc::Transmit& t) { to_viewer.push(std::move(t)); },
                       [](rtc::Event&) {},  // the sender only paces out the recording
                       [&](rtc::Wake& w) {
                         wake = w.at;
                         drained = true;
                       },
                   },
                   *out);
      }
      if (sender_failed) break;
      std::this_thread::sleep_for(1ms);
    }
    sender_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - own_before;
    sent_all = true;
  });

  rtc::Engine& b = pair.b;
  rtc::Instant wake = instant();
  decode::ReceiveClock clock = decode::make_receive_clock(false);
  decode::ReorderBuffer reorder;
  decode::reorder_reset(reorder, false);
  std::optional<decode::VideoPlayout> playout;
  std::string decoder;
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  bool failed = false;
  decode::RtpBatch batch;
  const auto feed = [&](std::vector<decode::RtpBytes> packets) {
    for (auto& p : packets) {
      if (!playout) continue;
      if (batched) {
        decode::batch_rtp(batch, std::move(p), decode::pipeline_running_time(clock));
      } else if (!decode::push_rtp(*playout, std::move(p))) {
        failed = true;
      }
    }
  };
  const auto decoded = [&] { return playout ? playout->frames_decoded->load() : 0; };
  std::optional<std::chrono::steady_clock::time_point> sender_done;
  while (!failed) {
    if (sent_all && !sender_done) sender_done = std::chrono::steady_clock::now();
    if (sender_done && (decoded() >= kFrames - 2 || std::chrono::steady_clock::now() - *sender_done > 5s)) break;
    const rtc::Instant now = instant();
    const runtime::MonoTime mono = runtime::system_clock().now();
    for (auto& t : to_viewer.take(2ms))
      deliver(b, now, std::move(t));
    if (now >= wake) (void)b.handle_timeout(now);
    for (bool drained = false; !drained && !failed;) {
      auto out = b.poll_output();
      if (!out) {
        std::fprintf(stderr, "receiving engine failed\n");
        failed = true;
        break;
      }
      std::visit(overloaded{
                     [&](rtc::Transmit& t) { to_host.push(std::move(t)); },
                     [&](rtc::Event& e) {
                       // Only the media matters here: the decode is what the figure weighs.
                       auto* p = std::get_if<rtc::RtpPacket>(&e);
                       if (p == nullptr) return;
                       if (!playout) {
                         decode::VideoBuildRequest request;
                         request.negotiated = {p->pt, settings::VideoCodec::H264, "H264", false};
                         request.clock = &clock;
                         auto built = decode::build_video_playout(request, rejected, window);
                         if (!built) {
                           std::fprintf(stderr, "receive pipeline: %s\n", built.error().text.c_str());
                           failed = true;
                           return;
                         }
                         decoder = built->playout.decoder.element;
                         playout.emplace(std::move(built->playout));
                       }
                       if (const auto& trace = playout->trace; trace && trace->enabled())
                         latency_trace::viewer_note_packet(*trace, p->timestamp, p->marker,
                                                           static_cast<std::uint32_t>(p->payload.size() + 12),
                                                           std::nullopt, mono, std::chrono::system_clock::now());
                       feed(decode::reorder_push(
                           reorder,
                           decode::build_rtp_packet(p->pt, p->marker, p->seq, p->timestamp, p->ssrc, p->payload.span()),
                           mono));
                     },
                     [&](rtc::Wake& w) {
                       wake = w.at;
                       drained = true;
                     },
                 },
                 *out);
    }
    std::vector<decode::RtpBytes> due;
    decode::reorder_release_due(reorder, mono, due);
    feed(std::move(due));
    if (playout && !decode::push_rtp(playout->source.get(), batch)) failed = true;
  }
  sender.join();
  ReceivedRun run{0, decoded(), decoder};
  playout.reset();
  run.cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before - sender_cpu;
  if (failed || sender_failed) return std::nullopt;
  return run;
}

// The receive pipeline alone: the recorded RTP pushed straight into it at 30 frames a second, no engine.
std::optional<double> push_recording(const Recording& rec) {
  decode::ReceiveClock clock = decode::make_receive_clock(false);
  decode::VideoBuildRequest request;
  request.negotiated = {96, settings::VideoCodec::H264, "H264", false};
  request.clock = &clock;
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  auto built = decode::build_video_playout(request, rejected, window);
  if (!built) return std::nullopt;
  std::optional<decode::VideoPlayout> held(std::move(built->playout));
  auto& playout = *held;
  const auto start = std::chrono::steady_clock::now();
  const auto frame_time = std::chrono::duration<double>(1.0 / kFps);
  std::size_t next = 0;
  while (next < rec.rtp.packets.size()) {
    const auto due = static_cast<std::size_t>((std::chrono::steady_clock::now() - start) / frame_time);
    while (next < rec.rtp.packets.size() && rec.rtp.frame_of_packet[next] <= due)
      if (!decode::push_rtp(playout, rec.rtp.packets[next++])) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (playout.frames_decoded->load() < kFrames - 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  held.reset();
  return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before;
}

int run() {
  gst_init(nullptr, nullptr);
  const auto file = std::filesystem::temp_directory_path() / fmt::format("zorvane-watch-receive-{}.h264", ::getpid());
  auto rec = record(file.string());
  if (!rec) return 1;
  const double seconds = kFrames / kFps;
  std::printf("stream: %d frames of 1920x1080 at 30/s, %zu RTP packets, %.2f Mbit/s\n", kFrames,
              rec->rtp.packets.size(), static_cast<double>(rec->payload_bytes) * 8 / seconds / 1e6);
  // A first round loads the plugins and warms the decoder; it is not counted.
  if (auto warm = receive_stream(*rec); !warm || !decode_file(*rec, warm->decoder)) return 1;
  std::vector<double> ratios, pipeline_ratios, batched_ratios;
  for (int round = 0; round < 5; ++round) {
    // Per packet and batched alternate which goes first, so a load that changes within a round weighs on both.
    std::optional<ReceivedRun> received, batched;
    if (round % 2 == 0) {
      received = receive_stream(*rec);
      batched = receive_stream(*rec, true);
    } else {
      batched = receive_stream(*rec, true);
      received = receive_stream(*rec);
    }
    if (!received || !batched) return 1;
    auto bare = decode_file(*rec, received->decoder);
    if (!bare || *bare <= 0) return 1;
    auto pushed = push_recording(*rec);
    if (!pushed) return 1;
    ratios.push_back(received->cpu / *bare);
    batched_ratios.push_back(batched->cpu / *bare);
    pipeline_ratios.push_back(*pushed / *bare);
    std::printf(
        "round %d, CPU s per s of video: file %.3f, receive pipeline alone %.3f (%.3f x), received through the engine "
        "%.3f (%.3f x; %llu frames by %s), batched per pass %.3f (%.3f x; %llu frames)\n",
        round + 1, *bare / seconds, *pushed / seconds, pipeline_ratios.back(), received->cpu / seconds, ratios.back(),
        static_cast<unsigned long long>(received->decoded), received->decoder.c_str(), batched->cpu / seconds,
        batched_ratios.back(), static_cast<unsigned long long>(batched->decoded));
  }
  std::filesystem::remove(file);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("median of %zu: receive pipeline alone / file decode %.3f x\n", ratios.size(), median(pipeline_ratios));
  std::printf("median of %zu: received / file decode %.3f x  goal <= 1.10\n", ratios.size(), median(ratios));
  std::printf("median of %zu: received, batched per pass / file decode %.3f x (the session pushes per packet)\n",
              ratios.size(), median(batched_ratios));
  return 0;
}

}  // namespace
}  // namespace zorvane

int main() {
  return zorvane::run();
}
