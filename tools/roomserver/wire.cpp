#include "wire.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "protocol/json_document.hpp"
#include "protocol/json_read.hpp"
#include "protocol/record_json.hpp"

namespace zorvane::protocol {
// Found by argument-dependent lookup from the list readers; the program only writes this record, so its reader
// lives with the server. The inline namespace keeps it apart from any reader the library may grow later.
inline namespace roomserver_wire {

Read read_json(const Node& node, MediaReportLeg& out) {
  using T = MediaReportLeg;
  return read_struct(node, out, {"struct MediaReportLeg", "struct MediaReportLeg with 6 elements"},
                     required("stream", &T::stream), required("epoch", &T::epoch), required("peer", &T::peer),
                     required("route", &T::route), required("sent", &T::sent), required("received", &T::received));
}

}  // namespace roomserver_wire
}  // namespace zorvane::protocol

namespace zorvane::roomserver {
namespace {

using namespace protocol;
using protocol::json::Node;
using OrderedJson = protocol::OrderedJson;

constexpr const auto& kClientTypes = protocol::kClientMessageTypes;

// ---- reading ----

// Client messages always travel as objects; a kind's body is named like the program's own reader names its kinds.
#define ZORVANE_CLIENT_KIND(Name)                     \
  StructInfo {                                        \
    "struct variant ClientMessage::" #Name, "", false \
  }

template <class T>
Read read_body(const Node&, T&) requires std::is_empty_v<T> {
  return std::nullopt;
}

// `Join` holds a checked RoomId, which has no empty value; the text is read first and checked afterwards.
struct JoinFields {
  std::string room_id;
  RoutePreference route = RoutePreference::Auto;
  std::optional<std::string> token;
  std::optional<std::string> name;
  std::optional<std::string> device;
  std::optional<ClientKind> client;
  std::optional<std::string> platform;
  std::optional<std::string> version;
};

std::expected<client::Join, Fault> read_join(const Node& body) {
  using T = JoinFields;
  T f;
  if (auto fault = read_struct(body, f, ZORVANE_CLIENT_KIND(Join), required("room_id", &T::room_id),
                               required("route", &T::route), optional("token", &T::token), optional("name", &T::name),
                               optional("device", &T::device), optional("client", &T::client),
                               optional("platform", &T::platform), optional("version", &T::version))) {
    return std::unexpected(std::move(*fault));
  }
  auto room = is_valid_room_id(std::move(f.room_id));
  if (!room) return std::unexpected(Fault{fmt::format("{}", room.error()), body.end});
  return client::Join{.room_id = std::move(*room),
                      .route = f.route,
                      .token = std::move(f.token),
                      .name = std::move(f.name),
                      .device = std::move(f.device),
                      .client = f.client,
                      .platform = std::move(f.platform),
                      .version = std::move(f.version)};
}

Read read_body(const Node& body, client::RestartReception& out) {
  using T = client::RestartReception;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(RestartReception), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("expected_attempt", &T::expected_attempt),
                     required("next_attempt", &T::next_attempt), required("request_id", &T::request_id));
}

// The holder's own keys first, then the flattened PublicationConfig from the keys that remain.
Read read_body(const Node& body, client::UpdatePublication& out) {
  using T = client::UpdatePublication;
  using C = PublicationConfig;
  if (body.kind != Node::Kind::Object) return invalid_type(body, "struct variant ClientMessage::UpdatePublication");
  Node rest = json::make_node(Node::Kind::Object, body.end);
  if (auto fault = read_some_members(
          body, out, [&rest](const json::Member& m) { rest.members.push_back(m); },
          required("publication_id", &T::publication_id), required("request_id", &T::request_id),
          required("expected_revision", &T::expected_revision))) {
    return fault;
  }
  return read_some_members(
      rest, out.config, [](const json::Member&) {}, required("layers", &C::layers), required("fps", &C::fps),
      required("audio_enabled", &C::audio_enabled));
}

Read read_body(const Node& body, client::Publish& out) {
  using T = client::Publish;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(Publish), defaulted("layers", &T::layers),
                     defaulted("color", &T::color), defaulted("capabilities", &T::capabilities));
}

Read read_body(const Node& body, client::Watch& out) {
  using T = client::Watch;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(Watch), optional("watch_attempt", &T::watch_attempt),
                     required("stream", &T::stream), optional("max_height", &T::max_height));
}

Read read_body(const Node& body, client::Unwatch& out) {
  using T = client::Unwatch;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(Unwatch), required("stream", &T::stream));
}

Read read_body(const Node& body, client::SetLayer& out) {
  using T = client::SetLayer;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(SetLayer), required("stream", &T::stream),
                     optional("max_height", &T::max_height));
}

