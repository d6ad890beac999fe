#include "protocol/server_message.hpp"

#include <type_traits>
#include <utility>

#include "protocol/record_json.hpp"

namespace zorvane::protocol {

// The room identifier of `joined` is read as text and then checked; a failed check fails the message.
Read read_json(const Node& node, std::optional<RoomId>& out) {
  std::string text;
  if (auto fault = read_json(node, text)) return fault;
  auto id = is_valid_room_id(std::move(text));
  if (!id) return Fault{fmt::format("{}", id.error()), node.end};
  out = std::move(*id);
  return std::nullopt;
}

namespace {

using namespace server;

// The texts a kind's body is named by: "struct variant ServerMessage::Kicked" and its array-form length text.
// Unlike records, the array form of a kind may leave off only defaulted fields.
#define ZORVANE_KIND(Name, elements)                                                             \
  StructInfo {                                                                                   \
    .expected = "struct variant ServerMessage::" #Name,                                          \
    .length_text = "struct variant ServerMessage::" #Name " with " elements, .array_form = true, \
    .optional_tail = false                                                                       \
  }

Read read_body(const Node& body, ReceptionState& out) {
  using T = ReceptionState;
  return read_struct(body, out, ZORVANE_KIND(ReceptionState, "5 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("watch_attempt", &T::watch_attempt),
                     required("state", &T::state), required("codec", &T::codec));
}

Read read_body(const Node& body, ReceptionRestarted& out) {
  using T = ReceptionRestarted;
  return read_struct(body, out, ZORVANE_KIND(ReceptionRestarted, "4 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("watch_attempt", &T::watch_attempt),
                     required("request_id", &T::request_id));
}

Read read_body(const Node& body, ReceptionRestartRejected& out) {
  using T = ReceptionRestartRejected;
  return read_struct(body, out, ZORVANE_KIND(ReceptionRestartRejected, "3 elements"), required("stream", &T::stream),
                     required("request_id", &T::request_id), required("reason", &T::reason));
}

// The flattened kinds have no array form.
Read read_body(const Node& body, server::PublicationState& out) {
  if (body.kind != Node::Kind::Object) return invalid_type(body, "struct variant ServerMessage::PublicationState");
  return read_flattened(body, out.state);
}

Read read_body(const Node& body, PublicationUpdateRejected& out) {
  using T = PublicationUpdateRejected;
  return read_struct(body, out, ZORVANE_KIND(PublicationUpdateRejected, "4 elements"),
                     required("request_id", &T::request_id), required("publication_id", &T::publication_id),
                     required("revision", &T::revision), required("reason", &T::reason));
}

// `Joined` holds a checked RoomId, which has no empty value; its fields are read here first.
struct JoinedFields {
  bool reception_updates = false;
  bool live_reconfigure = false;
  bool remote_control = false;
  std::optional<RoomId> room_id;
  SessionId session_id = 0;
  std::string name;
  bool guest = false;
  std::vector<SessionId> streams;
  std::vector<Member> members;
  std::vector<protocol::StreamWatchers> watchers;
  std::vector<StreamLayers> layers;
  std::vector<StreamColor> colors;
  std::vector<StreamCapabilitiesEntry> stream_capabilities;
  std::vector<protocol::ControlState> controllers;
  bool supervisor = false;
  bool direct_mesh = false;
  bool direct_layers = false;
  bool media_report = false;
  bool direct_only = false;
  std::optional<RoomCapabilities> capabilities;
};

std::expected<Joined, Fault> read_joined(const Node& body) {
  using T = JoinedFields;
  T f;
  if (auto fault = read_struct(
          body, f, ZORVANE_KIND(Joined, "20 elements"), defaulted("reception_updates", &T::reception_updates),
          defaulted("live_reconfigure", &T::live_reconfigure), defaulted("remote_control", &T::remote_control),
          required("room_id", &T::room_id), required("session_id", &T::session_id), defaulted("name", &T::name),
          defaulted("guest", &T::guest), required("streams", &T::streams), defaulted("members", &T::members),
          defaulted("watchers", &T::watchers), defaulted("layers", &T::layers), defaulted("colors", &T::colors),
          defaulted("stream_capabilities", &T::stream_capabilities), defaulted("controllers", &T::controllers),
          defaulted("supervisor", &T::supervisor), defaulted("direct_mesh", &T::direct_mesh),
          defaulted("direct_layers", &T::direct_layers), defaulted("media_report", &T::media_report),
          defaulted("direct_only", &T::direct_only), optional("capabilities", &T::capabilities))) {
    return std::unexpected(std::move(*fault));
  }
  return Joined{.reception_updates = f.reception_updates,
                .live_reconfigure = f.live_reconfigure,
                .remote_control = f.remote_control,
                .room_id = std::move(*f.room_id),
                .session_id = f.session_id,
                .name = std::move(f.name),
                .guest = f.guest,
                .streams = std::move(f.streams),
                .members = std::move(f.members),
                .watchers = std::move(f.watchers),
                .layers = std::move(f.layers),
                .colors = std::move(f.colors),
                .stream_capabilities = std::move(f.stream_capabilities),
                .controllers = std::move(f.controllers),
                .supervisor = f.supervisor,
                .direct_mesh = f.direct_mesh,
                .direct_layers = f.direct_layers,
                .media_report = f.media_report,
                .direct_only = f.direct_only,
                .capabilities = f.capabilities};
}

Read read_body(const Node& body, RoomUpdated& out) {
  using T = RoomUpdated;
  return read_struct(body, out, ZORVANE_KIND(RoomUpdated, "1 element"), required("capabilities", &T::capabilities));
}

Read read_body(const Node& body, MemberJoined& out) {
  using T = MemberJoined;
  return read_struct(body, out, ZORVANE_KIND(MemberJoined, "7 elements"), required("session", &T::session),
                     required("name", &T::name), defaulted("guest", &T::guest), optional("client", &T::client),
                     optional("device_tag", &T::device_tag), optional("platform", &T::platform),
                     optional("version", &T::version));
}

Read read_body(const Node& body, MemberLeft& out) {
  using T = MemberLeft;
  return read_struct(body, out, ZORVANE_KIND(MemberLeft, "1 element"), required("session", &T::session));
}

Read read_body(const Node& body, StreamStarted& out) {
  using T = StreamStarted;
  return read_struct(body, out, ZORVANE_KIND(StreamStarted, "4 elements"), required("stream", &T::stream),
                     defaulted("layers", &T::layers), defaulted("color", &T::color),
                     defaulted("capabilities", &T::capabilities));
}

Read read_body(const Node& body, StreamStopped& out) {
  using T = StreamStopped;
  return read_struct(body, out, ZORVANE_KIND(StreamStopped, "1 element"), required("stream", &T::stream));
}

Read read_body(const Node& body, server::StreamWatchers& out) {
  using T = server::StreamWatchers;
  return read_struct(body, out, ZORVANE_KIND(StreamWatchers, "2 elements"), required("stream", &T::stream),
                     required("watchers", &T::watchers));
}

Read read_body(const Node& body, DirectLayer& out) {
  using T = DirectLayer;
  return read_struct(body, out, ZORVANE_KIND(DirectLayer, "3 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch), optional("max_height", &T::max_height));
}

Read read_body(const Node& body, StreamLayer& out) {
  using T = StreamLayer;
  return read_struct(body, out, ZORVANE_KIND(StreamLayer, "3 elements"), required("stream", &T::stream),
                     optional("current", &T::current), required("available", &T::available));
}

Read read_body(const Node& body, Kicked& out) {
  using T = Kicked;
  return read_struct(body, out, ZORVANE_KIND(Kicked, "2 elements"), required("reason", &T::reason),
                     defaulted("replaced", &T::replaced));
}

Read read_body(const Node& body, Answer& out) {
  using T = Answer;
  return read_struct(body, out, ZORVANE_KIND(Answer, "3 elements"), optional("watch_attempt", &T::watch_attempt),
                     required("stream", &T::stream), required("sdp", &T::sdp));
}

Read read_body(const Node& body, IceCandidate& out) {
  using T = IceCandidate;
  return read_struct(body, out, ZORVANE_KIND(IceCandidate, "3 elements"), required("candidate", &T::candidate),
                     optional("sdp_mid", &T::sdp_mid), optional("sdp_m_line_index", &T::sdp_m_line_index));
}

Read read_body(const Node& body, MediaClosed& out) {
  using T = MediaClosed;
  return read_struct(body, out, ZORVANE_KIND(MediaClosed, "3 elements"), optional("watch_attempt", &T::watch_attempt),
                     required("stream", &T::stream), required("reason", &T::reason));
}

Read read_body(const Node& body, Error& out) {
  using T = Error;
  return read_struct(body, out, ZORVANE_KIND(Error, "2 elements"), required("code", &T::code),
                     required("message", &T::message));
}

Read read_body(const Node& body, Route& out) {
  using T = Route;
  return read_struct(body, out, ZORVANE_KIND(Route, "6 elements"), optional("watch_attempt", &T::watch_attempt),
                     required("stream", &T::stream), required("epoch", &T::epoch), required("mode", &T::mode),
                     optional("peer", &T::peer), defaulted("ice_servers", &T::ice_servers));
}

Read read_body(const Node& body, P2pOffer& out) {
  using T = P2pOffer;
  return read_struct(body, out, ZORVANE_KIND(P2pOffer, "3 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("sdp", &T::sdp));
}

Read read_body(const Node& body, P2pAnswer& out) {
  using T = P2pAnswer;
  return read_struct(body, out, ZORVANE_KIND(P2pAnswer, "3 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("sdp", &T::sdp));
}

Read read_body(const Node& body, P2pIceCandidate& out) {
  using T = P2pIceCandidate;
  return read_struct(body, out, ZORVANE_KIND(P2pIceCandidate, "5 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch), required("candidate", &T::candidate),
                     optional("sdp_mid", &T::sdp_mid), optional("sdp_m_line_index", &T::sdp_m_line_index));
}

Read read_body(const Node& body, P2pClose& out) {
  using T = P2pClose;
  return read_struct(body, out, ZORVANE_KIND(P2pClose, "2 elements"), required("stream", &T::stream),
                     required("epoch", &T::epoch));
}

Read read_body(const Node& body, WhipToken& out) {
  using T = WhipToken;
  return read_struct(body, out, ZORVANE_KIND(WhipToken, "2 elements"), required("token", &T::token),
                     required("expires_in_secs", &T::expires_in_secs));
}

Read read_body(const Node& body, ShareToken& out) {
  using T = ShareToken;
  return read_struct(body, out, ZORVANE_KIND(ShareToken, "1 element"), optional("token", &T::token));
}

Read read_body(const Node& body, ControlRequested& out) {
  using T = ControlRequested;
  return read_struct(body, out, ZORVANE_KIND(ControlRequested, "2 elements"), required("session", &T::session),
                     defaulted("kind", &T::kind));
}

Read read_body(const Node& body, server::ControlState& out) {
  if (body.kind != Node::Kind::Object) return invalid_type(body, "struct variant ServerMessage::ControlState");
  return read_flattened(body, out.state);
}

#undef ZORVANE_KIND

using KindReader = std::expected<ServerMessage, Fault> (*)(const Node&);

template <std::size_t I>
std::expected<ServerMessage, Fault> read_kind(const Node& body) {
  using K = std::variant_alternative_t<I, ServerMessage>;
  if constexpr (std::is_same_v<K, Joined>) {
    auto joined = read_joined(body);
    if (!joined) return std::unexpected(std::move(joined.error()));
    return ServerMessage(std::in_place_index<I>, std::move(*joined));
  } else {
    K out{};
    if (auto fault = read_body(body, out)) return std::unexpected(std::move(*fault));
    return ServerMessage(std::in_place_index<I>, std::move(out));
  }
}

template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> make_kind_readers(std::index_sequence<I...>) {
  return {&read_kind<I>...};
}

constexpr auto kKindReaders = make_kind_readers(std::make_index_sequence<std::variant_size_v<ServerMessage>>{});

constexpr json::TagRule kTypeTag{"type", kServerMessageTypes};

std::expected<ServerMessage, Fault> read_message(const json::Document& document) {
  const Node& root = document.root;
  if (root.kind != Node::Kind::Object && root.kind != Node::Kind::Array) {
    return std::unexpected(invalid_type(root, "internally tagged enum ServerMessage"));
  }
  if (!document.tag) return std::unexpected(missing_field("type", root.end));
  // The tag was taken out of the tree while parsing, so the root holds the body alone.
  return kKindReaders[*document.tag](root);
}

}  // namespace

std::expected<ServerMessage, JsonError> deserialize_server_message(std::string_view text) {
  auto document = json::parse_document(text, &kTypeTag);
  if (!document) return std::unexpected(json::to_error(text, std::move(document.error())));
  auto message = read_message(*document);
  if (!message) return std::unexpected(json::to_error(text, std::move(message.error())));
  if (document->trailing_offset) {
    return std::unexpected(json::to_error(text, Fault{"trailing characters", *document->trailing_offset}));
  }
  return std::move(*message);
}

}  // namespace zorvane::protocol
