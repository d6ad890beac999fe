#pragma once
#include <tuple>

#include "protocol/client_message.hpp"
#include "protocol/json_fields.hpp"
#include "protocol/record_fields.hpp"
#include "protocol/server_message.hpp"

// The field lists of the message kinds, in declaration order. Kinds without data have none; the "type" of a
// message is not one of its fields.
namespace zorvane::protocol {

// ---- client messages ----

template <>
struct JsonFields<client::Join> {
  using T = client::Join;
  static constexpr RecordInfo info{"Join", Family::ClientKind};
  static constexpr std::tuple list{required("room_id", &T::room_id),   required("route", &T::route),
                                   optional("token", &T::token),       optional("name", &T::name),
                                   optional("device", &T::device),     optional("client", &T::client),
                                   optional("platform", &T::platform), optional("version", &T::version)};
};

template <>
struct JsonFields<client::RestartReception> {
  using T = client::RestartReception;
  static constexpr RecordInfo info{"RestartReception", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("expected_attempt", &T::expected_attempt),
                                   required("next_attempt", &T::next_attempt), required("request_id", &T::request_id)};
};

template <>
struct JsonFields<client::UpdatePublication> {
  using T = client::UpdatePublication;
  static constexpr RecordInfo info{"UpdatePublication", Family::ClientKind};
  static constexpr std::tuple list{
      required("publication_id", &T::publication_id), required("request_id", &T::request_id),
      required("expected_revision", &T::expected_revision), flattened("config", &T::config)};
};

// Unlike those of update_publication, empty layers are left out; so are an unspecified colour and the absence of
// every capability.
template <>
struct JsonFields<client::Publish> {
  using T = client::Publish;
  static constexpr RecordInfo info{"Publish", Family::ClientKind};
  static constexpr std::tuple list{defaulted("layers", &T::layers).omit_when_default(),
                                   defaulted("color", &T::color).omit_when_default(),
                                   defaulted("capabilities", &T::capabilities).omit_when_default()};
};

template <>
struct JsonFields<client::Watch> {
  using T = client::Watch;
  static constexpr RecordInfo info{"Watch", Family::ClientKind};
  static constexpr std::tuple list{optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                                   optional("max_height", &T::max_height)};
};

template <>
struct JsonFields<client::Unwatch> {
  using T = client::Unwatch;
  static constexpr RecordInfo info{"Unwatch", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid()};
};

template <>
struct JsonFields<client::SetLayer> {
  using T = client::SetLayer;
  static constexpr RecordInfo info{"SetLayer", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), optional("max_height", &T::max_height)};
};

template <>
struct JsonFields<client::Offer> {
  using T = client::Offer;
  static constexpr RecordInfo info{"Offer", Family::ClientKind};
  static constexpr std::tuple list{optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                                   required("sdp", &T::sdp)};
};

// The candidate's two optional keys are always written, null when absent.
template <>
struct JsonFields<client::IceCandidate> {
  using T = client::IceCandidate;
  static constexpr RecordInfo info{"IceCandidate", Family::ClientKind};
  static constexpr std::tuple list{required("candidate", &T::candidate),
                                   optional("sdp_mid", &T::sdp_mid).null_when_absent(),
                                   optional("sdp_m_line_index", &T::sdp_m_line_index).null_when_absent()};
};

template <>
struct JsonFields<client::P2pOffer> {
  using T = client::P2pOffer;
  static constexpr RecordInfo info{"P2pOffer", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("sdp", &T::sdp)};
};

template <>
struct JsonFields<client::P2pAnswer> {
  using T = client::P2pAnswer;
  static constexpr RecordInfo info{"P2pAnswer", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("sdp", &T::sdp)};
};

template <>
struct JsonFields<client::P2pIceCandidate> {
  using T = client::P2pIceCandidate;
  static constexpr RecordInfo info{"P2pIceCandidate", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("candidate", &T::candidate),
                                   optional("sdp_mid", &T::sdp_mid).null_when_absent(),
                                   optional("sdp_m_line_index", &T::sdp_m_line_index).null_when_absent()};
};

