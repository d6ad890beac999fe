#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/ids.hpp"
#include "protocol/p2p_records.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// The 30 kinds of message the program sends to the signalling server, in declaration order.
namespace zorvane::protocol::client {

struct Join {
  RoomId room_id;
  RoutePreference route = RoutePreference::Auto;
  std::optional<std::string> token{};
  std::optional<std::string> name{};
  std::optional<std::string> device{};
  std::optional<ClientKind> client{};
  std::optional<std::string> platform{};
  std::optional<std::string> version{};
  friend bool operator==(const Join&, const Join&) = default;
};

struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct EnableLiveUpdates {
  friend bool operator==(const EnableLiveUpdates&, const EnableLiveUpdates&) = default;
};
struct EnableReceptionUpdates {
  friend bool operator==(const EnableReceptionUpdates&, const EnableReceptionUpdates&) = default;
};
struct EnableRemoteControl {
  friend bool operator==(const EnableRemoteControl&, const EnableRemoteControl&) = default;
};
struct EnableDirectMesh {
  friend bool operator==(const EnableDirectMesh&, const EnableDirectMesh&) = default;
};
struct EnableDirectLayers {
  friend bool operator==(const EnableDirectLayers&, const EnableDirectLayers&) = default;
};
struct EnableRoomUpdates {
  friend bool operator==(const EnableRoomUpdates&, const EnableRoomUpdates&) = default;
};

struct RestartReception {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::uint64_t expected_attempt = 0;
  std::uint64_t next_attempt = 0;
  std::uint64_t request_id = 0;
  friend bool operator==(const RestartReception&, const RestartReception&) = default;
};

// `config` is flattened into the message's object.
struct UpdatePublication {
  std::uint64_t publication_id = 0;
  std::uint64_t request_id = 0;
  std::uint64_t expected_revision = 0;
  PublicationConfig config{};
  friend bool operator==(const UpdatePublication&, const UpdatePublication&) = default;
};

struct Publish {
  std::vector<Layer> layers{};
  ColorSpec color{};
  StreamCapabilities capabilities{};
  friend bool operator==(const Publish&, const Publish&) = default;
};

struct Unpublish {
  friend bool operator==(const Unpublish&, const Unpublish&) = default;
};

struct Watch {
  std::optional<std::uint64_t> watch_attempt{};
  SessionId stream = 0;
  std::optional<std::uint32_t> max_height{};
  friend bool operator==(const Watch&, const Watch&) = default;
};

struct Unwatch {
  SessionId stream = 0;
  friend bool operator==(const Unwatch&, const Unwatch&) = default;
};

struct SetLayer {
  SessionId stream = 0;
  std::optional<std::uint32_t> max_height{};
  friend bool operator==(const SetLayer&, const SetLayer&) = default;
};

struct Offer {
  std::optional<std::uint64_t> watch_attempt{};
  SessionId stream = 0;
  std::string sdp{};
  friend bool operator==(const Offer&, const Offer&) = default;
};

struct IceCandidate {
  std::string candidate{};
  std::optional<std::string> sdp_mid{};
  std::optional<std::uint16_t> sdp_m_line_index{};
  friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};

using P2pOffer = P2pOfferOf<Sent::ByClient>;
using P2pAnswer = P2pAnswerOf<Sent::ByClient>;
using P2pIceCandidate = P2pIceCandidateOf<Sent::ByClient>;

struct P2pFailed {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  friend bool operator==(const P2pFailed&, const P2pFailed&) = default;
};

struct RouteConnected {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::optional<RoutePath> path{};
  friend bool operator==(const RouteConnected&, const RouteConnected&) = default;
};

struct MediaReport {
  std::vector<MediaReportLeg> legs{};
  friend bool operator==(const MediaReport&, const MediaReport&) = default;
};

struct WhipToken {
  ColorSpec color{};
  friend bool operator==(const WhipToken&, const WhipToken&) = default;
};

struct ShareToken {
  friend bool operator==(const ShareToken&, const ShareToken&) = default;
};

struct ControlRequest {
  SessionId stream = 0;
  ControlKind kind = ControlKind::Control;
  friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

struct ControlGrant {
  SessionId controller = 0;
  ControlPermissions permissions{};
  friend bool operator==(const ControlGrant&, const ControlGrant&) = default;
};

struct ControlSet {
  SessionId controller = 0;
  ControlPermissions permissions{};
  friend bool operator==(const ControlSet&, const ControlSet&) = default;
};

struct ControlRevoke {
  SessionId stream = 0;
  std::optional<SessionId> session{};
  friend bool operator==(const ControlRevoke&, const ControlRevoke&) = default;
};

}  // namespace zorvane::protocol::client

namespace zorvane::protocol {

// One message to the signalling server; the alternative's index is the kind's declaration index.
using ClientMessage =
    std::variant<client::Join, client::Ping, client::EnableLiveUpdates, client::EnableReceptionUpdates,
                 client::EnableRemoteControl, client::EnableDirectMesh, client::EnableDirectLayers,
                 client::EnableRoomUpdates, client::RestartReception, client::UpdatePublication, client::Publish,
                 client::Unpublish, client::Watch, client::Unwatch, client::SetLayer, client::Offer,
                 client::IceCandidate, client::Leave, client::P2pOffer, client::P2pAnswer, client::P2pIceCandidate,
                 client::P2pFailed, client::RouteConnected, client::MediaReport, client::WhipToken, client::ShareToken,
                 client::ControlRequest, client::ControlGrant, client::ControlSet, client::ControlRevoke>;

// The tag of each kind, indexed like `ClientMessage`.
inline constexpr std::array<std::string_view, 30> kClientMessageTypes = {"join",
                                                                         "ping",
                                                                         "enable_live_updates",
                                                                         "enable_reception_updates",
                                                                         "enable_remote_control",
                                                                         "enable_direct_mesh",
                                                                         "enable_direct_layers",
                                                                         "enable_room_updates",
                                                                         "restart_reception",
                                                                         "update_publication",
                                                                         "publish",
                                                                         "unpublish",
                                                                         "watch",
                                                                         "unwatch",
                                                                         "set_layer",
                                                                         "offer",
                                                                         "ice_candidate",
                                                                         "leave",
                                                                         "p2p_offer",
                                                                         "p2p_answer",
                                                                         "p2p_ice_candidate",
                                                                         "p2p_failed",
                                                                         "route_connected",
                                                                         "media_report",
                                                                         "whip_token",
                                                                         "share_token",
                                                                         "control_request",
                                                                         "control_grant",
                                                                         "control_set",
                                                                         "control_revoke"};
static_assert(kClientMessageTypes.size() == std::variant_size_v<ClientMessage>);

// The compact JSON text of one message: "type" first, keys in declaration order, absent values left out.
std::string serialize_client_message(const ClientMessage& message);

}  // namespace zorvane::protocol
