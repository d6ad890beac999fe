// The relay's latency half: per-packet latency from the host's write to the viewer's event, on loopback, once
// through the room server's media relay (`relay::Relay` on its own thread and UDP socket) and once direct between
// the same two members. Each member is a `client::Peer` on its own thread and socket. The traffic is the same both
// ways: 30 frames a second of 720p H.264 sizes (about 2.5 Mbit/s, a keyframe every two seconds and when asked)
// and Opus-sized audio every 20 ms.
#include "relay_latency.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "options.hpp"
#include "relay/relay.hpp"

namespace zorvane::roomserver::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = rtc::Clock;

constexpr auto kFrameInterval = std::chrono::microseconds(33'333);
constexpr auto kAudioInterval = 20ms;
constexpr int kKeyframeEvery = 60;  // frames
// 2.5 Mbit/s at 30 fps with a keyframe four times a delta frame every 60 frames.
constexpr std::size_t kDeltaBytes = 9'900;
constexpr std::size_t kKeyBytes = 4 * kDeltaBytes;
constexpr std::size_t kAudioBytes = 160;
constexpr std::size_t kMaxPayload = 1200;
// Every payload: two bytes of header (an FU-A's indicator and header for video, a TOC for audio), the write
// instant in nanoseconds, and the kind.
constexpr std::size_t kStampAt = 2;
constexpr std::size_t kKindAt = kStampAt + 8;
constexpr std::uint8_t kVideo = 0;
constexpr std::uint8_t kAudio = 1;

std::int64_t ns_of(rtc::Instant t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::optional<int> bind_loopback(rtc::SocketAddr& bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const int size = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  bound = rtc::SocketAddr::v4({127, 0, 0, 1}, ntohs(a.sin_port));
  return fd;
}

// One room member: its peer, its socket, the thread that drives them. The host writes the traffic; the viewer
// keeps each packet's latency once recording is on.
class Member {
 public:
  explicit Member(bool host) : host_(host) {
    fd_ = bind_loopback(address_).value_or(-1);
    peer_.emplace(client::build_rtc(true).build(Clock::now()), nullptr, address_);
    peer_->engine.add_local_candidate(*rtc::Candidate::host(address_, "udp"));
  }
  ~Member() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  bool ok() const { return fd_ >= 0; }
  client::Peer& peer() { return *peer_; }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::uint64_t media_received() const { return received_; }
  void record(bool on) { recording_ = on; }
  // Latencies in microseconds, video and audio.
  std::pair<std::vector<double>, std::vector<double>> take() {
    std::lock_guard lock(mutex_);
    return {std::exchange(video_us_, {}), std::exchange(audio_us_, {})};
  }

 private:
  void run() {
    auto& engine = peer_->engine;
    rtc::Instant wake = Clock::now();
    rtc::Instant next_frame = wake;
    rtc::Instant next_audio = wake;
    std::vector<std::uint8_t> buffer(2048);
    while (!stopping_) {
      rtc::Instant now = Clock::now();
      if (host_ && peer_->connected) {
        if (now >= next_frame) {
          write_frame(now);
          next_frame += kFrameInterval;
        }
        if (now >= next_audio) {
          write_audio(now);
          next_audio += kAudioInterval;
        }
      }
      if (now >= wake) (void)engine.handle_timeout(now);
      wake = drain();
      // Until the next datagram, timer or write.
      rtc::Instant until = wake;
      if (host_ && peer_->connected) until = std::min({until, next_frame, next_audio});
      until = std::min(until, Clock::now() + 50ms);
      const auto left = until - Clock::now();
      if (left > rtc::Duration::zero()) {
        pollfd p{fd_, POLLIN, 0};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        (void)::ppoll(&p, 1, &ts, nullptr);
      }
      for (;;) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        auto source = rtc::SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&from), len);
        auto datagram =
            rtc::Datagram::parse(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n)));
        if (!source || !datagram) continue;
        rtc::Receive r{*source, address_, std::move(*datagram)};
        if (!engine.accepts(r)) continue;
        (void)engine.handle_receive(Clock::now(), std::move(r));
        wake = drain();
      }
    }
  }

  // Everything the engine has to say; returns its next wake-up.
  rtc::Instant drain() {
    for (;;) {
      auto out = peer_->engine.poll_output();
      if (!out) return Clock::now() + 10ms;
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        sockaddr_storage to{};
        const socklen_t len = t->destination.to_sockaddr(to);
        (void)::sendto(fd_, t->contents.data(), t->contents.size(), 0, reinterpret_cast<sockaddr*>(&to), len);
        continue;
      }
      if (auto* ev = std::get_if<rtc::Event>(&*out)) {
        on_event(*ev);
        continue;
      }
      return std::get<rtc::Wake>(*out).at;
    }
  }

  void on_event(rtc::Event& ev) {
    if (std::holds_alternative<rtc::Connected>(ev)) {
      peer_->connected = true;
    } else if (std::holds_alternative<rtc::KeyframeRequest>(ev)) {
      key_asked_ = true;
    } else if (auto* p = std::get_if<rtc::RtpPacket>(&ev)) {
      const auto bytes = p->payload.span();
      if (bytes.size() <= kKindAt) return;
      const rtc::Instant at = Clock::now();
      std::int64_t written = 0;
      std::memcpy(&written, bytes.data() + kStampAt, sizeof written);
      ++received_;
      if (!recording_) return;
      const double us = static_cast<double>(ns_of(at) - written) / 1000.0;
      std::lock_guard lock(mutex_);
      (bytes[kKindAt] == kAudio ? audio_us_ : video_us_).push_back(us);
    }
  }

  rtc::SharedBytes payload(std::size_t size, std::uint8_t first, std::uint8_t second, std::uint8_t kind) {
    std::vector<std::uint8_t> bytes(size, 0x5a);
    bytes[0] = first;
    bytes[1] = second;
    const std::int64_t now = ns_of(Clock::now());
    std::memcpy(bytes.data() + kStampAt, &now, sizeof now);
    bytes[kKindAt] = kind;
    return rtc::SharedBytes(std::move(bytes));
  }

  void write_frame(rtc::Instant at) {
    const bool key = key_asked_ || frame_ % kKeyframeEvery == 0;
    key_asked_ = false;
    const std::size_t total = key ? kKeyBytes : kDeltaBytes;
    const std::uint8_t type = key ? 5 : 1;
    const std::uint8_t pt = video_pt();
    const auto ts = static_cast<std::uint32_t>(frame_ * 3000);
    for (std::size_t sent = 0; sent < total;) {
      const std::size_t size = std::min(kMaxPayload, total - sent);
      const bool first = sent == 0;
      sent += size;
      const bool last = sent == total;
      // FU-A (RFC 6184): indicator of type 28, then start/end bits and the unit's own type.
      const auto header = static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
      client::OutgoingPacket packet{.payload = payload(size, 0x7c, header, kVideo),
                                    .sequence_number = video_seq_++,
                                    .rtp_timestamp = ts,
                                    .marker = last,
                                    .payload_type = pt,
                                    .rid = std::nullopt};
      (void)client::write_rtp_packet_plain(*peer_, true, std::move(packet), at);
    }
    ++frame_;
  }

  void write_audio(rtc::Instant at) {
    client::OutgoingPacket packet{.payload = payload(kAudioBytes, 0xfc, 0xff, kAudio),
                                  .sequence_number = audio_seq_++,
                                  .rtp_timestamp = static_cast<std::uint32_t>(audio_seq_ * 960),
                                  .marker = false,
                                  .payload_type = 111,
                                  .rid = std::nullopt};
    (void)client::write_rtp_packet_plain(*peer_, false, std::move(packet), at);
  }

  std::uint8_t video_pt() {
    if (!video_pt_ && peer_->video_mid)
      if (const rtc::Media* m = peer_->engine.media(*peer_->video_mid))
        for (const auto& p : m->spec().payloads)
          if (p.codec == rtc::Codec::H264) {
            video_pt_ = p.pt;
            break;
          }
    return video_pt_.value_or(96);
  }

  bool host_;
  int fd_ = -1;
  rtc::SocketAddr address_;
  std::optional<client::Peer> peer_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{false};
  std::atomic<std::uint64_t> received_{0};
  bool key_asked_ = false;
  std::uint64_t frame_ = 0;
  std::uint64_t video_seq_ = 1;
  std::uint64_t audio_seq_ = 1;
  std::optional<std::uint8_t> video_pt_;
  std::mutex mutex_;
  std::vector<double> video_us_;
  std::vector<double> audio_us_;
};

