#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/peer.hpp"
#include "media_relay.hpp"
#include "protocol/records.hpp"
#include "relay/forwarder.hpp"
#include "relay/remb.hpp"
#include "relay/sender_clock.hpp"
#include "rtc/engine/engine.hpp"

// The media relay without its sockets: the legs (one `client::Peer` each), the demultiplexing of datagrams, the
// forwarding and the feedback between hosts and viewers. Datagrams and instants in; datagrams and reports out.
namespace zorvane::roomserver::relay {

struct CoreSettings {
  // The most a host may send, in kb/s; none: what its uplink carries.
  std::optional<std::uint32_t> max_uplink_kbps;
  // A leg not connected this long after its answer is given up.
  rtc::Duration connect_limit = std::chrono::seconds(15);
  // A connected leg whose ICE stays disconnected this long is given up.
  rtc::Duration disconnected_limit = std::chrono::seconds(10);
  // One DTLS certificate for every leg; one is made when none is given.
  std::shared_ptr<const rtc::Certificate> certificate;
};

// What the core reports to its owner.
struct RungChanged {
  SessionId stream = 0;
  SessionId viewer = 0;
  std::size_t rung = 0;
};
struct LegLost {
  SessionId stream = 0;
  SessionId member = 0;  // the host for the publishing leg
};
struct PublishingConnected {
  SessionId stream = 0;
};
using CoreReport = std::variant<RungChanged, LegLost, PublishingConnected>;

// The addresses one leg may speak from: its member's candidates (host, reflexive, relayed, both families) fit.
inline constexpr std::size_t kMaxSourcesPerLeg = 8;

// The share of a stream the relay reserves for its audio when it chooses rungs and asks hosts for rates.
inline constexpr std::uint32_t kAudioKbps = 64;
// The bytes an RTP packet adds to its payload on the wire (header, extensions, SRTP tag, UDP and IP).
inline constexpr std::size_t kRtpOverhead = 60;

class RelayCore {
 public:
  using Send = std::function<void(const rtc::Transmit&)>;

  RelayCore(CoreSettings settings, Send send);
  ~RelayCore();
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  // The host's leg of `stream`, answering on `candidate` (the relay's host candidate for the host's family);
  // `low_latency`: the stream is in remote control, and its viewers' keyframe requests are spaced closer.
  std::expected<std::string, OfferRefusal> open_publishing(SessionId stream, std::string_view offer,
                                                           const std::vector<protocol::Layer>& layers, bool low_latency,
                                                           const rtc::SocketAddr& candidate, rtc::Instant now);
  std::expected<ViewerAnswer, OfferRefusal> open_viewer(SessionId stream, SessionId viewer, std::string_view offer,
                                                        std::optional<std::uint32_t> max_height,
                                                        const rtc::SocketAddr& candidate, rtc::Instant now);
  void close_publishing(SessionId stream);
  void close_viewer(SessionId stream, SessionId viewer);
  // Every leg closes.
  void close_all();
  // Every leg goes without a word to its far end, as when the media node itself dies.
  void drop_all();

  std::optional<std::size_t> set_max_height(SessionId stream, SessionId viewer, std::optional<std::uint32_t> max_height,
                                            rtc::Instant now);
  std::vector<std::pair<SessionId, std::size_t>> set_layers(SessionId stream,
                                                            const std::vector<protocol::Layer>& layers,
                                                            rtc::Instant now);
  bool rekey(SessionId stream, SessionId viewer, rtc::Instant now);
  std::optional<protocol::SafeCodecSpec> stream_codec(SessionId stream) const;

  // A datagram from `source` that the kernel received at `arrival`. A STUN request reaches the leg its ICE
  // username names; anything else the leg its source was proven for. A source is proven for a leg by a request
  // with the leg's MESSAGE-INTEGRITY, up to kMaxSourcesPerLeg sources a leg.
  void receive(const rtc::SocketAddr& source, std::vector<std::uint8_t> bytes, rtc::Instant arrival);
  void timeout(rtc::Instant now);
  // Nothing happens before this instant without new input.
  std::optional<rtc::Instant> next_wake() const;
  std::vector<CoreReport> take_reports() { return std::exchange(reports_, {}); }

  std::size_t leg_count() const;
  // The sources proven for every leg together.
  std::size_t source_count() const;
  // The publishing leg's engine, and a viewer's (for tests and the benchmark).
  rtc::Engine* publishing_engine(SessionId stream);
  rtc::Engine* viewer_engine(SessionId stream, SessionId viewer);

 private:
  struct Leg;
  struct Stream;

  Stream* find(SessionId stream);
  const Stream* find(SessionId stream) const;
  std::unique_ptr<Leg> new_leg(SessionId stream, SessionId member, rtc::Config config, const rtc::SocketAddr& candidate,
                               rtc::Instant now);
  void forget(Leg& leg);
  void bind(const rtc::SocketAddr& source, Leg& leg);
  void close_leg(std::unique_ptr<Leg> leg);
  void mark(Leg& leg);
  void lose(Leg& leg);
  void drive_marked(rtc::Instant now);
  void drive(Leg& leg, rtc::Instant now);
  void on_event(Leg& leg, rtc::Event&& event, rtc::Instant now);
  void on_host_packet(Stream& s, rtc::RtpPacket&& p);
  void on_host_frame(Stream& s, zorvane::client::ChannelSlot slot, std::span<const std::uint8_t> frame);
  void on_viewer_frame(Stream& s, Leg& viewer, zorvane::client::ChannelSlot slot, std::span<const std::uint8_t> frame);
  void on_viewer_connected(Stream& s, Leg& viewer, rtc::Instant now);
  // Keyframe requests and rung changes the forwarder decided.
  void settle(Stream& s, rtc::Instant now);
  void send_remb(Stream& s, rtc::Instant now);
  // Room for a higher rung: what it needs, the viewer's probe, and the padding that probe sends.
  std::optional<double> next_rung_needs(const Stream& s, const Leg& viewer) const;
  void probe_up(Stream& s, Leg& viewer, rtc::Instant now);
  void pad(const Stream& s, Leg& viewer, rtc::Instant now, std::size_t packet_bytes);
  void sweep();

  CoreSettings settings_;
  Send send_;
  std::map<SessionId, std::unique_ptr<Stream>> streams_;
  std::map<rtc::SocketAddr, Leg*> by_source_;
  std::map<std::string, Leg*, std::less<>> by_ufrag_;
  std::vector<Leg*> marked_;
  bool driving_ = false;
  std::vector<CoreReport> reports_;
};

}  // namespace zorvane::roomserver::relay