template <>
struct JsonFields<client::P2pFailed> {
  using T = client::P2pFailed;
  static constexpr RecordInfo info{"P2pFailed", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch)};
};

template <>
struct JsonFields<client::RouteConnected> {
  using T = client::RouteConnected;
  static constexpr RecordInfo info{"RouteConnected", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   optional("path", &T::path)};
};

template <>
struct JsonFields<client::MediaReport> {
  using T = client::MediaReport;
  static constexpr RecordInfo info{"MediaReport", Family::ClientKind};
  static constexpr std::tuple list{required("legs", &T::legs)};
};

template <>
struct JsonFields<client::WhipToken> {
  using T = client::WhipToken;
  static constexpr RecordInfo info{"WhipToken", Family::ClientKind};
  static constexpr std::tuple list{defaulted("color", &T::color).omit_when_default()};
};

// Only `play` is written; a missing kind asks for control.
template <>
struct JsonFields<client::ControlRequest> {
  using T = client::ControlRequest;
  static constexpr RecordInfo info{"ControlRequest", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(),
                                   defaulted("kind", &T::kind).omit_when_default()};
};

// All three flags allowed is what the server assumes when the record is left out.
template <>
struct JsonFields<client::ControlGrant> {
  using T = client::ControlGrant;
  static constexpr RecordInfo info{"ControlGrant", Family::ClientKind};
  static constexpr std::tuple list{required("controller", &T::controller).sid(),
                                   defaulted("permissions", &T::permissions).omit_when_default()};
};

template <>
struct JsonFields<client::ControlSet> {
  using T = client::ControlSet;
  static constexpr RecordInfo info{"ControlSet", Family::ClientKind};
  static constexpr std::tuple list{required("controller", &T::controller).sid(),
                                   defaulted("permissions", &T::permissions).omit_when_default()};
};

template <>
struct JsonFields<client::ControlRevoke> {
  using T = client::ControlRevoke;
  static constexpr RecordInfo info{"ControlRevoke", Family::ClientKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), optional("session", &T::session).sid()};
};

// ---- server messages ----

template <>
struct JsonFields<server::ReceptionState> {
  using T = server::ReceptionState;
  static constexpr RecordInfo info{"ReceptionState", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("watch_attempt", &T::watch_attempt), required("state", &T::state),
                                   required("codec", &T::codec)};
};

template <>
struct JsonFields<server::ReceptionRestarted> {
  using T = server::ReceptionRestarted;
  static constexpr RecordInfo info{"ReceptionRestarted", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("watch_attempt", &T::watch_attempt),
                                   required("request_id", &T::request_id)};
};

template <>
struct JsonFields<server::ReceptionRestartRejected> {
  using T = server::ReceptionRestartRejected;
  static constexpr RecordInfo info{"ReceptionRestartRejected", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("request_id", &T::request_id),
                                   required("reason", &T::reason)};
};

template <>
struct JsonFields<server::PublicationState> {
  using T = server::PublicationState;
  static constexpr RecordInfo info{"PublicationState", Family::ServerKind};
  static constexpr std::tuple list{flattened("state", &T::state)};
};

template <>
struct JsonFields<server::PublicationUpdateRejected> {
  using T = server::PublicationUpdateRejected;
  static constexpr RecordInfo info{"PublicationUpdateRejected", Family::ServerKind};
  static constexpr std::tuple list{required("request_id", &T::request_id),
                                   required("publication_id", &T::publication_id), required("revision", &T::revision),
                                   required("reason", &T::reason)};
};

