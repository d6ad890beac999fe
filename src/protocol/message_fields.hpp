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

ZORVANE_CLIENT_KIND(Join, required("room_id", &T::room_id), required("route", &T::route), optional("token", &T::token),
                    optional("name", &T::name), optional("device", &T::device), optional("client", &T::client),
                    optional("platform", &T::platform), optional("version", &T::version));

ZORVANE_CLIENT_KIND(RestartReception, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("expected_attempt", &T::expected_attempt), required("next_attempt", &T::next_attempt),
                    required("request_id", &T::request_id));

ZORVANE_CLIENT_KIND(UpdatePublication, required("publication_id", &T::publication_id),
                    required("request_id", &T::request_id), required("expected_revision", &T::expected_revision),
                    flattened("config", &T::config));

// Unlike those of update_publication, empty layers are left out; so are an unspecified colour and the absence of
// every capability.
ZORVANE_CLIENT_KIND(Publish, defaulted("layers", &T::layers).omit_when_default(),
                    defaulted("color", &T::color).omit_when_default(),
                    defaulted("capabilities", &T::capabilities).omit_when_default());

ZORVANE_CLIENT_KIND(Watch, optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                    optional("max_height", &T::max_height));

ZORVANE_CLIENT_KIND(Unwatch, required("stream", &T::stream).sid());

ZORVANE_CLIENT_KIND(SetLayer, required("stream", &T::stream).sid(), optional("max_height", &T::max_height));

ZORVANE_CLIENT_KIND(Offer, optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                    required("sdp", &T::sdp));

// The candidate's two optional keys are always written, null when absent.
ZORVANE_CLIENT_KIND(IceCandidate, required("candidate", &T::candidate),
                    optional("sdp_mid", &T::sdp_mid).null_when_absent(),
                    optional("sdp_m_line_index", &T::sdp_m_line_index).null_when_absent());

ZORVANE_CLIENT_KIND(P2pOffer, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("sdp", &T::sdp));

ZORVANE_CLIENT_KIND(P2pAnswer, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("sdp", &T::sdp));

ZORVANE_CLIENT_KIND(P2pIceCandidate, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("candidate", &T::candidate), optional("sdp_mid", &T::sdp_mid).null_when_absent(),
                    optional("sdp_m_line_index", &T::sdp_m_line_index).null_when_absent());

ZORVANE_CLIENT_KIND(P2pFailed, required("stream", &T::stream).sid(), required("epoch", &T::epoch));

ZORVANE_CLIENT_KIND(RouteConnected, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    optional("path", &T::path));

ZORVANE_CLIENT_KIND(MediaReport, required("legs", &T::legs));

ZORVANE_CLIENT_KIND(WhipToken, defaulted("color", &T::color).omit_when_default());

// Only `play` is written; a missing kind asks for control.
ZORVANE_CLIENT_KIND(ControlRequest, required("stream", &T::stream).sid(),
                    defaulted("kind", &T::kind).omit_when_default());

// All three flags allowed is what the server assumes when the record is left out.
ZORVANE_CLIENT_KIND(ControlGrant, required("controller", &T::controller).sid(),
                    defaulted("permissions", &T::permissions).omit_when_default());

ZORVANE_CLIENT_KIND(ControlSet, required("controller", &T::controller).sid(),
                    defaulted("permissions", &T::permissions).omit_when_default());

ZORVANE_CLIENT_KIND(ControlRevoke, required("stream", &T::stream).sid(), optional("session", &T::session).sid());

// ---- server messages ----

ZORVANE_SERVER_KIND(ReceptionState, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("watch_attempt", &T::watch_attempt), required("state", &T::state),
                    required("codec", &T::codec));

ZORVANE_SERVER_KIND(ReceptionRestarted, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("watch_attempt", &T::watch_attempt), required("request_id", &T::request_id));

ZORVANE_SERVER_KIND(ReceptionRestartRejected, required("stream", &T::stream).sid(),
                    required("request_id", &T::request_id), required("reason", &T::reason));

ZORVANE_SERVER_KIND(PublicationState, flattened("state", &T::state));

ZORVANE_SERVER_KIND(PublicationUpdateRejected, required("request_id", &T::request_id),
                    required("publication_id", &T::publication_id), required("revision", &T::revision),
                    required("reason", &T::reason));