Read read_body(const Node& body, client::Offer& out) {
  using T = client::Offer;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(Offer), optional("watch_attempt", &T::watch_attempt),
                     required("stream", &T::stream), required("sdp", &T::sdp));
}

Read read_body(const Node& body, client::IceCandidate& out) {
  using T = client::IceCandidate;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(IceCandidate), required("candidate", &T::candidate),
                     optional("sdp_mid", &T::sdp_mid), optional("sdp_m_line_index", &T::sdp_m_line_index));
}

Read read_body(const Node& body, client::P2pOffer& out) {
  using T = client::P2pOffer;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(P2pOffer), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("sdp", &T::sdp));
}

Read read_body(const Node& body, client::P2pAnswer& out) {
  using T = client::P2pAnswer;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(P2pAnswer), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("sdp", &T::sdp));
}

Read read_body(const Node& body, client::P2pIceCandidate& out) {
  using T = client::P2pIceCandidate;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(P2pIceCandidate), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("candidate", &T::candidate),
                     optional("sdp_mid", &T::sdp_mid), optional("sdp_m_line_index", &T::sdp_m_line_index));
}

Read read_body(const Node& body, client::P2pFailed& out) {
  using T = client::P2pFailed;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(P2pFailed), required("stream", &T::stream),
                     required("epoch", &T::epoch));
}

Read read_body(const Node& body, client::RouteConnected& out) {
  using T = client::RouteConnected;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(RouteConnected), required("stream", &T::stream),
                     required("epoch", &T::epoch), optional("path", &T::path));
}

Read read_body(const Node& body, client::MediaReport& out) {
  using T = client::MediaReport;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(MediaReport), required("legs", &T::legs));
}

Read read_body(const Node& body, client::WhipToken& out) {
  using T = client::WhipToken;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(WhipToken), defaulted("color", &T::color));
}

Read read_body(const Node& body, client::ControlRequest& out) {
  using T = client::ControlRequest;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(ControlRequest), required("stream", &T::stream),
                     defaulted("kind", &T::kind));
}

Read read_body(const Node& body, client::ControlGrant& out) {
  using T = client::ControlGrant;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(ControlGrant), required("controller", &T::controller),
                     defaulted("permissions", &T::permissions));
}

Read read_body(const Node& body, client::ControlSet& out) {
  using T = client::ControlSet;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(ControlSet), required("controller", &T::controller),
                     defaulted("permissions", &T::permissions));
}

Read read_body(const Node& body, client::ControlRevoke& out) {
  using T = client::ControlRevoke;
  return read_struct(body, out, ZORVANE_CLIENT_KIND(ControlRevoke), required("stream", &T::stream),
                     optional("session", &T::session));
}

template <std::size_t I>
std::expected<ClientMessage, Fault> read_kind(const Node& body) {
  using Kind = std::variant_alternative_t<I, ClientMessage>;
  if constexpr (std::is_same_v<Kind, client::Join>) {
    auto join = read_join(body);
    if (!join) return std::unexpected(std::move(join.error()));
    return ClientMessage{std::in_place_index<I>, std::move(*join)};
  } else {
    Kind value{};
    if (auto fault = read_body(body, value)) return std::unexpected(std::move(*fault));
    return ClientMessage{std::in_place_index<I>, std::move(value)};
  }
}

template <std::size_t... I>
std::expected<ClientMessage, Fault> read_indexed(std::size_t index, const Node& body, std::index_sequence<I...>) {
  using Reader = std::expected<ClientMessage, Fault> (*)(const Node&);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_kind<I>...};
  return readers[index](body);
}

// ---- writing ----

template <class T>
void put_if(OrderedJson& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

template <ProtocolEnum E>
void put_if(OrderedJson& out, std::string_view key, const std::optional<E>& value) {
  if (value) out[std::string(key)] = json_name(*value);
}

template <class T, class F>
OrderedJson list(const std::vector<T>& items, F&& each) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items)
    out.push_back(each(item));
  return out;
}

OrderedJson layers_json(const std::vector<Layer>& layers) {
  return list(layers, [](const Layer& l) { return to_ordered_json(l); });
}

OrderedJson member_json(const Member& m) {
  OrderedJson out = OrderedJson::object();
  out["session"] = m.session;
  out["name"] = m.name;
  out["guest"] = m.guest;
  put_if(out, "client", m.client);
  put_if(out, "device_tag", m.device_tag);
  out["supervisor"] = m.supervisor;
  put_if(out, "platform", m.platform);
  put_if(out, "version", m.version);
  return out;
}

