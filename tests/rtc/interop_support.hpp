#pragma once
// Drives our engine on a real UDP socket on 127.0.0.1 against a peer process speaking JSON lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rtc/engine/config.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/streams/streams.hpp"
#include "tests/support/isolated_network.hpp"
#include "tests/support/piped_child.hpp"

namespace zorvane::rtc::interop {

inline const std::string kHere = ZORVANE_RTC_INTEROP_DIR;

// Interop cases skip themselves outside a private network namespace, so that nothing reaches a real network.
class Isolated : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zorvane::test::isolated_network())
      GTEST_SKIP() << "interop runs only inside a private network namespace (unshare -n)";
  }
};

// The program's video table (H.264, H.265, VP9, AV1, VP8) and Opus, with abs-capture-time at id 5.
inline Config program_config() {
  Config c;
  c.rtp_mode(true).clear_codecs().enable_h264().enable_h265().enable_vp9().enable_av1().enable_vp8().enable_opus();
  c.extensions().set(5, Extension::AbsCaptureTime);
  return c;
}

inline void add_candidate(Engine& e, const nlohmann::json& j) {
  auto c = Candidate::parse(j["candidate"].get<std::string>());
  if (c) e.add_remote_candidate(*c);
}

class UdpSocket {
 public:
  UdpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Room for a peer's whole burst between two of our reads: an overflowing buffer is loss loopback never has.
    const int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Arrival instants from the kernel: a late read on a busy machine must not bunch them (transport-cc
    // feedback reports them to the sender).
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_storage ss{};
    auto len = SocketAddr::parse("127.0.0.1:0")->to_sockaddr(ss);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    socklen_t l = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &l);
    local_ = *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), l);
  }
  ~UdpSocket() { ::close(fd_); }
  int fd() const { return fd_; }
  const SocketAddr& local() const { return local_; }
  void send(const Transmit& t) {
    sockaddr_storage ss{};
    auto len = t.destination.to_sockaddr(ss);
    ::sendto(fd_, t.contents.data(), t.contents.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
  }
  struct Received {
    SocketAddr from;
    std::vector<std::uint8_t> bytes;
    Instant arrival;  // when the kernel took it, not when we read it
  };
  std::optional<Received> receive() {
    Received r;
    r.bytes.resize(2048);
    sockaddr_storage ss{};
    iovec iov{r.bytes.data(), r.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = sizeof ss;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    auto n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) return std::nullopt;
    r.bytes.resize(static_cast<std::size_t>(n));
    r.from = *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), msg.msg_namelen);
    r.arrival = Clock::now();
    for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      const auto stamped =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
      const auto waited = std::chrono::system_clock::now() - stamped;
      if (waited > std::chrono::system_clock::duration::zero())
        r.arrival -= std::chrono::duration_cast<Duration>(waited);
    }
    return r;
  }

 private:
  int fd_ = -1;
  SocketAddr local_;
};

// An independent peer as a child process, talking JSON lines on its stdin and stdout; closing its stdin asks it to
// clean up after itself, and its process group is ended after that.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) : child_(std::move(argv), std::chrono::seconds(3)) {}
  bool running() const { return child_.running(); }
  int fd() const { return child_.fd(); }
  void send(const nlohmann::json& j) { (void)child_.write_line(j.dump()); }
  std::vector<nlohmann::json> receive() { return child_.read_json_lines(); }

 private:
  zorvane::test::PipedChild child_;
};

// The peer's offer, answered by `e`; the answer goes back to the peer.
inline void answer_peer_offer(Engine& e, PeerProcess& peer, const nlohmann::json& j) {
  auto offer = SdpOffer::parse(j["sdp"].get<std::string>());
  ASSERT_TRUE(offer) << offer.error().text;
  auto answer = e.accept_offer(*offer);
  ASSERT_TRUE(answer) << answer.error().text;
  peer.send({{"type", "answer"}, {"sdp", answer->to_sdp_string()}});
}

// The peer's answer to the offer `pending` belongs to.
inline void accept_peer_answer(Engine& e, PendingOffer&& pending, const nlohmann::json& j) {
  auto answer = SdpAnswer::parse(j["sdp"].get<std::string>());
  ASSERT_TRUE(answer) << answer.error().text;
  auto r = e.accept_answer(std::move(pending), *answer);
  ASSERT_TRUE(r) << r.error().text;
}

// A link of fixed capacity with a drop-tail queue, between our engine and the socket: each datagram leaves
// once the ones before it have been serialized at the link rate; one that would wait longer than the queue
// allows is dropped.
class Bottleneck {
 public:
  Bottleneck(double bits_per_second, Duration max_queue) : rate_(bits_per_second), max_queue_(max_queue) {}

  // False when the queue is full and the datagram is dropped.
  bool push(Instant now, Transmit&& t) {
    const auto start = std::max(now, free_at_);
    if (start - now > max_queue_) return false;
    free_at_ = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
                           static_cast<double>(t.contents.size() + kUdpIpOverhead) * 8.0 / rate_));
    queue_.emplace_back(free_at_, std::move(t));
    return true;
  }
  std::optional<Transmit> pop(Instant now) {
    if (queue_.empty() || queue_.front().first > now) return std::nullopt;
    auto t = std::move(queue_.front().second);
    queue_.pop_front();
    return t;
  }
  std::optional<Instant> next_release() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().first;
  }

 private:
  static constexpr std::size_t kUdpIpOverhead = 28;
  double rate_;
  Duration max_queue_;
  Instant free_at_{};
  std::deque<std::pair<Instant, Transmit>> queue_;
};

