#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/base/ring.hpp"
#include "rtc/cc/send_side_bwe.hpp"
#include "rtc/cc/twcc_receiver.hpp"
#include "rtc/dtls/dtls.hpp"
#include "rtc/engine/config.hpp"
#include "rtc/engine/event.hpp"
#include "rtc/ice/candidate.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/negotiate/negotiate.hpp"
#include "rtc/net/datagram.hpp"
#include "rtc/rtp/rtcp.hpp"
#include "rtc/sctp/channels.hpp"
#include "rtc/srtp/srtp_session.hpp"
#include "rtc/streams/streams.hpp"

namespace zorvane::rtc {

using Output = std::variant<Transmit, Event, Instant>;

enum class Reliability : std::uint8_t { Reliable, MaxRetransmits, MaxPacketLifetime };

struct ChannelConfig {
  std::string label;
  bool ordered = true;
  Reliability reliability = Reliability::Reliable;
  std::uint32_t reliability_value = 0;  // retransmissions or milliseconds
  std::string protocol;
  std::optional<std::uint16_t> negotiated_id;  // out-of-band negotiation; none = in-band (DCEP)
};

// An open data channel. Data channels come with the SCTP part of the engine; until then none opens.
class Channel {
 public:
  // Whole message or nothing: false when the connection's send budget has no room for it.
  virtual Result<bool> write(bool binary, std::span<const std::uint8_t> bytes) = 0;
  virtual std::size_t buffered_amount() const = 0;

 protected:
  ~Channel() = default;
};

// One negotiated (or offered) m-line.
class Media {
 public:
  explicit Media(MediaSpec spec) : spec_(std::move(spec)) {}
  const Mid& mid() const { return spec_.mid; }
  MediaKind kind() const { return spec_.kind; }
  bool application() const { return spec_.application; }
  Direction direction() const { return spec_.direction; }
  // Our simulcast send rids, or the rids the other side sends us.
  std::span<const Rid> rids() const { return spec_.send_rids.empty() ? spec_.recv_rids : spec_.send_rids; }
  // Payload types of this m-line, in order (RTX not listed).
  std::vector<std::uint8_t> payload_types() const;
  const PayloadParams* payload(std::uint8_t pt) const;
  // The payload an RTX payload type repairs.
  const PayloadParams* repaired_by(std::uint8_t rtx_pt) const;
  const ExtensionMap& extensions() const { return spec_.extensions; }
  const MediaSpec& spec() const { return spec_; }
  MediaSpec& mutable_spec() { return spec_; }

 private:
  MediaSpec spec_;
};

class Engine;

// Changes to the session that the next offer carries.
class SdpChanges {
 public:
  explicit SdpChanges(Engine& engine) : engine_(&engine) {}
  // A new m-line; returns its mid.
  Mid add_media(MediaKind kind, Direction direction, std::optional<SimulcastSend> simulcast = std::nullopt);
  // A data channel; returns its handle, valid before the DTLS role is known.
  ChannelId add_channel(ChannelConfig config);
  bool has_changes() const { return !media_.empty() || !channels_.empty(); }
  // The offer and the state its answer needs; none when nothing changed.
  std::optional<std::pair<SdpOffer, PendingOffer>> apply();

 private:
  Engine* engine_;
  std::vector<MediaSpec> media_;
  std::vector<std::pair<ChannelId, ChannelConfig>> channels_;
};

// The sans-IO WebRTC engine: datagrams and instants in; datagrams, events and the next wake-up out.
class Engine {
 public:
  Engine(Config config, Instant start);
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  // Whether a received datagram is for this engine: STUN naming our ufrag or answering our check, or anything
  // from the remote address of a candidate pair.
  bool accepts(const Receive& r) const;
  Result<void> handle_receive(Instant now, Receive&& r);
  Result<void> handle_timeout(Instant now);
  // Call until it yields an Instant: then nothing more happens before that instant or new input.
  Result<Output> poll_output();

  bool is_alive() const { return alive_; }
  void close();

  void add_local_candidate(Candidate c);
  void add_remote_candidate(Candidate c);

  SdpChanges sdp_changes() { return SdpChanges(*this); }
  Result<SdpAnswer> accept_offer(const SdpOffer& offer);
  Result<void> accept_answer(PendingOffer&& pending, const SdpAnswer& answer);

  const Media* media(const Mid& mid) const;
  std::vector<const Media*> all_media() const;
  StreamTx* stream_tx(const Mid& mid, std::optional<Rid> rid = std::nullopt);
  // The first receive stream of the mid (and rid, when given).
  StreamRx* stream_rx(const Mid& mid, std::optional<Rid> rid = std::nullopt);
  Channel* channel(ChannelId id);

  std::span<const PayloadParams> codec_config() const { return config_.codecs().entries(); }
  std::span<const PayloadParams> negotiated() const { return negotiated_payloads_; }

  const IceCredentials& local_ice_credentials() const { return ice_.local_credentials(); }
  const std::string& local_fingerprint() const;
  std::optional<SelectedPair> selected_pair() const { return ice_.selected(); }
  IceConnectionState ice_state() const { return ice_.state(); }
  bool ice_controlling() const { return ice_.controlling(); }
  std::optional<DtlsRole> dtls_role() const;
  std::optional<SrtpProfile> srtp_profile() const;
  // The send-side congestion control; none unless the configuration enables it.
  const SendSideBwe* bwe() const { return bwe_ ? &*bwe_ : nullptr; }
  // Tells the remote sender of `ssrcs` how much it may send, in bit/s (REMB), in the next feedback; a later call
  // before that replaces it.
  void send_remb(std::uint64_t bits_per_second, std::vector<std::uint32_t> ssrcs);