OrderedJson capabilities_json(const RoomCapabilities& c) {
  OrderedJson out = OrderedJson::object();
  out["sfu"] = c.sfu;
  out["whip"] = c.whip;
  return out;
}

OrderedJson ice_server_json(const IceServer& s) {
  OrderedJson out = OrderedJson::object();
  out["urls"] = s.urls;
  put_if(out, "username", s.username);
  put_if(out, "credential", s.credential);
  return out;
}

OrderedJson player_json(const Player& p) {
  OrderedJson out = OrderedJson::object();
  out["session"] = p.session;
  out["permissions"] = to_ordered_json(p.permissions);
  return out;
}

void add_control_state(OrderedJson& out, const protocol::ControlState& s) {
  out["stream"] = s.stream;
  put_if(out, "controller", s.controller);
  out["grant"] = s.grant;
  out["permissions"] = to_ordered_json(s.permissions);
  out["players"] = list(s.players, player_json);
}

OrderedJson control_state_json(const protocol::ControlState& s) {
  OrderedJson out = OrderedJson::object();
  add_control_state(out, s);
  return out;
}

OrderedJson codec_json(const SafeCodecSpec& c) {
  OrderedJson out = OrderedJson::object();
  out["name"] = c.name;
  out["clock_rate"] = c.clock_rate;
  out["fmtp"] = c.fmtp;
  return out;
}

void add_fields(OrderedJson& out, const server::ReceptionState& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["watch_attempt"] = m.watch_attempt;
  out["state"] = json_name(m.state);
  out["codec"] = codec_json(m.codec);
}

void add_fields(OrderedJson& out, const server::ReceptionRestarted& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["watch_attempt"] = m.watch_attempt;
  out["request_id"] = m.request_id;
}

void add_fields(OrderedJson& out, const server::ReceptionRestartRejected& m) {
  out["stream"] = m.stream;
  out["request_id"] = m.request_id;
  out["reason"] = json_name(m.reason);
}

void add_fields(OrderedJson& out, const server::PublicationState& m) {
  out["stream"] = m.state.stream;
  out["publication_id"] = m.state.publication_id;
  out["revision"] = m.state.revision;
  put_if(out, "request_id", m.state.request_id);
  add_flattened(out, m.state.config);
}

void add_fields(OrderedJson& out, const server::PublicationUpdateRejected& m) {
  out["request_id"] = m.request_id;
  out["publication_id"] = m.publication_id;
  out["revision"] = m.revision;
  out["reason"] = m.reason;
}

void add_fields(OrderedJson& out, const server::Joined& m) {
  out["reception_updates"] = m.reception_updates;
  out["live_reconfigure"] = m.live_reconfigure;
  out["remote_control"] = m.remote_control;
  out["room_id"] = m.room_id.text();
  out["session_id"] = m.session_id;
  out["name"] = m.name;
  out["guest"] = m.guest;
  out["streams"] = m.streams;
  out["members"] = list(m.members, member_json);
  out["watchers"] = list(m.watchers, [](const protocol::StreamWatchers& w) {
    OrderedJson e = OrderedJson::object();
    e["stream"] = w.stream;
    e["watchers"] = w.watchers;
    return e;
  });
  out["layers"] = list(m.layers, [](const StreamLayers& l) {
    OrderedJson e = OrderedJson::object();
    e["stream"] = l.stream;
    e["layers"] = layers_json(l.layers);
    return e;
  });
  out["colors"] = list(m.colors, [](const StreamColor& c) {
    OrderedJson e = OrderedJson::object();
    e["stream"] = c.stream;
    e["color"] = to_ordered_json(c.color);
    return e;
  });
  out["stream_capabilities"] = list(m.stream_capabilities, [](const StreamCapabilitiesEntry& c) {
    OrderedJson e = OrderedJson::object();
    e["stream"] = c.stream;
    e["capabilities"] = to_ordered_json(c.capabilities);
    return e;
  });
  out["controllers"] = list(m.controllers, control_state_json);
  out["supervisor"] = m.supervisor;
  out["direct_mesh"] = m.direct_mesh;
  out["direct_layers"] = m.direct_layers;
  out["media_report"] = m.media_report;
  out["direct_only"] = m.direct_only;
  if (m.capabilities) out["capabilities"] = capabilities_json(*m.capabilities);
}

void add_fields(OrderedJson& out, const server::RoomUpdated& m) {
  out["capabilities"] = capabilities_json(m.capabilities);
}

void add_fields(OrderedJson& out, const server::MemberJoined& m) {
  out["session"] = m.session;
  out["name"] = m.name;
  out["guest"] = m.guest;
  put_if(out, "client", m.client);
  put_if(out, "device_tag", m.device_tag);
  put_if(out, "platform", m.platform);
  put_if(out, "version", m.version);
}

