#include "protocol/printed.hpp"

#include <concepts>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "protocol/debug_text.hpp"
#include "protocol/ids.hpp"

namespace zorvane::protocol {
namespace {

// The records hold member and stream identifiers as plain integers; the field says which numbers are identifiers.
struct Sid {
  SessionId value;
};

// A secret whose presence may show but whose text never does.
struct Hidden {};

std::optional<Sid> sid(const std::optional<SessionId>& id) {
  if (!id) return std::nullopt;
  return Sid{*id};
}

std::vector<Sid> sids(const std::vector<SessionId>& ids) {
  std::vector<Sid> out;
  out.reserve(ids.size());
  for (SessionId id : ids)
    out.push_back(Sid{id});
  return out;
}

std::optional<Hidden> hidden(const std::optional<std::string>& secret) {
  if (!secret) return std::nullopt;
  return Hidden{};
}

// Every value kind is declared before the templates and the record writer so that their lookups see all of them.
void put(std::string& out, bool value);
template <std::unsigned_integral U>
requires(!std::same_as<U, bool>) void put(std::string& out, U value);
void put(std::string& out, const std::string& text);
void put(std::string& out, Sid id);
void put(std::string& out, Hidden);
void put(std::string& out, const RoomId& id);
template <ProtocolEnum E>
void put(std::string& out, E value);
template <class T>
void put(std::string& out, const std::optional<T>& value);
template <class T>
void put(std::string& out, const std::vector<T>& values);
void put(std::string& out, const Member& v);
void put(std::string& out, const RoomCapabilities& v);
void put(std::string& out, const IceServer& v);
void put(std::string& out, const ControlPermissions& v);
void put(std::string& out, const Player& v);
void put(std::string& out, const ControlState& v);
void put(std::string& out, const Layer& v);
void put(std::string& out, const StreamLayers& v);
void put(std::string& out, const StreamWatchers& v);
void put(std::string& out, const StreamCapabilities& v);
void put(std::string& out, const StreamCapabilitiesEntry& v);
void put(std::string& out, const Chromaticity& v);
void put(std::string& out, const MasteringDisplay& v);
void put(std::string& out, const ContentLight& v);
void put(std::string& out, const ColorSpec& v);
void put(std::string& out, const StreamColor& v);
void put(std::string& out, const SafeCodecSpec& v);
void put(std::string& out, const PublicationConfig& v);
void put(std::string& out, const PublicationState& v);

// `Name { a: 1, b: 2 }`, written field by field.
class Record {
 public:
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " {";
  }

  template <class T>
  Record& field(std::string_view name, const T& value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    put(out_, value);
    return *this;
  }