// Whether a datagram is RTP (not RTCP) with the payload type `pt`; the RTP header stays clear under SRTP.
inline bool is_rtp_with_pt(const Transmit& t, std::uint8_t pt) {
  if (t.contents.size() < 12 || t.contents[0] < 128 || t.contents[0] > 191) return false;
  const std::uint8_t second = t.contents[1];
  if (second >= 192 && second <= 223) return false;  // RTCP packet types 192-223
  return (second & 0x7f) == pt;
}

// Our engine on a socket, driven in real time together with a peer process.
class Driver {
 public:
  explicit Driver(Config config) : engine_(config.build(Clock::now())) {
    engine_.add_local_candidate(*Candidate::host(sock_.local(), "udp"));
  }
  Engine& engine() { return engine_; }
  const SocketAddr& local() const { return sock_.local(); }
  std::vector<std::string> errors;
  // Impairment of what we send: datagrams `drop` picks are lost, the rest go through `bottleneck` if set.
  std::function<bool(const Transmit&)> drop;
  std::optional<Bottleneck> bottleneck;
  std::uint64_t dropped = 0;

  // Runs until `done` holds, `limit` passes, or the peer exits; false unless `done` held.
  bool run(PeerProcess& peer, const std::function<void(const nlohmann::json&)>& on_peer,
           const std::function<void(Event&)>& on_event, const std::function<bool()>& done, Duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      Instant wake = Clock::now() + std::chrono::milliseconds(50);
      for (;;) {
        auto out = engine_.poll_output();
        if (!out) {
          errors.push_back(out.error().text);
          continue;
        }
        if (auto* t = std::get_if<Transmit>(&*out)) {
          transmit(std::move(*t));
          continue;
        }
        if (auto* ev = std::get_if<Event>(&*out)) {
          on_event(*ev);
          continue;
        }
        wake = std::min(wake, std::get<Wake>(*out).at);
        break;
      }
      if (bottleneck) {
        while (auto t = bottleneck->pop(Clock::now()))
          sock_.send(*t);
        if (auto next = bottleneck->next_release()) wake = std::min(wake, *next);
      }
      if (done()) return true;
      pollfd fds[2] = {{sock_.fd(), POLLIN, 0}, {peer.fd(), POLLIN, 0}};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
      ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 50)));
      while (auto d = sock_.receive()) {
        auto dg = Datagram::parse(std::move(d->bytes));
        if (!dg) continue;
        Receive r{d->from, sock_.local(), std::move(*dg)};
        if (!engine_.accepts(r)) continue;
        if (auto h = engine_.handle_receive(d->arrival, std::move(r)); !h) errors.push_back(h.error().text);
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        for (auto& j : peer.receive())
          on_peer(j);
        if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) return done();
      }
      if (auto h = engine_.handle_timeout(Clock::now()); !h) errors.push_back(h.error().text);
    }
    return done();
  }

 private:
  void transmit(Transmit&& t) {
    if (drop && drop(t)) {
      ++dropped;
      return;
    }
    if (!bottleneck) {
      sock_.send(t);
    } else if (!bottleneck->push(Clock::now(), std::move(t))) {
      ++dropped;
    }
  }

  UdpSocket sock_;
  Engine engine_;
};

// A GStreamer test pipeline making VP8 RTP (payload type 96) on a local socket; `forward` hands its packets to a
// send stream of our engine as whole RTP packets, as the program's media path does.
class Vp8Source {
 public:
  Vp8Source(int width, int height, int kbit_per_second, std::string pattern = "ball")
      : process_(
            {"/usr/bin/gst-launch-1.0",
             "-q",
             "videotestsrc",
             "is-live=true",
             "pattern=" + pattern,
             "!",
             "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=30/1",
             "!",
             "vp8enc",
             "deadline=1",
             "keyframe-max-dist=30",
             "target-bitrate=" + std::to_string(kbit_per_second * 1000),
             "!",
             "rtpvp8pay",
             "pt=96",
             "mtu=1100",
             "!",
             "udpsink",
             "host=127.0.0.1",
             "port=" + std::to_string(in_.local().port())}) {}
  bool running() const { return process_.running(); }

  // Writes what the pipeline made since the last call; drops it while `tx` is null or `connected` false. With
  // `limit_bps` it writes no faster than that, as an encoder following an estimate would: what does not fit is
  // not made (our own numbering stays without gaps).
  void forward(StreamTx* tx, bool connected, std::optional<double> limit_bps = std::nullopt) {
    const Instant now = Clock::now();
    if (limit_bps) {
      const double depth = *limit_bps / 8 * 0.1;  // 100 ms worth
      tokens_ = std::min(depth, tokens_ + *limit_bps / 8 * std::chrono::duration<double>(now - refilled_).count());
    }
    refilled_ = now;
    while (auto pkt = in_.receive()) {
      auto h = parse_rtp(pkt->bytes, ExtensionMap{});
      if (!h || !tx || !connected) continue;
      if (limit_bps) {
        if (tokens_ < static_cast<double>(pkt->bytes.size())) continue;
        tokens_ -= static_cast<double>(pkt->bytes.size());
      }
      auto payload = SharedBytes(std::move(pkt->bytes), h->header_len, h->payload_len);
      (void)tx->write_rtp(96, next_seq_++, h->timestamp, now, h->marker, {}, true, std::move(payload));
    }
  }

 private:
  UdpSocket in_;
  PeerProcess process_;
  std::uint64_t next_seq_ = 1000;
  double tokens_ = 0;
  Instant refilled_ = Clock::now();
};

}  // namespace zorvane::rtc::interop