void add_fields(OrderedJson& out, const server::MemberLeft& m) {
  out["session"] = m.session;
}

void add_fields(OrderedJson& out, const server::StreamStarted& m) {
  out["stream"] = m.stream;
  out["layers"] = layers_json(m.layers);
  out["color"] = to_ordered_json(m.color);
  out["capabilities"] = to_ordered_json(m.capabilities);
}

void add_fields(OrderedJson& out, const server::StreamStopped& m) {
  out["stream"] = m.stream;
}

void add_fields(OrderedJson& out, const server::StreamWatchers& m) {
  out["stream"] = m.stream;
  out["watchers"] = m.watchers;
}

void add_fields(OrderedJson& out, const server::DirectLayer& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  put_if(out, "max_height", m.max_height);
}

void add_fields(OrderedJson& out, const server::StreamLayer& m) {
  out["stream"] = m.stream;
  put_if(out, "current", m.current);
  out["available"] = layers_json(m.available);
}

void add_fields(OrderedJson& out, const server::Kicked& m) {
  out["reason"] = m.reason;
  out["replaced"] = m.replaced;
}

void add_fields(OrderedJson& out, const server::Answer& m) {
  put_if(out, "watch_attempt", m.watch_attempt);
  out["stream"] = m.stream;
  out["sdp"] = m.sdp;
}

void add_fields(OrderedJson& out, const server::IceCandidate& m) {
  out["candidate"] = m.candidate;
  put_if(out, "sdp_mid", m.sdp_mid);
  put_if(out, "sdp_m_line_index", m.sdp_m_line_index);
}

void add_fields(OrderedJson& out, const server::MediaClosed& m) {
  put_if(out, "watch_attempt", m.watch_attempt);
  out["stream"] = m.stream;
  out["reason"] = m.reason;
}

void add_fields(OrderedJson& out, const server::Error& m) {
  out["code"] = json_name(m.code);
  out["message"] = m.message;
}

void add_fields(OrderedJson& out, const server::Route& m) {
  put_if(out, "watch_attempt", m.watch_attempt);
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["mode"] = json_name(m.mode);
  put_if(out, "peer", m.peer);
  out["ice_servers"] = list(m.ice_servers, ice_server_json);
}

void add_fields(OrderedJson& out, const server::P2pOffer& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["sdp"] = m.sdp;
}

void add_fields(OrderedJson& out, const server::P2pAnswer& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["sdp"] = m.sdp;
}

void add_fields(OrderedJson& out, const server::P2pIceCandidate& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["candidate"] = m.candidate;
  put_if(out, "sdp_mid", m.sdp_mid);
  put_if(out, "sdp_m_line_index", m.sdp_m_line_index);
}

void add_fields(OrderedJson& out, const server::P2pClose& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
}

void add_fields(OrderedJson& out, const server::WhipToken& m) {
  out["token"] = m.token;
  out["expires_in_secs"] = m.expires_in_secs;
}

void add_fields(OrderedJson& out, const server::ShareToken& m) {
  put_if(out, "token", m.token);
}

void add_fields(OrderedJson& out, const server::ControlRequested& m) {
  out["session"] = m.session;
  out["kind"] = json_name(m.kind);
}

void add_fields(OrderedJson& out, const server::ControlState& m) {
  add_control_state(out, m.state);
}

}  // namespace

std::string_view client_message_type(const ClientMessage& message) {
  return kClientTypes[message.index()];
}

std::expected<ClientMessage, JsonError> read_client_message(std::string_view text) {
  const json::TagRule tag{.key = "type", .names = kClientTypes};
  auto document = json::parse_document(text, &tag);
  if (!document) return std::unexpected(json::to_error(text, std::move(document.error())));
  const Node& root = document->root;
  auto fail = [&](Fault fault) { return std::unexpected(json::to_error(text, std::move(fault))); };
  if (root.kind != Node::Kind::Object) return fail(invalid_type(root, "internally tagged enum ClientMessage"));
  if (!document->tag) return fail(missing_field("type", root.end));
  auto message = read_indexed(*document->tag, root, std::make_index_sequence<kClientTypes.size()>{});
  if (!message) return fail(std::move(message.error()));
  if (document->trailing_offset) return fail(Fault{"trailing characters", *document->trailing_offset});
  return std::move(*message);
}

std::string write_server_message(const ServerMessage& message) {
  OrderedJson out = OrderedJson::object();
  out["type"] = kServerMessageTypes[message.index()];
  std::visit([&out](const auto& m) { add_fields(out, m); }, message);
  return compact_text(out);
}

}  // namespace zorvane::roomserver