  void end() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

void put(std::string& out, bool value) {
  out += value ? "true" : "false";
}

template <std::unsigned_integral U>
requires(!std::same_as<U, bool>) void put(std::string& out, U value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void put(std::string& out, const std::string& text) {
  out += debug_quote(text);
}

void put(std::string& out, Sid id) {
  fmt::format_to(std::back_inserter(out), "SessionId({})", id.value);
}

void put(std::string& out, Hidden) {
  out += "\"***\"";
}

void put(std::string& out, const RoomId& id) {
  fmt::format_to(std::back_inserter(out), "{}", id);
}

template <ProtocolEnum E>
void put(std::string& out, E value) {
  out += printed_name(value);
}

template <class T>
void put(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *value);
  out += ')';
}

template <class T>
void put(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    put(out, values[i]);
  }
  out += ']';
}

void put(std::string& out, const Member& v) {
  Record(out, "Member")
      .field("session", Sid{v.session})
      .field("name", v.name)
      .field("guest", v.guest)
      .field("client", v.client)
      .field("device_tag", v.device_tag)
      .field("supervisor", v.supervisor)
      .field("platform", v.platform)
      .field("version", v.version)
      .end();
}

void put(std::string& out, const RoomCapabilities& v) {
  Record(out, "RoomCapabilities").field("sfu", v.sfu).field("whip", v.whip).end();
}

void put(std::string& out, const IceServer& v) {
  Record(out, "IceServer")
      .field("urls", v.urls)
      .field("username", v.username)
      .field("credential", hidden(v.credential))
      .end();
}

void put(std::string& out, const ControlPermissions& v) {
  Record(out, "ControlPermissions")
      .field("keyboard", v.keyboard)
      .field("mouse", v.mouse)
      .field("gamepad", v.gamepad)
      .end();
}

void put(std::string& out, const Player& v) {
  Record(out, "Player").field("session", Sid{v.session}).field("permissions", v.permissions).end();
}

void put(std::string& out, const ControlState& v) {
  Record(out, "ControlState")
      .field("stream", Sid{v.stream})
      .field("controller", sid(v.controller))
      .field("grant", v.grant)
      .field("permissions", v.permissions)
      .field("players", v.players)
      .end();
}

void put(std::string& out, const Layer& v) {
  Record(out, "Layer")
      .field("rid", v.rid)
      .field("width", v.width)
      .field("height", v.height)
      .field("kbps", v.kbps)
      .end();
}

void put(std::string& out, const StreamLayers& v) {
  Record(out, "StreamLayers").field("stream", Sid{v.stream}).field("layers", v.layers).end();
}

void put(std::string& out, const StreamWatchers& v) {
  Record(out, "StreamWatchers").field("stream", Sid{v.stream}).field("watchers", sids(v.watchers)).end();
}

void put(std::string& out, const StreamCapabilities& v) {
  Record(out, "StreamCapabilities").field("low_latency", v.low_latency).end();
}

void put(std::string& out, const StreamCapabilitiesEntry& v) {
  Record(out, "StreamCapabilitiesEntry").field("stream", Sid{v.stream}).field("capabilities", v.capabilities).end();
}

void put(std::string& out, const Chromaticity& v) {
  Record(out, "Chromaticity").field("x", v.x).field("y", v.y).end();
}

void put(std::string& out, const MasteringDisplay& v) {
  Record(out, "MasteringDisplay")
      .field("red", v.red)
      .field("green", v.green)
      .field("blue", v.blue)
      .field("white", v.white)
      .field("max_luminance", v.max_luminance)
      .field("min_luminance", v.min_luminance)
      .end();
}

void put(std::string& out, const ContentLight& v) {
  Record(out, "ContentLight").field("max_cll", v.max_cll).field("max_fall", v.max_fall).end();
}

void put(std::string& out, const ColorSpec& v) {
  Record(out, "ColorSpec")
      .field("depth", v.depth)
      .field("primaries", v.primaries)
      .field("transfer", v.transfer)
      .field("matrix", v.matrix)
      .field("range", v.range)
      .field("chroma", v.chroma)
      .field("mastering", v.mastering)
      .field("light", v.light)
      .end();
}

void put(std::string& out, const StreamColor& v) {
  Record(out, "StreamColor").field("stream", Sid{v.stream}).field("color", v.color).end();
}

void put(std::string& out, const SafeCodecSpec& v) {
  Record(out, "SafeCodecSpec").field("name", v.name).field("clock_rate", v.clock_rate).field("fmtp", v.fmtp).end();
}

void put(std::string& out, const PublicationConfig& v) {
  Record(out, "PublicationConfig")
      .field("layers", v.layers)
      .field("fps", v.fps)
      .field("audio_enabled", v.audio_enabled)
      .end();
}

void put(std::string& out, const PublicationState& v) {
  Record(out, "PublicationState")
      .field("stream", Sid{v.stream})
      .field("publication_id", v.publication_id)
      .field("revision", v.revision)
      .field("request_id", v.request_id)
      .field("config", v.config)
      .end();
}

template <class Kind, std::size_t I = 0>
constexpr std::size_t kind_index() {
  if constexpr (std::same_as<Kind, std::variant_alternative_t<I, ServerMessage>>) {
    return I;
  } else {
    return kind_index<Kind, I + 1>();
  }
}

// A message kind's record, under the printed name its index gives.
template <class Kind>
Record kind(std::string& out, const Kind&) {
  return Record(out, kServerMessagePrintedNames[kind_index<Kind>()]);
}

void put_kind(std::string& out, const server::ReceptionState& v) {
  kind(out, v)
      .field("stream", Sid{v.stream})
      .field("epoch", v.epoch)
      .field("watch_attempt", v.watch_attempt)
      .field("state", v.state)
      .field("codec", v.codec)
      .end();
}

void put_kind(std::string& out, const server::ReceptionRestarted& v) {
  kind(out, v)
      .field("stream", Sid{v.stream})
      .field("epoch", v.epoch)
      .field("watch_attempt", v.watch_attempt)
      .field("request_id", v.request_id)
      .end();
}

void put_kind(std::string& out, const server::ReceptionRestartRejected& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("request_id", v.request_id).field("reason", v.reason).end();
}

void put_kind(std::string& out, const server::PublicationState& v) {
  kind(out, v).field("state", v.state).end();
}

void put_kind(std::string& out, const server::PublicationUpdateRejected& v) {
  kind(out, v)
      .field("request_id", v.request_id)
      .field("publication_id", v.publication_id)
      .field("revision", v.revision)
      .field("reason", v.reason)
      .end();
}

void put_kind(std::string& out, const server::Joined& v) {
  kind(out, v)
      .field("reception_updates", v.reception_updates)
      .field("live_reconfigure", v.live_reconfigure)
      .field("remote_control", v.remote_control)
      .field("room_id", v.room_id)
      .field("session_id", Sid{v.session_id})
      .field("name", v.name)
      .field("guest", v.guest)
      .field("streams", sids(v.streams))
      .field("members", v.members)
      .field("watchers", v.watchers)
      .field("layers", v.layers)
      .field("colors", v.colors)
      .field("stream_capabilities", v.stream_capabilities)
      .field("controllers", v.controllers)
      .field("supervisor", v.supervisor)
      .field("direct_mesh", v.direct_mesh)
      .field("direct_layers", v.direct_layers)
      .field("media_report", v.media_report)
      .field("direct_only", v.direct_only)
      .field("capabilities", v.capabilities)
      .end();
}

void put_kind(std::string& out, const server::RoomUpdated& v) {
  kind(out, v).field("capabilities", v.capabilities).end();
}

void put_kind(std::string& out, const server::MemberJoined& v) {
  kind(out, v)
      .field("session", Sid{v.session})
      .field("name", v.name)
      .field("guest", v.guest)
      .field("client", v.client)
      .field("device_tag", v.device_tag)
      .field("platform", v.platform)
      .field("version", v.version)
      .end();
}

void put_kind(std::string& out, const server::MemberLeft& v) {
  kind(out, v).field("session", Sid{v.session}).end();
}

void put_kind(std::string& out, const server::StreamStarted& v) {
  kind(out, v)
      .field("stream", Sid{v.stream})
      .field("layers", v.layers)
      .field("color", v.color)
      .field("capabilities", v.capabilities)
      .end();
}

void put_kind(std::string& out, const server::StreamStopped& v) {
  kind(out, v).field("stream", Sid{v.stream}).end();
}

void put_kind(std::string& out, const server::StreamWatchers& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("watchers", sids(v.watchers)).end();
}

void put_kind(std::string& out, const server::DirectLayer& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("epoch", v.epoch).field("max_height", v.max_height).end();
}

void put_kind(std::string& out, const server::StreamLayer& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("current", v.current).field("available", v.available).end();
}

void put_kind(std::string& out, const server::Kicked& v) {
  kind(out, v).field("reason", v.reason).field("replaced", v.replaced).end();
}

void put_kind(std::string& out, const server::Answer& v) {
  kind(out, v).field("watch_attempt", v.watch_attempt).field("stream", Sid{v.stream}).field("sdp", v.sdp).end();
}

void put_kind(std::string& out, const server::IceCandidate& v) {
  kind(out, v)
      .field("candidate", v.candidate)
      .field("sdp_mid", v.sdp_mid)
      .field("sdp_m_line_index", v.sdp_m_line_index)
      .end();
}

void put_kind(std::string& out, const server::MediaClosed& v) {
  kind(out, v).field("watch_attempt", v.watch_attempt).field("stream", Sid{v.stream}).field("reason", v.reason).end();
}

void put_kind(std::string& out, const server::Error& v) {
  kind(out, v).field("code", v.code).field("message", v.message).end();
}

void put_kind(std::string& out, const server::Route& v) {
  kind(out, v)
      .field("watch_attempt", v.watch_attempt)
      .field("stream", Sid{v.stream})
      .field("epoch", v.epoch)
      .field("mode", v.mode)
      .field("peer", sid(v.peer))
      .field("ice_servers", v.ice_servers)
      .end();
}

void put_kind(std::string& out, const server::P2pOffer& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("epoch", v.epoch).field("sdp", v.sdp).end();
}

void put_kind(std::string& out, const server::P2pAnswer& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("epoch", v.epoch).field("sdp", v.sdp).end();
}

void put_kind(std::string& out, const server::P2pIceCandidate& v) {
  kind(out, v)
      .field("stream", Sid{v.stream})
      .field("epoch", v.epoch)
      .field("candidate", v.candidate)
      .field("sdp_mid", v.sdp_mid)
      .field("sdp_m_line_index", v.sdp_m_line_index)
      .end();
}

void put_kind(std::string& out, const server::P2pClose& v) {
  kind(out, v).field("stream", Sid{v.stream}).field("epoch", v.epoch).end();
}

// Bearer tokens reach logs and notices through this form, so they print hidden like a TURN credential.
void put_kind(std::string& out, const server::WhipToken& v) {
  kind(out, v).field("token", Hidden{}).field("expires_in_secs", v.expires_in_secs).end();
}

void put_kind(std::string& out, const server::ShareToken& v) {
  kind(out, v).field("token", hidden(v.token)).end();
}

void put_kind(std::string& out, const server::ControlRequested& v) {
  kind(out, v).field("session", Sid{v.session}).field("kind", v.kind).end();
}

void put_kind(std::string& out, const server::ControlState& v) {
  kind(out, v).field("state", v.state).end();
}

template <class T>
std::string print(const T& value) {
  std::string out;
  if constexpr (IsAlternativeOf<T, ServerMessage>::value) {
    put_kind(out, value);
  } else {
    put(out, value);
  }
  return out;
}

}  // namespace

