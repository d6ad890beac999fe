#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/engine/config.hpp"
#include "rtc/engine/event.hpp"
#include "rtc/engine/media.hpp"
#include "rtc/ice/candidate.hpp"
#include "rtc/negotiate/negotiate.hpp"
#include "rtc/net/datagram.hpp"

namespace zorvane::rtc {

class EngineState;
class SendSideBwe;
class StreamRx;
class StreamTx;

// Which timer an engine's wake-up is for; `Idle` when none is due and the engine only wants to look again.
enum class WakeReason : std::uint8_t { Ice, Dtls, Sctp, Report, Nack, Twcc, Pacer, Stats, Idle };
// Nothing more happens before `at` or new input.
struct Wake {
  Instant at;
  WakeReason why;
  friend bool operator==(const Wake&, const Wake&) = default;
};

using Output = std::variant<Transmit, Event, Wake>;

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

// Changes to the session that the next offer carries.
class SdpChanges {
 public:
  explicit SdpChanges(EngineState& engine) : engine_(&engine) {}
  // A new m-line; returns its mid.
  Mid add_media(MediaKind kind, Direction direction, std::optional<SimulcastSend> simulcast = std::nullopt);
  // A data channel; returns its handle, valid before the DTLS role is known.
  ChannelId add_channel(ChannelConfig config);
  bool has_changes() const { return !media_.empty() || !channels_.empty(); }
  // The offer and the state its answer needs; none when nothing changed.
  std::optional<std::pair<SdpOffer, PendingOffer>> apply();

 private:
  EngineState* engine_;
  std::vector<MediaSpec> media_;
  std::vector<std::pair<ChannelId, ChannelConfig>> channels_;
};

// The sans-IO WebRTC engine: datagrams and instants in; datagrams, events and the next wake-up out. Its state
// (ICE, DTLS, SRTP, SCTP, the streams and congestion control) lives behind one private header, engine_state.hpp.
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
  // Call until it yields a Wake: then nothing more happens before that instant or new input.
  Result<Output> poll_output();
  // As poll_output, but RTP and RTCP stay queued: events, ICE checks and DTLS records (the data channels) only,
  // for an owner whose media must wait while its channels' traffic may not.
  Result<Output> poll_output_except_media();

  bool is_alive() const;
  void close();

  void add_local_candidate(Candidate c);
  void add_remote_candidate(Candidate c);

  SdpChanges sdp_changes() { return SdpChanges(*s_); }
  Result<SdpAnswer> accept_offer(const SdpOffer& offer);
  Result<void> accept_answer(PendingOffer&& pending, const SdpAnswer& answer);

  const Media* media(const Mid& mid) const;
  std::vector<const Media*> all_media() const;
  StreamTx* stream_tx(const Mid& mid, std::optional<Rid> rid = std::nullopt);
  // The first receive stream of the mid (and rid, when given).
  StreamRx* stream_rx(const Mid& mid, std::optional<Rid> rid = std::nullopt);
  Channel* channel(ChannelId id);

  std::span<const PayloadParams> codec_config() const;
  std::span<const PayloadParams> negotiated() const;

  const IceCredentials& local_ice_credentials() const;
  const std::string& local_fingerprint() const;
  std::optional<SelectedPair> selected_pair() const;
  IceConnectionState ice_state() const;
  bool ice_controlling() const;
  std::optional<DtlsRole> dtls_role() const;
  std::optional<SrtpProfile> srtp_profile() const;
  // Whether SRTP keeps receive state for the remote `ssrc`: for the SSRCs the remote announced, and for at most a
  // few others that sent media (never on a connection that takes no media) or reports.
  bool holds_inbound_ssrc(std::uint32_t ssrc) const;
  // The send-side congestion control; none unless the configuration enables it.
  const SendSideBwe* bwe() const;
  // Tells the remote sender of `ssrcs` how much it may send, in bit/s (REMB), in the next feedback; a later call
  // before that replaces it.
  void send_remb(std::uint64_t bits_per_second, std::vector<std::uint32_t> ssrcs);

 private:
  std::unique_ptr<EngineState> s_;
};

}  // namespace zorvane::rtc
