// A room member for the relay's tests, on our own peer client: a host that publishes live test bars in three
// H.264 (or VP8) rungs with Opus through the relay, or a viewer that watches one and decodes it. It speaks the
// room protocol over WebSocket, takes commands as JSON lines on stdin and writes one JSON line per event on
// stdout.
//
// Usage: zorvane_relay_peer host|viewer --server ws://127.0.0.1:PORT [--room R] [--name N] [--route sfu|auto]
//          [--codec h264|vp8] [--watch STREAM] [--max-height H] [--drop-rate P] [--downlink-kbps N]
//          [--send-drop-rate P] [--print-rtp] [--bare 1]
// Commands: {"cmd":"set_layer","max_height":H|null}, {"cmd":"control","slot":0|1,"hex":"..."},
//           {"cmd":"key","rid":"360"}, {"cmd":"downlink","kbps":N|null} (a viewer started with --downlink-kbps:
//           the new cap, or none), {"cmd":"quit"}.
// A viewer that misbehaves, for the relay's defences:
//           {"cmd":"claims","sockets":N,"proven":true|false} sends one check naming its own leg from each of N new
//           sockets, with the leg's password or a wrong one, and says how many were answered;
//           {"cmd":"pli_flood","count":N,"every_ms":M} asks for a keyframe N times, M ms apart;
//           {"cmd":"spray","count":N} (a viewer started with --bare 1, whose leg is driven by the engine's parts
//           instead of the engine) sends N protected RTP packets, each of a new SSRC, on its viewing leg.
#include <fcntl.h>
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/endpoint.hpp"
#include "client/peer.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "protocol/client_message.hpp"
#include "protocol/control.hpp"
#include "protocol/server_message.hpp"
#include "rtc/base/random.hpp"
#include "rtc/engine/test_bare_peer.hpp"
#include "rtc/format/keyframe.hpp"
#include "rtc/sdp/sdp.hpp"

namespace zorvane::test::relay_peer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace cm = protocol::client;
namespace sm = protocol::server;

struct Args {
  bool host = true;
  std::string server_host = "127.0.0.1";
  std::uint16_t server_port = 8787;
  std::string room = "sala-relay";
  std::string name = "par";
  protocol::RoutePreference route = protocol::RoutePreference::Sfu;
  bool vp8 = false;
  std::optional<protocol::SessionId> watch;
  std::optional<std::uint32_t> max_height;
  double drop_rate = 0;
  double send_drop_rate = 0;
  std::optional<double> downlink_bps;
  bool print_rtp = false;
  bool bare = false;
};