 private:
  friend class SdpChanges;

  Mid next_mid(const std::vector<MediaSpec>& also = {});
  std::uint32_t new_ssrc();
  LocalIdentity identity() const;
  Result<void> apply_negotiated(Negotiated&& n, bool offerer);
  // Runs process_state() and notes the transport's next timer; poll_output runs it only after input.
  void process(Instant now);
  void process_state(Instant now);
  void start_dtls(Instant now);
  void handle_rtp(Instant now, Receive&& r);
  void handle_rtcp(Instant now, std::span<const std::uint8_t> plain);
  void on_report_blocks(Instant now, const std::vector<ReportBlock>& blocks);
  void emit_stats(Instant now);
  std::optional<Transmit> next_rtp();
  std::optional<Transmit> next_paced_rtp(const SelectedPair& sel);
  // One packet of the stream; `paced` is the class the pacer let go (none without congestion control).
  std::optional<Transmit> send_retransmission(StreamTx& s, const SelectedPair& sel, std::optional<PacketClass> paced);
  std::optional<Transmit> send_media(StreamTx& s, const SelectedPair& sel, std::optional<PacketClass> paced);
  // One packet from the next stream in turn with media waiting, of the class `paced` when given.
  std::optional<Transmit> send_next_media(const SelectedPair& sel, std::optional<PacketClass> paced);
  // Writes, stamps and protects one packet into `out`; false when SRTP refused it.
  bool seal(std::vector<std::uint8_t>& out, const Media& m, bool marker, std::uint8_t pt, std::uint16_t seq,
            std::uint32_t ts, std::uint32_t ssrc, ExtensionValues& ext, std::span<const std::uint8_t> prefix,
            std::span<const std::uint8_t> payload, std::optional<PacketClass> paced);
  PacketClass class_of(const StreamTx& s) const;
  PacerBacklog backlog() const;
  std::optional<Transmit> next_rtcp();
  // Whether feedback (transport-cc, NACK, keyframe requests) is due now: without it and without a regular report
  // due, there is no compound to build.
  bool feedback_due() const;
  void build_rtcp(bool regular);
  std::uint32_t rtcp_ssrc() const;
  std::optional<Duration> path_rtt(const StreamRx& rx) const;
  StreamTx* tx_by_ssrc(std::uint32_t ssrc);
  Media* find_media(const Mid& mid);
  // Data channels: SCTP over DTLS application data, its events turned into the engine's (engine_channels.cpp).
  void pump_channels(Instant now);

  // What channel() hands out: a view of one open channel of `channels_`.
  class ChannelView final : public Channel {
   public:
    ChannelView(Channels* channels, ChannelId id) : channels_(channels), id_(id) {}
    Result<bool> write(bool binary, std::span<const std::uint8_t> bytes) override;
    std::size_t buffered_amount() const override;

   private:
    friend class Engine;
    Channels* channels_;  // set again on every channel() call: the engine may have moved
    ChannelId id_;
  };

  Config config_;
  Instant start_;
  Instant now_;
  bool alive_ = true;
  bool dirty_ = true;  // input since process() last ran at `now_`: it may have something to do
  std::optional<Error> pending_error_;
  bool error_reported_ = false;
  std::shared_ptr<const Certificate> cert_;
  IceAgent ice_;
  std::vector<Candidate> local_candidates_;
  bool negotiated_ = false;
  std::unique_ptr<DtlsEndpoint> dtls_;
  std::deque<std::pair<Receive, Instant>> early_dtls_;
  std::optional<std::pair<SocketAddr, SocketAddr>> dtls_route_;  // (local, remote) of the last DTLS datagram
  std::unique_ptr<SrtpSession> srtp_;
  std::shared_ptr<bool> keyed_;
  std::vector<std::unique_ptr<Media>> media_;
  std::vector<std::unique_ptr<StreamTx>> tx_;
  std::vector<std::unique_ptr<StreamRx>> rx_;
  std::vector<PayloadParams> negotiated_payloads_;
  ExtensionMap receive_extensions_;
  bool two_byte_extensions_ = false;
  Channels channels_;
  std::map<ChannelId, ChannelView> channel_views_;
  std::uint16_t twcc_seq_ = 0;  // stamped when no congestion control numbers the packets
  std::optional<SendSideBwe> bwe_;
  std::size_t srtp_overhead_ = 0;  // SRTP's trailer on the last packet: the register counts wire sizes
  // Arrivals of the remote's transport-wide numbered packets, reported back when transport-cc was negotiated.
  std::optional<TwccReceiver> twcc_rx_;
  std::size_t next_tx_ = 0;
  std::uint64_t bytes_tx_ = 0;
  std::uint64_t bytes_rx_ = 0;
  Ring<Event> events_;
  std::string cname_;
  std::uint32_t receiver_ssrc_;  // our RTCP sender SSRC while we send no media
  std::optional<Instant> next_report_;
  std::optional<Instant> transport_wake_;  // earliest of ICE, DTLS and SCTP timers, as of the last process()
  std::optional<Instant> next_stats_;
  std::optional<Duration> egress_rtt_;  // from the last reception report that allowed it
  // RRTRs the remote sent (middle NTP bits, arrival), answered with DLRR in our next report.
  std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, Instant>>> remote_rrtr_;
  std::deque<std::vector<std::uint8_t>> rtcp_out_;  // plain compounds waiting for SRTCP
  std::optional<Remb> pending_remb_;
};

}  // namespace zorvane::rtc
