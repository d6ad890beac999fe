#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/ids.hpp"
#include "protocol/json_error.hpp"
#include "protocol/p2p_records.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// The 28 kinds of message from the signalling server, in declaration order.
namespace zorvane::protocol::server {

struct ReceptionState {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::uint64_t watch_attempt = 0;
  CodecCompatibility state = CodecCompatibility::Compatible;
  SafeCodecSpec codec{};
  friend bool operator==(const ReceptionState&, const ReceptionState&) = default;
};

struct ReceptionRestarted {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::uint64_t watch_attempt = 0;
  std::uint64_t request_id = 0;
  friend bool operator==(const ReceptionRestarted&, const ReceptionRestarted&) = default;
};

struct ReceptionRestartRejected {
  SessionId stream = 0;
  std::uint64_t request_id = 0;
  RestartRejectReason reason = RestartRejectReason::NotWatching;
  friend bool operator==(const ReceptionRestartRejected&, const ReceptionRestartRejected&) = default;
};

// Its record's keys stand at the message's top level.
struct PublicationState {
  protocol::PublicationState state{};
  friend bool operator==(const PublicationState&, const PublicationState&) = default;
};

struct PublicationUpdateRejected {
  std::uint64_t request_id = 0;
  std::uint64_t publication_id = 0;
  std::uint64_t revision = 0;
  std::string reason{};
  friend bool operator==(const PublicationUpdateRejected&, const PublicationUpdateRejected&) = default;
};

// The answer to join; `room_id` passed the room identifier check on reading.
struct Joined {
  bool reception_updates = false;
  bool live_reconfigure = false;
  bool remote_control = false;
  RoomId room_id;
  SessionId session_id = 0;
  std::string name{};
  bool guest = false;
  std::vector<SessionId> streams{};
  std::vector<Member> members{};
  std::vector<protocol::StreamWatchers> watchers{};
  std::vector<StreamLayers> layers{};
  std::vector<StreamColor> colors{};
  std::vector<StreamCapabilitiesEntry> stream_capabilities{};
  std::vector<protocol::ControlState> controllers{};
  bool supervisor = false;
  bool direct_mesh = false;
  bool direct_layers = false;
  bool media_report = false;
  bool direct_only = false;
  std::optional<RoomCapabilities> capabilities{};
  friend bool operator==(const Joined&, const Joined&) = default;
};

struct RoomUpdated {
  RoomCapabilities capabilities{};
  friend bool operator==(const RoomUpdated&, const RoomUpdated&) = default;
};

struct MemberJoined {
  SessionId session = 0;
  std::string name{};
  bool guest = false;
  std::optional<ClientKind> client{};
  std::optional<std::string> device_tag{};
  std::optional<std::string> platform{};
  std::optional<std::string> version{};
  friend bool operator==(const MemberJoined&, const MemberJoined&) = default;
};

struct MemberLeft {
  SessionId session = 0;
  friend bool operator==(const MemberLeft&, const MemberLeft&) = default;
};

struct StreamStarted {
  SessionId stream = 0;
  std::vector<Layer> layers{};
  ColorSpec color{};
  StreamCapabilities capabilities{};
  friend bool operator==(const StreamStarted&, const StreamStarted&) = default;
};

struct StreamStopped {
  SessionId stream = 0;
  friend bool operator==(const StreamStopped&, const StreamStopped&) = default;
};

struct StreamWatchers {
  SessionId stream = 0;
  std::vector<SessionId> watchers{};
  friend bool operator==(const StreamWatchers&, const StreamWatchers&) = default;
};

struct DirectLayer {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::optional<std::uint32_t> max_height{};
  friend bool operator==(const DirectLayer&, const DirectLayer&) = default;
};

struct StreamLayer {
  SessionId stream = 0;
  std::optional<std::string> current{};
  std::vector<Layer> available{};
  friend bool operator==(const StreamLayer&, const StreamLayer&) = default;
};

struct Kicked {
  std::string reason{};
  bool replaced = false;
  friend bool operator==(const Kicked&, const Kicked&) = default;
};

struct Answer {
  std::optional<std::uint64_t> watch_attempt{};
  SessionId stream = 0;
  std::string sdp{};
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct IceCandidate {
  std::string candidate{};
  std::optional<std::string> sdp_mid{};
  std::optional<std::uint16_t> sdp_m_line_index{};
  friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

struct MediaClosed {
  std::optional<std::uint64_t> watch_attempt{};
  SessionId stream = 0;
  std::string reason{};
  friend bool operator==(const MediaClosed&, const MediaClosed&) = default;
};

struct Error {
  ErrorCode code = ErrorCode::InvalidMessage;
  std::string message{};
  friend bool operator==(const Error&, const Error&) = default;
};

struct Route {
  std::optional<std::uint64_t> watch_attempt{};
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  RouteMode mode = RouteMode::Pending;
  std::optional<SessionId> peer{};
  std::vector<IceServer> ice_servers{};
  friend bool operator==(const Route&, const Route&) = default;
};

using P2pOffer = P2pOfferOf<Sent::ByServer>;
using P2pAnswer = P2pAnswerOf<Sent::ByServer>;
using P2pIceCandidate = P2pIceCandidateOf<Sent::ByServer>;

struct P2pClose {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  friend bool operator==(const P2pClose&, const P2pClose&) = default;
};

struct WhipToken {
  std::string token{};
  std::uint64_t expires_in_secs = 0;
  friend bool operator==(const WhipToken&, const WhipToken&) = default;
};

struct ShareToken {
  std::optional<std::string> token{};
  friend bool operator==(const ShareToken&, const ShareToken&) = default;
};

struct ControlRequested {
  SessionId session = 0;
  ControlKind kind = ControlKind::Control;
  friend bool operator==(const ControlRequested&, const ControlRequested&) = default;
};

// Its record's keys stand at the message's top level.
struct ControlState {
  protocol::ControlState state{};
  friend bool operator==(const ControlState&, const ControlState&) = default;
};

}  // namespace zorvane::protocol::server

namespace zorvane::protocol {

// One message from the signalling server; the alternative's index is the kind's declaration index.
using ServerMessage =
    std::variant<server::ReceptionState, server::ReceptionRestarted, server::ReceptionRestartRejected,
                 server::PublicationState, server::PublicationUpdateRejected, server::Joined, server::RoomUpdated,
                 server::MemberJoined, server::MemberLeft, server::StreamStarted, server::StreamStopped,
                 server::StreamWatchers, server::DirectLayer, server::StreamLayer, server::Kicked, server::Answer,
                 server::IceCandidate, server::MediaClosed, server::Error, server::Route, server::P2pOffer,
                 server::P2pAnswer, server::P2pIceCandidate, server::P2pClose, server::WhipToken, server::ShareToken,
                 server::ControlRequested, server::ControlState>;

// The "type" of each kind, indexed like `ServerMessage`.
inline constexpr std::array<std::string_view, 28> kServerMessageTypes = {"reception_state",
                                                                         "reception_restarted",
                                                                         "reception_restart_rejected",
                                                                         "publication_state",
                                                                         "publication_update_rejected",
                                                                         "joined",
                                                                         "room_updated",
                                                                         "member_joined",
                                                                         "member_left",
                                                                         "stream_started",
                                                                         "stream_stopped",
                                                                         "stream_watchers",
                                                                         "direct_layer",
                                                                         "stream_layer",
                                                                         "kicked",
                                                                         "answer",
                                                                         "ice_candidate",
                                                                         "media_closed",
                                                                         "error",
                                                                         "route",
                                                                         "p2p_offer",
                                                                         "p2p_answer",
                                                                         "p2p_ice_candidate",
                                                                         "p2p_close",
                                                                         "whip_token",
                                                                         "share_token",
                                                                         "control_requested",
                                                                         "control_state"};

// The printed name of each kind, indexed like `ServerMessage`.
inline constexpr std::array<std::string_view, 28> kServerMessagePrintedNames = {"ReceptionState",
                                                                                "ReceptionRestarted",
                                                                                "ReceptionRestartRejected",
                                                                                "PublicationState",
                                                                                "PublicationUpdateRejected",
                                                                                "Joined",
                                                                                "RoomUpdated",
                                                                                "MemberJoined",
                                                                                "MemberLeft",
                                                                                "StreamStarted",
                                                                                "StreamStopped",
                                                                                "StreamWatchers",
                                                                                "DirectLayer",
                                                                                "StreamLayer",
                                                                                "Kicked",
                                                                                "Answer",
                                                                                "IceCandidate",
                                                                                "MediaClosed",
                                                                                "Error",
                                                                                "Route",
                                                                                "P2pOffer",
                                                                                "P2pAnswer",
                                                                                "P2pIceCandidate",
                                                                                "P2pClose",
                                                                                "WhipToken",
                                                                                "ShareToken",
                                                                                "ControlRequested",
                                                                                "ControlState"};

static_assert(std::variant_size_v<ServerMessage> == kServerMessageTypes.size());

// Reads the text of one WebSocket text frame as one message, or gives the reader's error; never a partial message.
std::expected<ServerMessage, JsonError> deserialize_server_message(std::string_view text);

}  // namespace zorvane::protocol