ZORVANE_SERVER_KIND(Joined, defaulted("reception_updates", &T::reception_updates),
                    defaulted("live_reconfigure", &T::live_reconfigure),
                    defaulted("remote_control", &T::remote_control), required("room_id", &T::room_id),
                    required("session_id", &T::session_id).sid(), defaulted("name", &T::name),
                    defaulted("guest", &T::guest), required("streams", &T::streams).sid(),
                    defaulted("members", &T::members), defaulted("watchers", &T::watchers),
                    defaulted("layers", &T::layers), defaulted("colors", &T::colors),
                    defaulted("stream_capabilities", &T::stream_capabilities),
                    defaulted("controllers", &T::controllers), defaulted("supervisor", &T::supervisor),
                    defaulted("direct_mesh", &T::direct_mesh), defaulted("direct_layers", &T::direct_layers),
                    defaulted("media_report", &T::media_report), defaulted("direct_only", &T::direct_only),
                    optional("capabilities", &T::capabilities));

ZORVANE_SERVER_KIND(RoomUpdated, required("capabilities", &T::capabilities));

ZORVANE_SERVER_KIND(MemberJoined, required("session", &T::session).sid(), required("name", &T::name),
                    defaulted("guest", &T::guest), optional("client", &T::client),
                    optional("device_tag", &T::device_tag), optional("platform", &T::platform),
                    optional("version", &T::version));

ZORVANE_SERVER_KIND(MemberLeft, required("session", &T::session).sid());

ZORVANE_SERVER_KIND(StreamStarted, required("stream", &T::stream).sid(), defaulted("layers", &T::layers),
                    defaulted("color", &T::color), defaulted("capabilities", &T::capabilities));

ZORVANE_SERVER_KIND(StreamStopped, required("stream", &T::stream).sid());

ZORVANE_SERVER_KIND(StreamWatchers, required("stream", &T::stream).sid(), required("watchers", &T::watchers).sid());

ZORVANE_SERVER_KIND(DirectLayer, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    optional("max_height", &T::max_height));

ZORVANE_SERVER_KIND(StreamLayer, required("stream", &T::stream).sid(), optional("current", &T::current),
                    required("available", &T::available));

ZORVANE_SERVER_KIND(Kicked, required("reason", &T::reason), defaulted("replaced", &T::replaced));

ZORVANE_SERVER_KIND(Answer, optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                    required("sdp", &T::sdp));

ZORVANE_SERVER_KIND(IceCandidate, required("candidate", &T::candidate), optional("sdp_mid", &T::sdp_mid),
                    optional("sdp_m_line_index", &T::sdp_m_line_index));

ZORVANE_SERVER_KIND(MediaClosed, optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                    required("reason", &T::reason));

ZORVANE_SERVER_KIND(Error, required("code", &T::code), required("message", &T::message));

ZORVANE_SERVER_KIND(Route, optional("watch_attempt", &T::watch_attempt), required("stream", &T::stream).sid(),
                    required("epoch", &T::epoch), required("mode", &T::mode), optional("peer", &T::peer).sid(),
                    defaulted("ice_servers", &T::ice_servers));

ZORVANE_SERVER_KIND(P2pOffer, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("sdp", &T::sdp));

ZORVANE_SERVER_KIND(P2pAnswer, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("sdp", &T::sdp));

ZORVANE_SERVER_KIND(P2pIceCandidate, required("stream", &T::stream).sid(), required("epoch", &T::epoch),
                    required("candidate", &T::candidate), optional("sdp_mid", &T::sdp_mid),
                    optional("sdp_m_line_index", &T::sdp_m_line_index));

ZORVANE_SERVER_KIND(P2pClose, required("stream", &T::stream).sid(), required("epoch", &T::epoch));

// Bearer tokens reach logs and notices through the printed form, so they print hidden like a TURN credential.
ZORVANE_SERVER_KIND(WhipToken, required("token", &T::token).secret(), required("expires_in_secs", &T::expires_in_secs));

ZORVANE_SERVER_KIND(ShareToken, optional("token", &T::token).secret());

ZORVANE_SERVER_KIND(ControlRequested, required("session", &T::session).sid(), defaulted("kind", &T::kind));

ZORVANE_SERVER_KIND(ControlState, flattened("state", &T::state));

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