template <>
struct JsonFields<server::Joined> {
  using T = server::Joined;
  static constexpr RecordInfo info{"Joined", Family::ServerKind};
  static constexpr std::tuple list{defaulted("reception_updates", &T::reception_updates),
                                   defaulted("live_reconfigure", &T::live_reconfigure),
                                   defaulted("remote_control", &T::remote_control),
                                   required("room_id", &T::room_id),
                                   required("session_id", &T::session_id).sid(),
                                   defaulted("name", &T::name),
                                   defaulted("guest", &T::guest),
                                   required("streams", &T::streams).sid(),
                                   defaulted("members", &T::members),
                                   defaulted("watchers", &T::watchers),
                                   defaulted("layers", &T::layers),
                                   defaulted("colors", &T::colors),
                                   defaulted("stream_capabilities", &T::stream_capabilities),
                                   defaulted("controllers", &T::controllers),
                                   defaulted("supervisor", &T::supervisor),
                                   defaulted("direct_mesh", &T::direct_mesh),
                                   defaulted("direct_layers", &T::direct_layers),
                                   defaulted("media_report", &T::media_report),
                                   defaulted("direct_only", &T::direct_only),
                                   optional("capabilities", &T::capabilities)};
};

template <>
struct JsonFields<server::RoomUpdated> {
  using T = server::RoomUpdated;
  static constexpr RecordInfo info{"RoomUpdated", Family::ServerKind};
  static constexpr std::tuple list{required("capabilities", &T::capabilities)};
};

template <>
struct JsonFields<server::MemberJoined> {
  using T = server::MemberJoined;
  static constexpr RecordInfo info{"MemberJoined", Family::ServerKind};
  static constexpr std::tuple list{required("session", &T::session).sid(), required("name", &T::name),
                                   defaulted("guest", &T::guest),          optional("client", &T::client),
                                   optional("device_tag", &T::device_tag), optional("platform", &T::platform),
                                   optional("version", &T::version)};
};

template <>
struct JsonFields<server::MemberLeft> {
  using T = server::MemberLeft;
  static constexpr RecordInfo info{"MemberLeft", Family::ServerKind};
  static constexpr std::tuple list{required("session", &T::session).sid()};
};

template <>
struct JsonFields<server::StreamStarted> {
  using T = server::StreamStarted;
  static constexpr RecordInfo info{"StreamStarted", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), defaulted("layers", &T::layers),
                                   defaulted("color", &T::color), defaulted("capabilities", &T::capabilities)};
};

template <>
struct JsonFields<server::StreamStopped> {
  using T = server::StreamStopped;
  static constexpr RecordInfo info{"StreamStopped", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid()};
};

template <>
struct JsonFields<server::StreamWatchers> {
  using T = server::StreamWatchers;
  static constexpr RecordInfo info{"StreamWatchers", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("watchers", &T::watchers).sid()};
};

template <>
struct JsonFields<server::DirectLayer> {
  using T = server::DirectLayer;
  static constexpr RecordInfo info{"DirectLayer", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   optional("max_height", &T::max_height)};
};

template <>
struct JsonFields<server::StreamLayer> {
  using T = server::StreamLayer;
  static constexpr RecordInfo info{"StreamLayer", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), optional("current", &T::current),
                                   required("available", &T::available)};
};

template <>
struct JsonFields<server::Kicked> {
  using T = server::Kicked;
  static constexpr RecordInfo info{"Kicked", Family::ServerKind};
  static constexpr std::tuple list{required("reason", &T::reason), defaulted("replaced", &T::replaced)};
};

template <>
struct JsonFields<server::Answer> {
  using T = server::Answer;
  static constexpr RecordInfo info{"Answer", Family::ServerKind};
  static constexpr std::tuple list{optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                                   required("sdp", &T::sdp)};
};

template <>
struct JsonFields<server::IceCandidate> {
  using T = server::IceCandidate;
  static constexpr RecordInfo info{"IceCandidate", Family::ServerKind};
  static constexpr std::tuple list{required("candidate", &T::candidate), optional("sdp_mid", &T::sdp_mid),
                                   optional("sdp_m_line_index", &T::sdp_m_line_index)};
};

template <>
struct JsonFields<server::MediaClosed> {
  using T = server::MediaClosed;
  static constexpr RecordInfo info{"MediaClosed", Family::ServerKind};
  static constexpr std::tuple list{optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                                   required("reason", &T::reason)};
};

