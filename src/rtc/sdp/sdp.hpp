#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/error.hpp"

namespace zorvane::rtc::sdp {

enum class Direction : std::uint8_t { SendRecv, SendOnly, RecvOnly, Inactive };
enum class Setup : std::uint8_t { ActPass, Active, Passive, HoldConn };

std::string_view direction_name(Direction d);
// What the other side of a media section does: sendonly becomes recvonly and so on.
Direction reverse(Direction d);
bool sends(Direction d);
bool receives(Direction d);

struct Fingerprint {
  std::string algorithm;  // "sha-256"
  std::string value;      // "AA:BB:…", upper case
};

struct RtpMap {
  std::uint8_t pt;
  std::string encoding;
  std::uint32_t clock;
  std::uint8_t channels;  // 0 when absent
};

struct Fmtp {
  std::uint8_t pt;
  std::string params;
};

struct RtcpFb {
  std::optional<std::uint8_t> pt;  // none for "*"
  std::string type;                // "nack", "ccm", "goog-remb", "transport-cc"
  std::string param;               // "pli", "fir" or empty
};

struct ExtMap {
  std::uint8_t id;
  std::string uri;
  std::optional<Direction> direction;
};

struct SsrcAttr {
  std::uint32_t ssrc;
  std::string attribute;
  std::string value;
};

struct SsrcGroup {
  std::string semantics;
  std::vector<std::uint32_t> ssrcs;
};

struct RidLine {
  std::string id;
  bool send;  // "send" or "recv"
  std::string params;
};

// "a=simulcast:send a;b;c recv d": one entry per stream, alternatives flattened to their first choice.
struct Simulcast {
  std::vector<std::string> send;
  std::vector<std::string> recv;
};

struct MediaSection {
  std::string media;  // "audio", "video", "application"
  std::uint16_t port = 9;
  std::string proto;
  std::vector<std::string> formats;
  std::string connection = "IN IP4 0.0.0.0";
  std::string mid;
  Direction direction = Direction::SendRecv;
  std::optional<std::string> ice_ufrag;
  std::optional<std::string> ice_pwd;
  std::optional<std::string> ice_options;
  std::optional<Fingerprint> fingerprint;
  std::optional<Setup> setup;
  bool rtcp_mux = false;
  bool rtcp_mux_only = false;
  bool rtcp_rsize = false;
  bool bundle_only = false;
  bool end_of_candidates = false;
  bool extmap_allow_mixed = false;
  std::vector<std::string> candidates;  // "candidate:…" texts
  std::vector<RtpMap> rtpmaps;
  std::vector<Fmtp> fmtps;
  std::vector<RtcpFb> rtcp_fbs;
  std::vector<ExtMap> extmaps;
  std::vector<SsrcAttr> ssrcs;
  std::vector<SsrcGroup> ssrc_groups;
  std::optional<std::string> msid;
  std::vector<RidLine> rids;
  std::optional<Simulcast> simulcast;
  std::optional<std::uint16_t> sctp_port;
  std::optional<std::uint32_t> max_message_size;
  std::vector<std::string> other;  // attributes this codec does not model, without "a="

  const RtpMap* rtpmap(std::uint8_t pt) const;
  const Fmtp* fmtp(std::uint8_t pt) const;
  bool rejected() const { return port == 0 && !bundle_only; }
};

struct SessionDescription {
  std::string origin_user = "-";
  std::uint64_t session_id = 0;
  std::uint64_t session_version = 2;
  std::string origin_address = "IN IP4 127.0.0.1";
  std::string name = "-";
  std::vector<std::vector<std::string>> groups;  // "a=group:BUNDLE 0 1" as {"BUNDLE", "0", "1"}
  std::optional<std::string> ice_ufrag;
  std::optional<std::string> ice_pwd;
  std::optional<std::string> ice_options;
  bool ice_lite = false;
  std::optional<Fingerprint> fingerprint;
  std::optional<Setup> setup;
  bool extmap_allow_mixed = false;
  std::optional<std::string> msid_semantic;
  std::vector<MediaSection> media;
  std::vector<std::string> other;

  // Session-level values stand in for missing media-level ones (RFC 8839, RFC 8122).
  std::optional<std::string> ice_ufrag_of(const MediaSection& m) const { return m.ice_ufrag ? m.ice_ufrag : ice_ufrag; }
  std::optional<std::string> ice_pwd_of(const MediaSection& m) const { return m.ice_pwd ? m.ice_pwd : ice_pwd; }
  std::optional<Fingerprint> fingerprint_of(const MediaSection& m) const {
    return m.fingerprint ? m.fingerprint : fingerprint;
  }
  std::optional<Setup> setup_of(const MediaSection& m) const { return m.setup ? m.setup : setup; }
  // The mids of the first BUNDLE group, empty when there is none.
  std::vector<std::string> bundle() const;
};

// Errors read "SDP: line N: …".
Result<SessionDescription> parse(std::string_view text);
// CRLF line ends, in the order RFC 8866 gives.
std::string write(const SessionDescription& sdp);

}  // namespace zorvane::rtc::sdp
