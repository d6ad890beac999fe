#pragma once
// The engine's state and its workings, private to src/rtc/engine: users include engine.hpp alone.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/ring.hpp"
#include "rtc/cc/send_side_bwe.hpp"
#include "rtc/cc/twcc_receiver.hpp"
#include "rtc/dtls/dtls.hpp"
#include "rtc/engine/config.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/engine/inbound_ssrcs.hpp"
#include "rtc/engine/rtcp_builder.hpp"
#include "rtc/engine/stream_set.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/rtp/rtcp.hpp"
#include "rtc/sctp/channels.hpp"
#include "rtc/srtp/srtp_session.hpp"

namespace zorvane::rtc {

// A timer the engine waits for and what it is for; the earliest of several wins.
struct Timer {
  std::optional<Instant> at;
  WakeReason why = WakeReason::Idle;
  void consider(std::optional<Instant> t, WakeReason reason) {
    if (t && (!at || *t < *at)) {
      at = t;
      why = reason;
    }
  }
};

class EngineState {
 public:
  EngineState(Config config, Instant start);

  bool accepts(const Receive& r) const;
  Result<void> handle_receive(Instant now, Receive&& r);
  Result<void> handle_timeout(Instant now);
  Result<Output> poll_output(bool with_media = true);
  bool is_alive() const { return alive_; }
  void close();

  void add_local_candidate(Candidate c);
  void add_remote_candidate(Candidate c);
  Result<SdpAnswer> accept_offer(const SdpOffer& offer);
  Result<void> accept_answer(PendingOffer&& pending, const SdpAnswer& answer);

  const Media* media(const Mid& mid) const;
  std::vector<const Media*> all_media() const;
  StreamTx* stream_tx(const Mid& mid, const std::optional<Rid>& rid) { return streams_.tx(mid, rid); }
  StreamRx* stream_rx(const Mid& mid, const std::optional<Rid>& rid) { return streams_.rx(mid, rid); }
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
  bool holds_inbound_ssrc(std::uint32_t ssrc) const { return srtp_ && srtp_->holds_inbound(ssrc); }
  const SendSideBwe* bwe() const { return bwe_ ? &*bwe_ : nullptr; }
  void send_remb(std::uint64_t bits_per_second, std::vector<std::uint32_t> ssrcs) {
    rtcp_.send_remb(bits_per_second, std::move(ssrcs));
  }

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
  // The remote `ssrc`'s packet authenticated: it keeps its place among the inbound SSRCs, and the one it
  // displaced is forgotten by SRTP and the streams.
  void note_inbound(std::uint32_t ssrc, Instant now);
  void on_report_blocks(Instant now, const std::vector<ReportBlock>& blocks);
  void emit_stats(Instant now);
  // The earliest timer now, and what it is for.
  Wake next_wake() const;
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
  std::uint32_t rtcp_ssrc() const;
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
    Channels* channels_;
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
  InboundSsrcs inbound_;
  bool receives_media_ = false;  // some negotiated m-line takes media from the remote
  std::shared_ptr<bool> keyed_;
  std::vector<std::unique_ptr<Media>> media_;
  StreamSet streams_;
  std::vector<PayloadParams> negotiated_payloads_;
  ExtensionMap receive_extensions_;
  bool two_byte_extensions_ = false;
  Channels channels_;
  std::map<ChannelId, ChannelView> channel_views_;
  std::uint16_t twcc_seq_ = 0;  // stamped when no congestion control numbers the packets
  std::optional<SendSideBwe> bwe_;
  // The backlog the pacer was last asked about in this poll when it let nothing go; none otherwise.
  std::optional<PacerBacklog> idle_backlog_;
  std::size_t srtp_overhead_ = 0;  // SRTP's trailer on the last packet: the register counts wire sizes
  // Arrivals of the remote's transport-wide numbered packets, reported back when transport-cc was negotiated.
  std::optional<TwccReceiver> twcc_rx_;
  std::size_t next_tx_ = 0;
  std::uint64_t bytes_tx_ = 0;
  std::uint64_t bytes_rx_ = 0;
  Ring<Event> events_;
  RtcpBuilder rtcp_;
  std::uint32_t receiver_ssrc_;  // our RTCP sender SSRC while we send no media
  std::optional<Instant> next_report_;
  Timer transport_wake_;  // earliest of ICE, DTLS and SCTP timers, as of the last process()
  std::optional<Instant> next_stats_;
  std::optional<Duration> egress_rtt_;              // from the last reception report that allowed it
  std::deque<std::vector<std::uint8_t>> rtcp_out_;  // plain compounds waiting for SRTCP
};

}  // namespace zorvane::rtc