std::string printed(const Member& member) {
  return print(member);
}
std::string printed(const RoomCapabilities& capabilities) {
  return print(capabilities);
}
std::string printed(const IceServer& server) {
  return print(server);
}
std::string printed(const ControlPermissions& permissions) {
  return print(permissions);
}
std::string printed(const Player& player) {
  return print(player);
}
std::string printed(const ControlState& state) {
  return print(state);
}
std::string printed(const Layer& layer) {
  return print(layer);
}
std::string printed(const StreamLayers& layers) {
  return print(layers);
}
std::string printed(const StreamWatchers& watchers) {
  return print(watchers);
}
std::string printed(const StreamCapabilities& capabilities) {
  return print(capabilities);
}
std::string printed(const StreamCapabilitiesEntry& entry) {
  return print(entry);
}
std::string printed(const Chromaticity& point) {
  return print(point);
}
std::string printed(const MasteringDisplay& mastering) {
  return print(mastering);
}
std::string printed(const ContentLight& light) {
  return print(light);
}
std::string printed(const ColorSpec& color) {
  return print(color);
}
std::string printed(const StreamColor& color) {
  return print(color);
}
std::string printed(const SafeCodecSpec& codec) {
  return print(codec);
}
std::string printed(const PublicationConfig& config) {
  return print(config);
}
std::string printed(const PublicationState& state) {
  return print(state);
}