struct Figures {
  std::vector<double> all;
  std::vector<double> video;
  std::vector<double> audio;
};

// Waits for media to flow, lets it settle, then records for `seconds`.
std::optional<Figures> measure(Member& host, Member& viewer, double seconds) {
  host.start();
  viewer.start();
  const auto give_up = Clock::now() + 15s;
  while (viewer.media_received() == 0 && Clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  if (viewer.media_received() == 0) return std::nullopt;
  std::this_thread::sleep_for(2s);
  viewer.record(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  viewer.record(false);
  host.stop();
  viewer.stop();
  auto [video, audio] = viewer.take();
  Figures f{.all = video, .video = video, .audio = audio};
  f.all.insert(f.all.end(), audio.begin(), audio.end());
  if (f.video.empty() || f.audio.empty()) return std::nullopt;
  return f;
}

std::optional<Figures> direct(double seconds) {
  Member host(true);
  Member viewer(false);
  if (!host.ok() || !viewer.ok()) return std::nullopt;
  auto offer = client::create_offer(host.peer(), rtc::Direction::SendOnly, true, {});
  if (!offer) return std::nullopt;
  auto answer = client::accept_offer(viewer.peer(), *offer);
  if (!answer || !client::accept_answer(host.peer(), *answer)) return std::nullopt;
  return measure(host, viewer, seconds);
}

// The relay on its own thread: every call into it is posted there and waited for.
class RelayThread {
 public:
  RelayThread() : work_(asio::make_work_guard(io_)) {
    options_.media_port = 0;
    options_.media_address = "127.0.0.1";
    relay_.emplace(io_, options_, [](ConnectionId) { return std::optional(asio::ip::make_address("127.0.0.1")); });
    thread_ = std::thread([this] { io_.run(); });
  }
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  template <class F>
  auto call(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto done = task.get_future();
    asio::post(io_, [&task] { task(); });
    return done.get();
  }

  ~RelayThread() {
    call([this] {
      relay_->stop();
      return 0;
    });
    work_.reset();
    io_.stop();
    thread_.join();
  }
  Relay& relay() { return *relay_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Options options_;
  std::optional<Relay> relay_;
  std::thread thread_;
};

std::optional<Figures> relayed(double seconds) {
  constexpr SessionId kHost = 1;
  constexpr SessionId kViewer = 2;
  RelayThread relay;
  if (!relay.call([&] { return relay.relay().bind(asio::ip::make_address("127.0.0.1"), 0).has_value(); }))
    return std::nullopt;
  Member host(true);
  Member viewer(false);
  if (!host.ok() || !viewer.ok()) return std::nullopt;
  const std::vector<protocol::Layer> layers = {{.rid = "720", .width = 1280, .height = 720, .kbps = 2500}};
  auto offer = client::create_offer(host.peer(), rtc::Direction::SendOnly, true, {});
  if (!offer) return std::nullopt;
  auto answer = relay.call([&] { return relay.relay().open_publishing(kHost, 1, *offer, layers, false); });
  if (!answer || !client::accept_answer(host.peer(), *answer)) return std::nullopt;
  auto viewer_offer = client::create_offer(viewer.peer(), rtc::Direction::RecvOnly, true, {});
  if (!viewer_offer) return std::nullopt;
  auto viewer_answer =
      relay.call([&] { return relay.relay().open_viewer(kHost, kViewer, 2, *viewer_offer, std::nullopt); });
  if (!viewer_answer || !client::accept_answer(viewer.peer(), viewer_answer->sdp)) return std::nullopt;
  return measure(host, viewer, seconds);
}

void print(const char* name, const Figures& f) {
  using zorvane::bench::percentile;
  fmt::print(
      "  {:<8} p50 {:7.0f} us  p95 {:7.0f} us   (video p50/p95 {:.0f}/{:.0f}, audio {:.0f}/{:.0f}; {} packets)\n", name,
      percentile(f.all, 0.5), percentile(f.all, 0.95), percentile(f.video, 0.5), percentile(f.video, 0.95),
      percentile(f.audio, 0.5), percentile(f.audio, 0.95), f.all.size());
}

}  // namespace

int run_relay_latency(double seconds) {
  using zorvane::bench::percentile;
  fmt::print("\nper-packet latency, host write to viewer event, loopback, {:.0f} s each:\n", seconds);
  auto d = direct(seconds);
  if (!d) {
    fmt::print("  direct: no media reached the viewer\n");
    return 1;
  }
  auto r = relayed(seconds);
  if (!r) {
    fmt::print("  relay: no media reached the viewer\n");
    return 1;
  }
  print("direct", *d);
  print("relay", *r);
  fmt::print("  relay / direct: p50 {:.2f} x  goal <= 2.00   p95 {:.2f} x  goal <= 2.50\n",
             percentile(r->all, 0.5) / percentile(d->all, 0.5), percentile(r->all, 0.95) / percentile(d->all, 0.95));
  return 0;
}

}  // namespace zorvane::roomserver::relay
