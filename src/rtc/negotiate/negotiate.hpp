#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/dtls/dtls.hpp"
#include "rtc/format/codec.hpp"
#include "rtc/ice/candidate.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/rtp/rtp.hpp"
#include "rtc/sdp/sdp.hpp"

namespace zorvane::rtc {

using Direction = sdp::Direction;

// A parsed remote or local offer.
class SdpOffer {
 public:
  static Result<SdpOffer> parse(std::string_view text);
  explicit SdpOffer(sdp::SessionDescription d) : sdp_(std::move(d)) {}
  std::string to_sdp_string() const { return sdp::write(sdp_); }
  const sdp::SessionDescription& description() const { return sdp_; }

 private:
  sdp::SessionDescription sdp_;
};

class SdpAnswer {
 public:
  static Result<SdpAnswer> parse(std::string_view text);
  explicit SdpAnswer(sdp::SessionDescription d) : sdp_(std::move(d)) {}
  std::string to_sdp_string() const { return sdp::write(sdp_); }
  const sdp::SessionDescription& description() const { return sdp_; }

 private:
  sdp::SessionDescription sdp_;
};

struct SimulcastSend {
  std::vector<Rid> rids;
};

// Our SSRCs for one send stream (one per rid with simulcast).
struct LocalSsrc {
  std::optional<Rid> rid;
  std::uint32_t ssrc = 0;
  std::optional<std::uint32_t> rtx;
};

// What the other side announced for one of its streams (a=ssrc, a=ssrc-group:FID).
struct RemoteSsrc {
  std::uint32_t ssrc = 0;
  std::optional<std::uint32_t> rtx;
};

// One m-line as negotiated (or, before the answer, as offered).
struct MediaSpec {
  Mid mid;
  bool application = false;
  MediaKind kind = MediaKind::Video;
  Direction direction = Direction::SendRecv;  // ours
  std::vector<PayloadParams> payloads;        // with the payload types used on the wire, in order
  ExtensionMap extensions;
  bool rejected = false;
  std::vector<Rid> send_rids;
  std::vector<Rid> recv_rids;
  std::vector<LocalSsrc> local_ssrcs;
  std::vector<RemoteSsrc> remote_ssrcs;
  std::string cname;
  std::string msid;
  std::optional<std::uint16_t> remote_sctp_port;         // the other side's a=sctp-port on an application m-line
  std::optional<std::uint32_t> remote_max_message_size;  // its a=max-message-size there; none when absent
};

struct LocalIdentity {
  IceCredentials ice;
  std::string fingerprint;
  std::vector<Candidate> candidates;
  std::string cname;
};

struct RemoteTransport {
  IceCredentials ice;
  std::string fingerprint;
  std::vector<Candidate> candidates;
  bool ice_lite = false;
};

struct Negotiated {
  std::vector<MediaSpec> media;
  RemoteTransport remote;
  DtlsRole dtls_role = DtlsRole::Client;
  bool two_byte_extensions = false;  // a=extmap-allow-mixed on both sides
};

// The codec table and extensions an engine negotiates with.
struct NegotiationConfig {
  const CodecConfig& codecs;
  const ExtensionMap& extensions;
  bool receive_media = true;  // false: an answer's m-lines never receive
};

// The state a local offer leaves until its answer arrives.
class PendingOffer {
 public:
  PendingOffer() = default;
  const std::vector<MediaSpec>& media() const { return media_; }

 private:
  friend class EngineState;
  friend class SdpChanges;
  std::vector<MediaSpec> media_;
  std::uint64_t session_id_ = 0;
};

// Codec entries of `kind` from the table, and the offer's RTX payload types beside them.
std::vector<PayloadParams> offered_payloads(const CodecConfig& codecs, MediaKind kind);
// The extensions an m-line of `kind` offers, with their configured ids.
ExtensionMap offered_extensions(const ExtensionMap& configured, MediaKind kind);

// Our offer for `media` (mids, kinds, directions, SSRCs filled in).
sdp::SessionDescription build_offer(const LocalIdentity& local, const std::vector<MediaSpec>& media,
                                    std::uint64_t session_id);

// Answers a remote offer: codecs matched in our order of preference with the offer's payload types, extension
// ids as the offer has them, directions mirrored, our DTLS role from its a=setup.
// `new_ssrc` supplies unique SSRCs for the streams we send.
Result<std::pair<sdp::SessionDescription, Negotiated>> answer_offer(const NegotiationConfig& config,
                                                                    const LocalIdentity& local,
                                                                    const sdp::SessionDescription& offer,
                                                                    const std::function<std::uint32_t()>& new_ssrc);

// What an answer to our offer settles.
Result<Negotiated> apply_answer(const NegotiationConfig& config, const std::vector<MediaSpec>& offered,
                                const sdp::SessionDescription& answer);

// Our DTLS role for the other side's a=setup (absent counts as actpass).
DtlsRole dtls_role_for_remote_setup(std::optional<sdp::Setup> remote, bool we_answer);

}  // namespace zorvane::rtc