std::string printed(const server::ReceptionState& message) {
  return print(message);
}
std::string printed(const server::ReceptionRestarted& message) {
  return print(message);
}
std::string printed(const server::ReceptionRestartRejected& message) {
  return print(message);
}
std::string printed(const server::PublicationState& message) {
  return print(message);
}
std::string printed(const server::PublicationUpdateRejected& message) {
  return print(message);
}
std::string printed(const server::Joined& message) {
  return print(message);
}
std::string printed(const server::RoomUpdated& message) {
  return print(message);
}
std::string printed(const server::MemberJoined& message) {
  return print(message);
}
std::string printed(const server::MemberLeft& message) {
  return print(message);
}
std::string printed(const server::StreamStarted& message) {
  return print(message);
}
std::string printed(const server::StreamStopped& message) {
  return print(message);
}
std::string printed(const server::StreamWatchers& message) {
  return print(message);
}
std::string printed(const server::DirectLayer& message) {
  return print(message);
}
std::string printed(const server::StreamLayer& message) {
  return print(message);
}
std::string printed(const server::Kicked& message) {
  return print(message);
}
std::string printed(const server::Answer& message) {
  return print(message);
}
std::string printed(const server::IceCandidate& message) {
  return print(message);
}
std::string printed(const server::MediaClosed& message) {
  return print(message);
}
std::string printed(const server::Error& message) {
  return print(message);
}
std::string printed(const server::Route& message) {
  return print(message);
}
std::string printed(const server::P2pOffer& message) {
  return print(message);
}
std::string printed(const server::P2pAnswer& message) {
  return print(message);
}
std::string printed(const server::P2pIceCandidate& message) {
  return print(message);
}
std::string printed(const server::P2pClose& message) {
  return print(message);
}
std::string printed(const server::WhipToken& message) {
  return print(message);
}
std::string printed(const server::ShareToken& message) {
  return print(message);
}
std::string printed(const server::ControlRequested& message) {
  return print(message);
}
std::string printed(const server::ControlState& message) {
  return print(message);
}

std::string printed(const ServerMessage& message) {
  return std::visit([](const auto& kind) { return print(kind); }, message);
}

}  // namespace zorvane::protocol