template <>
struct JsonFields<server::Error> {
  using T = server::Error;
  static constexpr RecordInfo info{"Error", Family::ServerKind};
  static constexpr std::tuple list{required("code", &T::code), required("message", &T::message)};
};

template <>
struct JsonFields<server::Route> {
  using T = server::Route;
  static constexpr RecordInfo info{"Route", Family::ServerKind};
  static constexpr std::tuple list{optional("watch_attempt", &T::watch_attempt),
                                   required("stream", &T::stream).sid(),
                                   required("epoch", &T::epoch),
                                   required("mode", &T::mode),
                                   optional("peer", &T::peer).sid(),
                                   defaulted("ice_servers", &T::ice_servers)};
};

template <>
struct JsonFields<server::P2pOffer> {
  using T = server::P2pOffer;
  static constexpr RecordInfo info{"P2pOffer", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("sdp", &T::sdp)};
};

template <>
struct JsonFields<server::P2pAnswer> {
  using T = server::P2pAnswer;
  static constexpr RecordInfo info{"P2pAnswer", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("sdp", &T::sdp)};
};

template <>
struct JsonFields<server::P2pIceCandidate> {
  using T = server::P2pIceCandidate;
  static constexpr RecordInfo info{"P2pIceCandidate", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                                   required("candidate", &T::candidate), optional("sdp_mid", &T::sdp_mid),
                                   optional("sdp_m_line_index", &T::sdp_m_line_index)};
};

template <>
struct JsonFields<server::P2pClose> {
  using T = server::P2pClose;
  static constexpr RecordInfo info{"P2pClose", Family::ServerKind};
  static constexpr std::tuple list{required("stream", &T::stream).sid(), required("epoch", &T::epoch)};
};

// Bearer tokens reach logs and notices through the printed form, so they print hidden like a TURN credential.
template <>
struct JsonFields<server::WhipToken> {
  using T = server::WhipToken;
  static constexpr RecordInfo info{"WhipToken", Family::ServerKind};
  static constexpr std::tuple list{required("token", &T::token).secret(),
                                   required("expires_in_secs", &T::expires_in_secs)};
};

template <>
struct JsonFields<server::ShareToken> {
  using T = server::ShareToken;
  static constexpr RecordInfo info{"ShareToken", Family::ServerKind};
  static constexpr std::tuple list{optional("token", &T::token).secret()};
};

template <>
struct JsonFields<server::ControlRequested> {
  using T = server::ControlRequested;
  static constexpr RecordInfo info{"ControlRequested", Family::ServerKind};
  static constexpr std::tuple list{required("session", &T::session).sid(), defaulted("kind", &T::kind)};
};

template <>
struct JsonFields<server::ControlState> {
  using T = server::ControlState;
  static constexpr RecordInfo info{"ControlState", Family::ServerKind};
  static constexpr std::tuple list{flattened("state", &T::state)};
};

namespace detail {

// Every kind that carries data has a field list, and a server kind's is named like its printed name.
template <class Variant, std::size_t... I>
constexpr bool kinds_described(std::index_sequence<I...>) {
  return ((std::is_empty_v<std::variant_alternative_t<I, Variant>> ||
           HasJsonFields<std::variant_alternative_t<I, Variant>>)&&...);
}

template <std::size_t... I>
constexpr bool server_names_match(std::index_sequence<I...>) {
  return ((JsonFields<std::variant_alternative_t<I, ServerMessage>>::info.name == kServerMessagePrintedNames[I]) &&
          ...);
}

}  // namespace detail

static_assert(detail::kinds_described<ClientMessage>(std::make_index_sequence<std::variant_size_v<ClientMessage>>{}));
static_assert(detail::kinds_described<ServerMessage>(std::make_index_sequence<std::variant_size_v<ServerMessage>>{}));
static_assert(detail::server_names_match(std::make_index_sequence<std::variant_size_v<ServerMessage>>{}));

}  // namespace zorvane::protocol