void say(const json& j) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fputs((j.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// The rungs the host publishes, top first.
const std::vector<protocol::Layer> kLayers = {{.rid = "720", .width = 1280, .height = 720, .kbps = 2000},
                                              {.rid = "360", .width = 640, .height = 360, .kbps = 600},
                                              {.rid = "180", .width = 320, .height = 180, .kbps = 150}};

// One RTP packet a GStreamer payloader made, waiting for the session thread.
struct Made {
  int rung = 0;  // -1: audio
  std::vector<std::uint8_t> payload;
  std::uint32_t timestamp = 0;
  bool marker = false;
};

// A link of fixed capacity with a drop-tail queue of 100 ms, for what the viewer receives.
class Downlink {
 public:
  explicit Downlink(double bps) : rate_(bps) {}
  void set_rate(double bps) { rate_ = bps; }
  bool push(rtc::Instant now, rtc::SocketAddr from, std::vector<std::uint8_t> bytes) {
    const auto start = std::max(now, free_at_);
    if (start - now > 100ms) return false;
    free_at_ = start + std::chrono::duration_cast<rtc::Duration>(
                           std::chrono::duration<double>(static_cast<double>(bytes.size() + 28) * 8.0 / rate_));
    queue_.push_back({free_at_, from, std::move(bytes)});
    return true;
  }
  struct Item {
    rtc::Instant at;
    rtc::SocketAddr from;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Item> pop(rtc::Instant now) {
    if (queue_.empty() || queue_.front().at > now) return std::nullopt;
    auto item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  std::optional<rtc::Instant> next() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().at;
  }

 private:
  double rate_;
  rtc::Instant free_at_{};
  std::deque<Item> queue_;
};

// Exp-Golomb reading of an H.264 sequence parameter set, enough for the picture size of the profiles the host
// sends (frame pictures only, no cropping).
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint32_t bit() {
    if (pos_ >= b_.size() * 8) return 0;
    const std::uint32_t v = (b_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return v;
  }
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    while (n-- > 0)
      v = v << 1 | bit();
    return v;
  }
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && zeros < 32)
      ++zeros;
    return (1u << zeros) - 1 + bits(zeros);
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// The picture height an SPS at the start of an H.264 payload announces (alone or first in a STAP-A).
std::optional<std::uint32_t> sps_height(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  if ((p[0] & 0x1F) == 24 && p.size() > 3) p = p.subspan(3);
  if (p.empty() || (p[0] & 0x1F) != 7 || p.size() < 5) return std::nullopt;
  Bits r(p.subspan(1));
  const auto profile = r.bits(8);
  r.bits(16);  // constraints, level
  r.ue();      // id
  if (profile >= 100) return std::nullopt;
  r.ue();                   // log2_max_frame_num
  if (r.ue() == 0) r.ue();  // picture order count type 0
  r.ue();                   // reference frames
  r.bit();
  r.ue();  // width in macroblocks
  return (r.ue() + 1) * 16;
}

bool is_rtp(std::span<const std::uint8_t> b) {
  return b.size() >= 12 && b[0] >= 128 && b[0] <= 191 && !(b[1] >= 192 && b[1] <= 223);
}

class Member {
 public:
  Member(asio::io_context& io, Args args) : io_(io), args_(std::move(args)), ws_(io), stdin_(io, ::dup(0)) {}

  awaitable<void> run() {
    tcp::socket& socket = ws_.next_layer();
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(args_.server_host), args_.server_port),
                                  use_awaitable);
    co_await ws_.async_handshake(args_.server_host, "/ws", use_awaitable);
    server_ip_ = socket.remote_endpoint().address();
    asio::co_spawn(io_, write_loop(), asio::detached);
    asio::co_spawn(io_, read_commands(), asio::detached);
    send(cm::Join{.room_id = *protocol::is_valid_room_id(args_.room),
                  .route = args_.route,
                  .name = args_.name,
                  .platform = "linux",
                  .version = "0.8.4"});
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(use_awaitable));
      if (ec) {
        say({{"ev", "closed"}, {"error", ec.message()}});
        break;
      }
      const auto text = beast::buffers_to_string(buffer.data());
      auto message = protocol::deserialize_server_message(text);
      if (!message) {
        say({{"ev", "unreadable"}, {"text", text}, {"error", message.error().message}});
        continue;
      }
      say({{"ev", "server"}, {"type", protocol::kServerMessageTypes[message->index()]}, {"msg", json::parse(text)}});
      co_await on_message(std::move(*message));
    }
    stop();
  }

 private:
  void send(const protocol::ClientMessage& m) {
    outbox_.push_back(protocol::serialize_client_message(m));
    wake_.cancel();
  }

  awaitable<void> write_loop() {
    for (;;) {
      while (outbox_.empty()) {
        wake_.expires_after(1h);
        co_await wake_.async_wait(asio::as_tuple(use_awaitable));
        if (stopped_) co_return;
      }
      auto text = std::move(outbox_.front());
      outbox_.pop_front();
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(text), asio::as_tuple(use_awaitable));
      if (ec) co_return;
    }
  }

  awaitable<void> read_commands() {
    asio::streambuf buffer;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(stdin_, buffer, '\n', asio::as_tuple(use_awaitable));
      if (ec) {
        stop();
        co_return;
      }
      std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
      buffer.consume(n);
      auto j = json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      on_command(j);
    }
  }

  void on_command(const json& j) {
    const auto cmd = j.value("cmd", "");
    if (cmd == "quit") {
      send(cm::Leave{});
      stop();
    } else if (cmd == "set_layer" && watching_) {
      std::optional<std::uint32_t> h;
      if (j.contains("max_height") && !j["max_height"].is_null()) h = j["max_height"].get<std::uint32_t>();
      send(cm::SetLayer{.stream = *watching_, .max_height = h});
    } else if (cmd == "control" && peer_) {
      const auto slot = j.value("slot", 0) == 0 ? client::ChannelSlot::Control : client::ChannelSlot::ControlLossy;
      auto written = client::write_channel(*peer_, slot, unhex(j.value("hex", "")));
      say({{"ev", "control_written"}, {"ok", written && *written}});
      kick();
    } else if (cmd == "key") {
      force_key(j.value("rid", ""));
    } else if (cmd == "downlink" && downlink_) {
      // Without a cap the queue still drains in order, at once.
      const bool capped = j.contains("kbps") && !j["kbps"].is_null();
      downlink_->set_rate(capped ? j["kbps"].get<double>() * 1000 : 1e12);
    } else if (cmd == "send") {
      outbox_.push_back(j.value("text", ""));
      wake_.cancel();
    } else if (cmd == "claims" && peer_ && relay_ice_) {
      asio::co_spawn(io_, claims(j.value("sockets", 100), j.value("proven", false)), asio::detached);
    } else if (cmd == "pli_flood" && peer_) {
      asio::co_spawn(io_, pli_flood(j.value("count", 100), j.value("every_ms", 2)), asio::detached);
    } else if (cmd == "spray" && bare_ && bare_->srtp) {
      asio::co_spawn(io_, spray(j.value("count", 1000)), asio::detached);
    }
  }

  // ---- a viewer that misbehaves ----

  // A check naming our leg (the relay's fragment first), under `key`.
  std::vector<std::uint8_t> check_of_our_leg(std::string_view key) const {
    rtc::stun::TransactionId id{};
    rtc::random_bytes(id);
    rtc::stun::MessageBuilder b(rtc::stun::kBinding, rtc::stun::Class::Request, id);
    b.add_text(rtc::stun::attr::kUsername, relay_ice_->ufrag + ":" + peer_->engine.local_ice_credentials().ufrag);
    b.add_u32(rtc::stun::attr::kPriority, 1853817087);
    b.add_u64(rtc::stun::attr::kIceControlling, 7);
    return b.finish(rtc::stun::as_bytes(key), true);
  }

  // Waits for a success answer on `socket`; none after `limit`.
  awaitable<bool> answered(asio::ip::udp::socket& socket, std::chrono::milliseconds limit) {
    asio::steady_timer timer(io_, limit);
    for (;;) {
      std::array<std::uint8_t, 1500> buffer{};
      boost::system::error_code ec;
      const auto n = socket.receive(asio::buffer(buffer), 0, ec);
      if (!ec) {
        auto m = rtc::stun::Message::parse(std::span<const std::uint8_t>(buffer.data(), n));
        if (m && m->message_class() == rtc::stun::Class::Success) co_return true;
        continue;
      }
      using namespace asio::experimental::awaitable_operators;
      auto r = co_await (socket.async_wait(asio::ip::udp::socket::wait_read, asio::as_tuple(use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(use_awaitable)));
      if (r.index() == 1) co_return false;
    }
  }

  // One check from each of `count` new sockets, then how many the relay answered. A barrier socket, proven
  // first, checks again after them: the relay reads its one socket in order, so its answer to the barrier comes
  // after whatever it answered before.
  awaitable<void> claims(int count, bool proven) {
    const auto& key = proven ? relay_ice_->pwd : std::string("nao-e-a-senha-desta-perna");
    const auto to = client::to_endpoint(*relay_addr_);
    asio::ip::udp::socket barrier(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    barrier.non_blocking(true);
    barrier.send_to(asio::buffer(check_of_our_leg(relay_ice_->pwd)), to);
    if (!co_await answered(barrier, 10s)) {
      say({{"ev", "claims"}, {"error", "the barrier was not answered"}});
      co_return;
    }
    std::vector<asio::ip::udp::socket> sockets;
    for (int i = 0; i < count; ++i) {
      auto& s = sockets.emplace_back(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      s.non_blocking(true);
      boost::system::error_code ec;
      s.send_to(asio::buffer(check_of_our_leg(key)), to, 0, ec);
    }
    barrier.send_to(asio::buffer(check_of_our_leg(relay_ice_->pwd)), to);
    const bool barrier_answered = co_await answered(barrier, 10s);
    int answers = 0;
    for (auto& s : sockets)
      if (co_await answered(s, 0ms)) ++answers;
    say({{"ev", "claims"}, {"sent", count}, {"proven", proven}, {"answered", answers}, {"barrier", barrier_answered}});
  }

  awaitable<void> pli_flood(int count, int every_ms) {
    asio::steady_timer timer(io_);
    for (int i = 0; i < count && !stopped_; ++i) {
      client::request_keyframe(*peer_);
      kick();
      timer.expires_after(std::chrono::milliseconds(every_ms));
      co_await timer.async_wait(asio::as_tuple(use_awaitable));
    }
    say({{"ev", "pli_flood_done"}, {"count", count}});
  }

  // Protected RTP of a new SSRC each, about 5000 a second.
  awaitable<void> spray(int count) {
    asio::steady_timer timer(io_);
    std::mt19937 rng(std::random_device{}());
    const auto to = client::to_endpoint(*relay_addr_);
    for (int i = 0; i < count && !stopped_; ++i) {
      auto rtp = rtc::testing::bare_rtp(*bare_, 96, static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(rng()));
      boost::system::error_code ec;
      peer_->socket->send_to(asio::buffer(rtp), to, 0, ec);
      if (i % 50 == 49) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::as_tuple(use_awaitable));
      }
    }
    say({{"ev", "sprayed"}, {"count", count}});
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
    }
    if (decoder_) {
      gst_element_set_state(decoder_, GST_STATE_NULL);
      gst_object_unref(decoder_);
      decoder_ = nullptr;
    }
    beast::error_code ec;
    ws_.next_layer().close(ec);
    wake_.cancel();
    io_.stop();
  }

  awaitable<void> on_message(protocol::ServerMessage message) {
    if (auto* joined = std::get_if<sm::Joined>(&message)) {
      session_ = joined->session_id;
      say({{"ev", "joined"}, {"session", session_}});
      send(cm::EnableReceptionUpdates{});
      send(cm::EnableRemoteControl{});
      if (args_.host) {
        send(cm::Publish{.layers = layers(), .color = {}, .capabilities = {}});
      } else if (args_.watch) {
        watch(*args_.watch);
      } else if (!joined->streams.empty()) {
        watch(joined->streams.front());
      }
      co_return;
    }
    if (auto* started = std::get_if<sm::StreamStarted>(&message)) {
      if (!args_.host && !args_.watch && !watching_) watch(started->stream);
      co_return;
    }
    if (auto* route = std::get_if<sm::Route>(&message)) {
      if (route->mode != protocol::RouteMode::Sfu || peer_) co_return;
      epoch_ = route->epoch;
      co_await open_leg();
      co_return;
    }
    if (auto* answer = std::get_if<sm::Answer>(&message)) {
      if (!peer_) co_return;
      auto r = client::accept_answer(*peer_, answer->sdp);
      say({{"ev", "answer_accepted"}, {"ok", r.has_value()}, {"error", r ? "" : fmt::format("{}", r.error())}});
      note_relay(answer->sdp);
      if (args_.bare && r && relay_ice_ && relay_addr_) {
        // From here on the leg is the engine's parts in the engine's place, never driven again.
        const auto& engine = peer_->engine;
        bare_.emplace(engine.local_ice_credentials(), engine.ice_controlling(), *engine.dtls_role(), cert_, *relay_ice_,
                      relay_fingerprint_, peer_->local_addr, *relay_addr_);
      }
      kick();
      co_return;
    }
    co_return;
  }

  std::vector<protocol::Layer> layers() const { return kLayers; }

  // The relay's credentials, fingerprint and candidate, from its answer.
  void note_relay(const std::string& text) {
    auto sdp = rtc::sdp::parse(text);
    if (!sdp || sdp->media.empty()) return;
    const auto& m = sdp->media.front();
    auto ufrag = sdp->ice_ufrag_of(m);
    auto pwd = sdp->ice_pwd_of(m);
    auto fp = sdp->fingerprint_of(m);
    if (ufrag && pwd) relay_ice_ = rtc::IceCredentials{*ufrag, *pwd};
    if (fp) relay_fingerprint_ = fp->value;
    for (const auto& line : m.candidates)
      if (auto c = rtc::Candidate::parse(line)) {
        relay_addr_ = c->addr();
        break;
      }
  }

  void watch(protocol::SessionId stream) {
    watching_ = stream;
    send(cm::Watch{.watch_attempt = 1, .stream = stream, .max_height = args_.max_height});
  }

  rtc::Config config() const {
    if (!args_.host) return client::build_rtc(true).dtls_cert(cert_);
    // The host offers its own codec family and Opus, as the program's legs do.
    rtc::Config c;
    c.rtp_mode(true).clear_codecs();
    if (args_.vp8) {
      c.enable_vp8();
    } else {
      c.enable_h264();
    }
    c.stats_interval(1s);
    c.send_buffer_video(4096);
    c.extensions().set(5, rtc::Extension::AbsCaptureTime);
    return client::build_rtc_with_opus(std::move(c));
  }

  awaitable<void> open_leg() {
    auto peer = co_await client::new_peer(config(), asio::ip::make_address("127.0.0.1"), true, rtc::Clock::now());
    if (!peer) {
      say({{"ev", "error"}, {"where", "new_peer"}, {"error", fmt::format("{}", peer.error())}});
      co_return;
    }
    peer_.emplace(std::move(*peer));
    std::vector<rtc::Rid> rids;
    if (args_.host && layers().size() > 1)
      for (const auto& l : layers())
        rids.push_back(*rtc::Rid::from(l.rid));
    auto offer =
        client::create_offer(*peer_, args_.host ? rtc::Direction::SendOnly : rtc::Direction::RecvOnly, true, rids);
    if (!offer) {
      say({{"ev", "error"}, {"where", "offer"}});
      co_return;
    }
    send(cm::Offer{.watch_attempt = args_.host ? std::nullopt : std::optional<std::uint64_t>(1),
                   .stream = args_.host ? session_ : *watching_,
                   .sdp = *offer});
    asio::co_spawn(io_, leg_loop(), asio::detached);
  }

  // When the kernel received the datagram `msg` was read into; now without its stamp.
  static rtc::Instant kernel_arrival(msghdr& msg) {
    rtc::Instant arrival = rtc::Clock::now();
    for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      const auto stamped =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
      const auto waited = std::chrono::system_clock::now() - stamped;
      if (waited > std::chrono::system_clock::duration::zero())
        arrival -= std::chrono::duration_cast<rtc::Duration>(waited);
    }
    return arrival;
  }

  // Drives the leg: what the engine sends, what the socket brings, each wake-up.
  awaitable<void> leg_loop() {
    auto& socket = *peer_->socket;
    const int on = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    asio::steady_timer timer(io_);
    std::array<std::uint8_t, 2048> buffer{};
    for (;;) {
      if (stopped_) co_return;
      drive();
      if (closed_) co_return;
      rtc::Instant next = std::min(wake_at_, rtc::Clock::now() + 5ms);
      if (downlink_)
        if (auto n = downlink_->next()) next = std::min(next, *n);
      timer.expires_at(next);
      using namespace asio::experimental::awaitable_operators;
      co_await (socket.async_wait(asio::ip::udp::socket::wait_read, asio::as_tuple(use_awaitable)) ||
                timer.async_wait(asio::as_tuple(use_awaitable)));
      for (;;) {
        // Each datagram with the instant the kernel received it: a process the machine's load holds back
        // would otherwise stamp a late batch as one burst, and its feedback would show a queue that is not there.
        sockaddr_storage from{};
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const auto n = ::recvmsg(socket.native_handle(), &msg, MSG_DONTWAIT);
        if (n < 0) break;
        auto source = rtc::SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
        if (!source) continue;
        const rtc::Instant arrival = kernel_arrival(msg);
        std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (bare_) {
          if (is_rtp(bytes) && ++bare_media_ % 100 == 0) say({{"ev", "bare_media"}, {"packets", bare_media_}});
          bare_->receive(arrival, rtc::Transmit{*source, peer_->local_addr, std::move(bytes)});
          continue;
        }
        if (args_.drop_rate > 0 && is_rtp(bytes) && coin_(rng_) < args_.drop_rate) continue;
        if (downlink_) {
          downlink_->push(arrival, *source, std::move(bytes));
          continue;
        }
        (void)client::receive_datagram(*peer_, rtc::Clock::now(), *source, std::move(bytes), arrival);
      }
      if (downlink_)
        while (auto item = downlink_->pop(rtc::Clock::now()))
          (void)client::receive_datagram(*peer_, rtc::Clock::now(), item->from, std::move(item->bytes), item->at);
      if (!bare_) (void)client::handle_timeout(*peer_, rtc::Clock::now());
    }
  }

  void kick() {
    if (peer_) drive();
  }

  // The bare leg: its checks, its handshake and its consent.
  void drive_bare() {
    std::vector<rtc::Transmit> out;
    bare_->step(rtc::Clock::now(), out);
    while (bare_->ice.poll_event()) {
    }
    for (const auto& t : out) {
      boost::system::error_code ec;
      peer_->socket->send_to(asio::buffer(t.contents), client::to_endpoint(t.destination), 0, ec);
    }
    if (bare_->srtp && !bare_ready_) {
      bare_ready_ = true;
      say({{"ev", "bare_ready"}});
    }
    wake_at_ = rtc::Clock::now() + 10ms;
  }

  void drive() {
    if (bare_) return drive_bare();
    if (!peer_ || closed_) return;
    auto& engine = peer_->engine;
    for (;;) {
      auto out = engine.poll_output();
      if (!out) {
        say({{"ev", "engine_error"}, {"error", out.error().text}});
        continue;
      }
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        if (args_.send_drop_rate > 0 && is_rtp(t->contents) && coin_(rng_) < args_.send_drop_rate) continue;
        boost::system::error_code ec;
        peer_->socket->send_to(asio::buffer(t->contents), client::to_endpoint(t->destination), 0, ec);
        continue;
      }
      if (auto* ev = std::get_if<rtc::Event>(&*out)) {
        on_event(std::move(*ev));
        continue;
      }
      wake_at_ = std::get<rtc::Wake>(*out).at;
      break;
    }
    if (!engine.is_alive() && !closed_) {
      closed_ = true;
      say({{"ev", "leg_closed"}});
    }
  }

  void on_event(rtc::Event&& event) {
    auto& peer = *peer_;
    if (std::holds_alternative<rtc::Connected>(event)) {
      peer.connected = true;
      say({{"ev", "connected"}});
      if (args_.host) start_host_pipeline();
      return;
    }
    if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
      auto& mid = added->kind == rtc::MediaKind::Video ? peer.video_mid : peer.audio_mid;
      if (!mid) mid = added->mid;
      return;
    }
    if (auto* open = std::get_if<rtc::ChannelOpen>(&event)) {
      client::note_channel_open(peer, open->id, open->label);
      if (const auto slot = client::channel_role(peer, open->id))
        say({{"ev", "channel_open"}, {"slot", static_cast<int>(*slot)}});
      return;
    }
    if (auto* closed = std::get_if<rtc::ChannelClose>(&event)) {
      client::note_channel_closed(peer, closed->id);
      return;
    }
    if (auto* data = std::get_if<rtc::ChannelData>(&event)) {
      const auto slot = client::channel_role(peer, data->id);
      if (!slot) return;
      say({{"ev", "control"}, {"slot", static_cast<int>(*slot)}, {"hex", hex(data->bytes)}});
      if (args_.host) answer_ping(*slot, data->bytes);
      return;
    }
    if (auto* state = std::get_if<rtc::IceConnectionStateChange>(&event)) {
      say({{"ev", "ice"}, {"state", std::string(rtc::ice_state_name(state->state))}});
      return;
    }
    if (auto* request = std::get_if<rtc::KeyframeRequest>(&event)) {
      const std::string rid = request->rid ? request->rid->str() : "";
      say({{"ev", "keyframe_request"}, {"rid", rid}});
      force_key(rid);
      return;
    }
    if (auto* estimate = std::get_if<rtc::EgressBitrateEstimate>(&event)) {
      if (estimate->kind == rtc::BitrateEstimateKind::Remb) say({{"ev", "remb"}, {"bps", estimate->bits_per_second}});
      return;
    }
    if (auto* egress = std::get_if<rtc::MediaEgressStats>(&event)) {
      say({{"ev", "egress"},
           {"video", peer.video_mid && egress->mid == *peer.video_mid},
           {"rid", egress->rid ? egress->rid->str() : ""},
           {"packets", egress->packets},
           {"nacks", egress->nacks_received},
           {"plis", egress->plis_received}});
      return;
    }
    if (auto* ingress = std::get_if<rtc::MediaIngressStats>(&event)) {
      say({{"ev", "ingress"},
           {"video", peer.video_mid && ingress->mid == *peer.video_mid},
           {"packets", ingress->packets},
           {"nacks", ingress->nacks_sent},
           {"plis", ingress->plis_sent},
           {"loss", ingress->loss.value_or(0)}});
      return;
    }
    if (auto* p = std::get_if<rtc::RtpPacket>(&event)) {
      on_rtp(std::move(*p));
      return;
    }
  }

  // The host answers a viewer's ping with a pong to that viewer, as the program does.
  void answer_ping(client::ChannelSlot slot, std::span<const std::uint8_t> frame) {
    if (frame.size() < 8) return;
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < 8; ++i)
      from |= std::uint64_t{frame[i]} << (8 * i);
    auto message = protocol::control::decode(frame.subspan(8));
    if (!message) return;
    say({{"ev", "control_from"}, {"from", from}, {"kind", protocol::control::kind_name(message->index())}});
    if (auto* ping = std::get_if<protocol::control::Ping>(&*message)) {
      const auto pong =
          protocol::control::encode(protocol::control::Pong{.seq = ping->seq, .echo_us = ping->sent_us, .reply_us = 1});
      (void)client::write_channel(*peer_, slot, protocol::control::frame_with_sender(from, pong));
    }
  }

  void on_rtp(rtc::RtpPacket&& p) {
    auto& peer = *peer_;
    const bool video = peer.video_mid && p.mid == *peer.video_mid;
    if (!media_seen_ && video && epoch_) {
      media_seen_ = true;
      send(cm::RouteConnected{.stream = *watching_, .epoch = *epoch_, .path = std::nullopt});
    }
    if (args_.print_rtp) {
      json j{{"ev", "rtp"},       {"video", video}, {"ssrc", p.ssrc},          {"seq", p.seq_ext},
             {"ts", p.timestamp}, {"pt", p.pt},     {"size", p.payload.size()}};
      if (video) {
        j["key"] = rtc::payload_starts_keyframe(args_.vp8 ? rtc::Codec::VP8 : rtc::Codec::H264, p.payload.span());
        if (!args_.vp8) {
          if (auto height = sps_height(p.payload.span())) j["sps_height"] = *height;
        }
      }
      if (p.last_sr) {
        j["sr_ntp"] = p.last_sr->ntp;
        j["sr_rtp"] = p.last_sr->rtp_time;
      }
      if (p.ext.abs_capture_time) j["cap"] = p.ext.abs_capture_time->ntp;
      say(j);
    }
    if (video) decode(p);
  }

  // ---- the viewer's decoder ----

  void decode(const rtc::RtpPacket& p) {
    if (!decoder_) start_decoder(p.pt);
    if (!decoder_) return;
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(static_cast<guint>(p.payload.size()), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, p.pt);
    gst_rtp_buffer_set_seq(&rtp, static_cast<guint16>(p.seq_ext));
    gst_rtp_buffer_set_timestamp(&rtp, p.timestamp);
    gst_rtp_buffer_set_ssrc(&rtp, p.ssrc);
    gst_rtp_buffer_set_marker(&rtp, p.marker);
    std::memcpy(gst_rtp_buffer_get_payload(&rtp), p.payload.data(), p.payload.size());
    gst_rtp_buffer_unmap(&rtp);
    gst_app_src_push_buffer(GST_APP_SRC(src_), buffer);
    drain_decoder_bus();
  }

  void start_decoder(std::uint8_t pt) {
    // Packets come in order but may have gaps the relay repairs late; the jitter buffer puts them back in place.
    const std::string depay =
        args_.vp8 ? "rtpvp8depay ! vp8dec" : "rtph264depay ! h264parse ! avdec_h264 max-errors=0 output-corrupt=false";
    const std::string text = fmt::format(
        "appsrc name=in is-live=true format=time do-timestamp=true "
        "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name={},payload={} ! "
        "rtpjitterbuffer latency=300 ! {} ! videoconvert ! video/x-raw,format=RGB ! appsink name=out sync=false "
        "emit-signals=false",
        args_.vp8 ? "VP8" : "H264", pt, depay);
    GError* error = nullptr;
    decoder_ = gst_parse_launch(text.c_str(), &error);
    if (error) {
      say({{"ev", "decoder_error"}, {"text", error->message}});
      g_error_free(error);
      return;
    }
    src_ = gst_bin_get_by_name(GST_BIN(decoder_), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(decoder_), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer) -> GstFlowReturn {
      GstSample* sample = gst_app_sink_pull_sample(sink);
      if (!sample) return GST_FLOW_OK;
      GstVideoInfo info;
      gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
      GstBuffer* b = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        const int w = GST_VIDEO_INFO_WIDTH(&info);
        const int h = GST_VIDEO_INFO_HEIGHT(&info);
        const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        // The seven bars at a third of the height.
        json samples = json::array();
        for (int i = 0; i < 7; ++i) {
          const int x = (2 * i + 1) * w / 14;
          const int y = h / 3;
          const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
          samples.push_back((map.data[at] << 16) | (map.data[at + 1] << 8) | map.data[at + 2]);
        }
        say({{"ev", "frame"}, {"width", w}, {"height", h}, {"bars", samples}});
        gst_buffer_unmap(b, &map);
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, nullptr, nullptr);
    gst_object_unref(out);
    gst_element_set_state(decoder_, GST_STATE_PLAYING);
  }

  void drain_decoder_bus() {
    GstBus* bus = gst_element_get_bus(decoder_);
    while (GstMessage* m =
               gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
      GError* error = nullptr;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(m, &error, nullptr);
      } else {
        gst_message_parse_warning(m, &error, nullptr);
      }
      say({{"ev", "decoder_error"}, {"text", error ? error->message : "?"}});
      if (error) g_error_free(error);
      gst_message_unref(m);
    }
    gst_object_unref(bus);
  }

  // ---- the host's pipeline ----

  void start_host_pipeline() {
    if (pipeline_) return;
    const auto& media = *peer_->engine.media(*peer_->video_mid);
    video_pt_ = media.spec().payloads.front().pt;
    std::string text =
        "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=1280,height=720,framerate=30/1 ! tee name=t ";
    const auto ladder = layers();
    for (std::size_t i = 0; i < ladder.size(); ++i) {
      const auto& l = ladder[i];
      const std::string encoder = args_.vp8
                                      ? fmt::format(
                                            "vp8enc name=enc_{} deadline=1 cpu-used=8 threads=2 "
                                            "keyframe-max-dist=60 target-bitrate={} ! "
                                            "rtpvp8pay name=pay_{} picture-id-mode=15-bit",
                                            l.rid, l.kbps * 1000, l.rid)
                                      : fmt::format(
                                            "x264enc name=enc_{} tune=zerolatency speed-preset=ultrafast bitrate={} "
                                            "key-int-max=60 ! video/x-h264,profile=constrained-baseline ! "
                                            "rtph264pay name=pay_{} config-interval=-1 aggregate-mode=zero-latency",
                                            l.rid, l.kbps, l.rid);
      text += fmt::format(
          "t. ! queue leaky=downstream max-size-buffers=2 ! videoscale ! video/x-raw,width={},height={} ! {} pt={} "
          "mtu=1100 timestamp-offset=0 ! appsink name=rtp_{} sync=false ",
          l.width, l.height, encoder, video_pt_, i);
    }
    text +=
        "audiotestsrc is-live=true wave=sine volume=0.2 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! "
        "rtpopuspay pt=111 timestamp-offset=0 ! appsink name=rtp_audio sync=false";
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(text.c_str(), &error);
    if (error) {
      say({{"ev", "pipeline_error"}, {"text", error->message}});
      g_error_free(error);
      return;
    }
    for (std::size_t i = 0; i <= ladder.size(); ++i) {
      const std::string name = i == ladder.size() ? "rtp_audio" : fmt::format("rtp_{}", i);
      GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), name.c_str());
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = &Member::on_sample;
      sinks_.push_back({this, i == ladder.size() ? -1 : static_cast<int>(i)});
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &sinks_.back(), nullptr);
      gst_object_unref(sink);
    }
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    // Running time 0 of the pipeline, on the session's clock: every timestamp stands for that instant plus its
    // running time, since the payloaders start their timestamps at 0.
    started_at_ = rtc::Clock::now();
    started_wall_ = std::chrono::system_clock::now();
    say({{"ev", "pipeline"}, {"rungs", ladder.size()}});
  }

  struct SinkTag {
    Member* self;
    int rung;
  };

  static GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    auto* tag = static_cast<SinkTag*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    Made made;
    made.rung = tag->rung;
    if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
      const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
      made.payload.assign(payload, payload + gst_rtp_buffer_get_payload_len(&rtp));
      made.timestamp = gst_rtp_buffer_get_timestamp(&rtp);
      made.marker = gst_rtp_buffer_get_marker(&rtp);
      gst_rtp_buffer_unmap(&rtp);
    }
    gst_sample_unref(sample);
    // Streaming threads only hand over; the session thread writes.
    asio::post(tag->self->io_, [self = tag->self, made = std::move(made)]() mutable { self->write(std::move(made)); });
    return GST_FLOW_OK;
  }

  void write(Made made) {
    if (!peer_ || closed_) return;
    const bool audio = made.rung < 0;
    const std::uint32_t clock = audio ? 48000 : 90000;
    const auto since_start =
        std::chrono::nanoseconds(static_cast<std::int64_t>(made.timestamp) * 1'000'000'000LL / clock);
    const rtc::Instant at = started_at_ + std::chrono::duration_cast<rtc::Duration>(since_start);
    const auto wall = started_wall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(since_start);
    const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    const client::CaptureTime capture{static_cast<std::uint64_t>(wall_ns / 1'000'000'000),
                                      static_cast<std::uint32_t>(wall_ns % 1'000'000'000)};
    const auto ladder = layers();
    client::OutgoingPacket packet{.payload = rtc::SharedBytes(std::move(made.payload)),
                                  .sequence_number = audio ? audio_seq_++ : video_seq_[made.rung]++,
                                  .rtp_timestamp = made.timestamp,
                                  .marker = made.marker,
                                  .payload_type = audio ? std::uint8_t{111} : video_pt_,
                                  .rid = std::nullopt};
    if (!audio && ladder.size() > 1) packet.rid = *rtc::Rid::from(ladder[made.rung].rid);
    const bool written = client::write_rtp_packet(*peer_, !audio, std::move(packet), capture, at);
    if (written && !audio && !media_seen_ && epoch_) {
      media_seen_ = true;
      send(cm::RouteConnected{.stream = session_, .epoch = *epoch_, .path = std::nullopt});
    }
    drive();
  }

  void force_key(const std::string& rid) {
    if (!pipeline_) return;
    const auto ladder = layers();
    for (const auto& l : ladder) {
      if (!rid.empty() && rid != l.rid) continue;
      GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline_), fmt::format("enc_{}", l.rid).c_str());
      if (!enc) continue;
      gst_element_send_event(enc, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      gst_object_unref(enc);
    }
  }

  asio::io_context& io_;
  Args args_;
  websocket::stream<tcp::socket> ws_;
  asio::posix::stream_descriptor stdin_;
  asio::steady_timer wake_{io_};
  std::deque<std::string> outbox_;
  asio::ip::address server_ip_;
  protocol::SessionId session_ = 0;
  std::optional<protocol::SessionId> watching_;
  std::optional<std::uint64_t> epoch_;
  std::optional<client::Peer> peer_;
  rtc::Instant wake_at_ = rtc::Clock::now();
  std::optional<Downlink> downlink_ = args_.downlink_bps ? std::optional<Downlink>(*args_.downlink_bps) : std::nullopt;
  std::mt19937 rng_{std::random_device{}()};
  std::uniform_real_distribution<double> coin_{0, 1};
  bool closed_ = false;
  bool stopped_ = false;
  bool media_seen_ = false;
  // Host.
  GstElement* pipeline_ = nullptr;
  std::deque<SinkTag> sinks_;
  std::uint8_t video_pt_ = 0;
  std::map<int, std::uint64_t> video_seq_;
  std::uint64_t audio_seq_ = 0;
  rtc::Instant started_at_{};
  std::chrono::system_clock::time_point started_wall_{};
  // Viewer.
  GstElement* decoder_ = nullptr;
  GstElement* src_ = nullptr;
  // The relay, from its answer; a bare viewer's leg.
  std::shared_ptr<const rtc::Certificate> cert_ = *rtc::Certificate::generate();
  std::optional<rtc::IceCredentials> relay_ice_;
  std::string relay_fingerprint_;
  std::optional<rtc::SocketAddr> relay_addr_;
  std::optional<rtc::testing::BarePeer> bare_;
  std::uint64_t bare_media_ = 0;
  bool bare_ready_ = false;
};

std::optional<Args> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args a;
  a.host = std::string(argv[1]) == "host";
  a.route = a.host ? protocol::RoutePreference::Sfu : protocol::RoutePreference::Auto;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--server") {
      auto rest = value.substr(value.find("://") + 3);
      a.server_host = rest.substr(0, rest.rfind(':'));
      a.server_port = static_cast<std::uint16_t>(std::stoi(rest.substr(rest.rfind(':') + 1)));
    } else if (flag == "--room") {
      a.room = value;
    } else if (flag == "--name") {
      a.name = value;
    } else if (flag == "--route") {
      a.route = value == "sfu" ? protocol::RoutePreference::Sfu : protocol::RoutePreference::Auto;
    } else if (flag == "--codec") {
      a.vp8 = value == "vp8";
    } else if (flag == "--watch") {
      a.watch = std::stoull(value);
    } else if (flag == "--max-height") {
      a.max_height = static_cast<std::uint32_t>(std::stoul(value));
    } else if (flag == "--drop-rate") {
      a.drop_rate = std::stod(value);
    } else if (flag == "--send-drop-rate") {
      a.send_drop_rate = std::stod(value);
    } else if (flag == "--downlink-kbps") {
      a.downlink_bps = std::stod(value) * 1000;
    } else if (flag == "--print-rtp") {
      a.print_rtp = value == "1";
    } else if (flag == "--bare") {
      a.bare = value == "1";
    } else {
      return std::nullopt;
    }
  }
  return a;
}

}  // namespace
}  // namespace zorvane::test::relay_peer

int main(int argc, char** argv) {
  using namespace zorvane::test::relay_peer;
  gst_init(&argc, &argv);
  auto args = parse(argc, argv);
  if (!args) {
    std::fputs("uso: zorvane_relay_peer host|viewer --server ws://HOST:PORTA [opções]\n", stderr);
    return 2;
  }
  asio::io_context io(1);
  Member member(io, *args);
  asio::co_spawn(io, member.run(), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      say({{"ev", "fatal"}, {"error", x.what()}});
    }
  });
  io.run();
  return 0;
}
