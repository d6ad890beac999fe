#pragma once
// Test support: a transmitting member made of recorded GStreamer RTP and a real `client::Peer`. It joins the
// room server, publishes, answers a direct route with its offer, takes the viewer's answer and sends the
// recording in a loop at its frame rate (from the first frame again whenever the viewer asks for a keyframe),
// with an Opus recording beside it when given one. A loss shim drops a share of the media datagrams it sends.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/session/gathering.hpp"
#include "app/session/leg_config.hpp"
#include "client/endpoint.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "tests/support/rtp_test_sender.hpp"

namespace zorvane::testing {

struct HostOptions {
  std::uint16_t port = 0;
  std::string room;
  std::string name = "Bia";
  std::string device = "dev-host-01";
  settings::VideoCodec codec = settings::VideoCodec::H264;
  EncodedRtp video;
  double fps = 30;
  // Share of outgoing RTP datagrams (media, not retransmissions' decisions) the shim drops, 0..1.
  double loss = 0;
  // Drops every packet of the keyframe that a keyframe request restarts with, once.
  bool lose_next_keyframe = false;
  // Opus RTP (20 ms a packet) sent beside the video; none sends no audio and offers none.
  std::optional<EncodedRtp> audio = std::nullopt;
  // The transmission announces low latency (remote-control mode), so a viewer may watch without NACK.
  bool low_latency = false;
  // False: the leg connects and carries no media at all.
  bool media = true;
  // The colour description the publication announces.
  protocol::ColorSpec color{};
  // A later direct route (a viewer that watches again) gets a fresh leg in place of the last one.
  bool serve_again = false;
};

class TestHost {
 public:
  explicit TestHost(HostOptions options) : options_(std::move(options)), ws_(io_) {
    thread_ = std::thread([this] {
      boost::asio::co_spawn(io_, run(), boost::asio::detached);
      io_.run();
    });
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  ~TestHost() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::optional<protocol::SessionId> session() const {
    const auto id = session_.load();
    return id == 0 ? std::nullopt : std::optional(id);
  }
  bool connected() const { return connected_.load(); }
  std::uint64_t keyframe_requests() const { return keyframe_requests_.load(); }
  std::uint64_t nacks() const { return nacks_.load(); }
  std::uint64_t dropped() const { return dropped_.load(); }
  std::uint64_t audio_packets_sent() const { return audio_sent_.load(); }
  // The viewer's answer as it came (empty before it).
  std::string answer_sdp() const {
    std::lock_guard lock(mutex_);
    return answer_sdp_;
  }
  // When the lost keyframe was dropped, and every keyframe request's arrival, on the steady clock.
  std::optional<std::chrono::steady_clock::time_point> keyframe_lost_at() const {
    std::lock_guard lock(mutex_);
    return keyframe_lost_at_;
  }
  std::vector<std::chrono::steady_clock::time_point> keyframe_requests_at() const {
    std::lock_guard lock(mutex_);
    return keyframe_requests_at_;
  }
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  void fail(std::string text) {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = std::move(text);
  }

  // GCC 12 mishandles temporaries inside co_await expressions: callers pass a named text.
  boost::asio::awaitable<void> send_text(const std::string& text) {
    ws_.text(true);
    co_await ws_.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  static std::string text_of(const protocol::ClientMessage& message) {
    return protocol::serialize_client_message(message);
  }

  boost::asio::awaitable<void> run() {
    namespace sm = protocol::server;
    auto [ec] = co_await ws_.next_layer().async_connect({boost::asio::ip::make_address("127.0.0.1"), options_.port},
                                                        boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return fail("connect");
    auto [hs] = co_await ws_.async_handshake("127.0.0.1", "/ws", boost::asio::as_tuple(boost::asio::use_awaitable));
    if (hs) co_return fail("handshake");
    const std::string join = text_of(protocol::client::Join{
        .room_id = *protocol::is_valid_room_id(options_.room), .name = options_.name, .device = options_.device});
    co_await send_text(join);
    for (;;) {
      boost::beast::flat_buffer buffer;
      auto [rec, n] = co_await ws_.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (rec) co_return;
      auto message = protocol::deserialize_server_message(boost::beast::buffers_to_string(buffer.data()));
      if (!message) continue;
      if (auto* joined = std::get_if<sm::Joined>(&*message)) {
        session_ = joined->session_id;
        protocol::client::Publish publication;
        publication.capabilities.low_latency = options_.low_latency;
        publication.color = options_.color;
        const std::string publish = text_of(publication);
        co_await send_text(publish);
      } else if (auto* route = std::get_if<sm::Route>(&*message)) {
        const bool fresh = !peer_ || (options_.serve_again && route->epoch != epoch_);
        if (route->mode == protocol::RouteMode::P2p && route->peer && fresh) co_await offer(route->epoch);
      } else if (auto* answer = std::get_if<sm::P2pAnswer>(&*message)) {
        if (!peer_ || answer->epoch != epoch_) continue;
        {
          std::lock_guard lock(mutex_);
          answer_sdp_ = answer->sdp;
        }
        auto taken = session::take_viewer_answer(*peer_, answer->sdp, options_.codec, std::nullopt, false,
                                                 options_.audio.has_value(), {});
        if (!taken) {
          fail(fmt::format("answer: {}", taken.error()));
          continue;
        }
        video_pt_ = taken->video_pt;
        audio_pt_ = taken->audio_pt;
        boost::asio::co_spawn(io_, receive(), boost::asio::detached);
        boost::asio::co_spawn(io_, drive(), boost::asio::detached);
      }
    }
  }

  boost::asio::awaitable<void> offer(std::uint64_t epoch) {
    // The last leg's loops end at their next step; its socket closes now.
    ++generation_;
    if (peer_) {
      boost::system::error_code ignored;
      peer_->socket->close(ignored);
    }
    connected_ = false;
    audio_sent_ = 0;
    session::GatheringRequest request;
    request.config = session::leg_rtc_config(options_.codec, options_.audio.has_value(), false);
    request.local_ip = boost::asio::ip::make_address("127.0.0.1");
    auto gathered = co_await session::gather_candidates(std::move(request));
    if (!gathered) co_return fail("gather");
    peer_.emplace(std::move(gathered->peer));
    epoch_ = epoch;
    auto sdp = client::create_offer(*peer_, rtc::Direction::SendOnly, options_.audio.has_value(), {});
    if (!sdp) co_return fail("offer");
    const std::string text = text_of(protocol::client::P2pOffer{.stream = *session(), .epoch = epoch, .sdp = *sdp});
    co_await send_text(text);
  }

  boost::asio::awaitable<void> receive() {
    const auto generation = generation_;
    std::vector<std::uint8_t> buffer(2048);
    for (;;) {
      boost::asio::ip::udp::endpoint from;
      auto [ec, n] = co_await peer_->socket->async_receive_from(boost::asio::buffer(buffer), from,
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec || generation != generation_) co_return;
      auto source = client::from_endpoint(from);
      if (!source) continue;
      (void)client::receive_datagram(*peer_, rtc::Clock::now(), *source,
                                     std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
    }
  }

  // Sends what the engine has, through the loss shim.
  boost::asio::awaitable<void> flush() {
    for (;;) {
      auto out = peer_->engine.poll_output();
      if (!out) co_return;
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        const bool rtp = t->contents.size() > 1 && t->contents[0] >= 128 && t->contents[0] < 192 &&
                         !(t->contents[1] >= 192 && t->contents[1] <= 223);
        if (rtp && drop_next_media()) {
          dropped_ += 1;
          continue;
        }
        boost::system::error_code ignored;
        peer_->socket->send_to(boost::asio::buffer(t->contents), client::to_endpoint(t->destination), 0, ignored);
        continue;
      }
      if (auto* ev = std::get_if<rtc::Event>(&*out)) {
        if (std::holds_alternative<rtc::Connected>(*ev)) connected_ = true;
        if (auto* added = std::get_if<rtc::MediaAdded>(&*ev)) {
          auto& mid = added->kind == rtc::MediaKind::Video ? peer_->video_mid : peer_->audio_mid;
          if (!mid) mid = added->mid;
        }
        if (std::holds_alternative<rtc::KeyframeRequest>(*ev)) {
          keyframe_requests_ += 1;
          restart_ = true;
          std::lock_guard lock(mutex_);
          keyframe_requests_at_.push_back(std::chrono::steady_clock::now());
        }
        if (auto* s = std::get_if<rtc::MediaEgressStats>(&*ev)) nacks_ = s->nacks_received;
        continue;
      }
      co_return;
    }
  }

  bool drop_next_media() {
    if (dropping_keyframe_ > 0) {
      --dropping_keyframe_;
      return true;
    }
    if (options_.loss <= 0) return false;
    return std::uniform_real_distribution<double>(0, 1)(rng_) < options_.loss;
  }

  boost::asio::awaitable<void> drive() {
    const auto& video = options_.video;
    const auto frame_ticks = static_cast<std::uint32_t>(90000 / options_.fps);
    const auto frame_time = std::chrono::duration<double>(1.0 / options_.fps);
    const auto start = std::chrono::steady_clock::now();
    const rtc::Instant first_frame_at = rtc::Clock::now();
    std::size_t next_packet = 0;
    std::uint64_t frames_sent = 0;
    std::uint64_t seq = 1000;
    boost::asio::steady_timer timer(io_);
    const auto generation = generation_;
    for (;;) {
      if (generation != generation_) co_return;
      (void)client::handle_timeout(*peer_, rtc::Clock::now());
      co_await flush();
      if (connected_ && options_.media) co_await send_audio(start, first_frame_at);
      if (generation != generation_) co_return;
      if (connected_ && options_.media && !video.packets.empty()) {
        const auto due = static_cast<std::uint64_t>((std::chrono::steady_clock::now() - start) / frame_time);
        while (frames_sent <= due) {
          if (restart_) {
            restart_ = false;
            next_packet = 0;
            if (options_.lose_next_keyframe && !lost_keyframe_once_) {
              lost_keyframe_once_ = true;
              std::size_t first_frame_packets = 0;
              while (first_frame_packets < video.packets.size() && video.frame_of_packet[first_frame_packets] == 0)
                ++first_frame_packets;
              dropping_keyframe_ = first_frame_packets;
              std::lock_guard lock(mutex_);
              keyframe_lost_at_ = std::chrono::steady_clock::now();
            }
          }
          const std::size_t frame = video.frame_of_packet[next_packet];
          while (next_packet < video.packets.size() && video.frame_of_packet[next_packet] == frame) {
            const auto& bytes = video.packets[next_packet];
            const std::size_t header = 12 + 4 * (bytes[0] & 0x0F);
            std::size_t payload_at = header;
            if (bytes[0] & 0x10) payload_at += 4 + 4 * ((bytes[header + 2] << 8) | bytes[header + 3]);
            client::OutgoingPacket packet;
            packet.payload = rtc::SharedBytes::copy_of(std::span(bytes).subspan(payload_at));
            packet.sequence_number = seq++;
            packet.rtp_timestamp = static_cast<std::uint32_t>(frames_sent * frame_ticks);
            packet.marker = (bytes[1] & 0x80) != 0;
            packet.payload_type = video_pt_;
            // The instant the frame's timestamp stands for, so the sender reports map it right.
            const auto frame_at = first_frame_at + std::chrono::duration_cast<rtc::Instant::duration>(
                                                       static_cast<double>(frames_sent) * frame_time);
            client::write_rtp_packet_plain(*peer_, true, std::move(packet), frame_at);
            ++next_packet;
          }
          if (next_packet >= video.packets.size()) next_packet = 0;
          ++frames_sent;
          co_await flush();
          if (generation != generation_) co_return;
        }
      }
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  // The audio packets due by now, 20 ms apart, from the start of the recording again at its end.
  boost::asio::awaitable<void> send_audio(std::chrono::steady_clock::time_point start, rtc::Instant first_at) {
    if (!options_.audio || !audio_pt_ || options_.audio->packets.empty()) co_return;
    const auto& packets = options_.audio->packets;
    const auto packet_time = std::chrono::milliseconds(20);
    const auto due = static_cast<std::uint64_t>((std::chrono::steady_clock::now() - start) / packet_time);
    while (audio_sent_ <= due) {
      const std::uint64_t n = audio_sent_;
      const auto& bytes = packets[n % packets.size()];
      const std::size_t header = 12 + 4 * (bytes[0] & 0x0F);
      std::size_t payload_at = header;
      if (bytes[0] & 0x10) payload_at += 4 + 4 * ((bytes[header + 2] << 8) | bytes[header + 3]);
      client::OutgoingPacket packet;
      packet.payload = rtc::SharedBytes::copy_of(std::span(bytes).subspan(payload_at));
      packet.sequence_number = 5000 + n;
      packet.rtp_timestamp = static_cast<std::uint32_t>(n * 960);
      packet.marker = false;
      packet.payload_type = *audio_pt_;
      client::write_rtp_packet_plain(*peer_, false, std::move(packet),
                                     first_at + std::chrono::duration_cast<rtc::Instant::duration>(n * packet_time));
      audio_sent_ += 1;
    }
    co_await flush();
  }

  HostOptions options_;
  boost::asio::io_context io_;
  Ws ws_;
  std::optional<client::Peer> peer_;
  std::uint64_t epoch_ = 0;
  // Counts the legs; the loops of an older one end.
  std::uint64_t generation_ = 0;
  std::uint8_t video_pt_ = 0;
  std::optional<std::uint8_t> audio_pt_;
  bool restart_ = false;
  bool lost_keyframe_once_ = false;
  std::size_t dropping_keyframe_ = 0;
  std::mt19937 rng_{7};
  std::atomic<protocol::SessionId> session_{0};
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> keyframe_requests_{0};
  std::atomic<std::uint64_t> nacks_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> audio_sent_{0};
  mutable std::mutex mutex_;
  std::string failure_;
  std::string answer_sdp_;
  std::optional<std::chrono::steady_clock::time_point> keyframe_lost_at_;
  std::vector<std::chrono::steady_clock::time_point> keyframe_requests_at_;
  std::thread thread_;
};

}  // namespace zorvane::testing
