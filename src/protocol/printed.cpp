#include "protocol/printed.hpp"

#include <concepts>
#include <iterator>
#include <optional>
#include <vector>

#include "protocol/debug_text.hpp"
#include "protocol/ids.hpp"
#include "protocol/message_fields.hpp"

namespace zorvane::protocol {
namespace {

template <class T>
void put_record(std::string& out, const T& record);

// One value; `shown` applies to what an optional or a list holds, since the records keep member and stream
// identifiers as plain integers and secrets as plain text.
template <Shown shown = Shown::Plain, class V>
void put(std::string& out, const V& value) {
  if constexpr (detail::IsOptional<V>::value) {
    if (!value) {
      out += "None";
      return;
    }
    out += "Some(";
    put<shown>(out, *value);
    out += ')';
  } else if constexpr (detail::IsVector<V>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      put<shown>(out, value[i]);
    }
    out += ']';
  } else if constexpr (shown == Shown::Secret) {
    out += "\"***\"";
  } else if constexpr (shown == Shown::SessionId) {
    fmt::format_to(std::back_inserter(out), "SessionId({})", value);
  } else if constexpr (HasJsonFields<V>) {
    put_record(out, value);
  } else if constexpr (ProtocolEnum<V>) {
    out += printed_name(value);
  } else if constexpr (std::same_as<V, RoomId>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::same_as<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::unsigned_integral<V>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else {
    static_assert(std::same_as<V, std::string>);
    out += debug_quote(value);
  }
}

// `Name { a: 1, b: 2 }`; a flattened record prints nested under its field's name.
template <class T>
void put_record(std::string& out, const T& record) {
  out += JsonFields<T>::info.name;
  out += " {";
  for_each_field<T>([&](auto i) {
    constexpr const auto& field = detail::field_at<T, i>();
    out += i == 0 ? " " : ", ";
    out += field.key;
    out += ": ";
    put<field.shown>(out, record.*field.member);
  });
  out += " }";
}

}  // namespace

template <HasPrintedForm T>
std::string printed(const T& value) {
  std::string out;
  put_record(out, value);
  return out;
}

std::string printed(const ServerMessage& message) {
  return std::visit([](const auto& kind) { return printed(kind); }, message);
}

template std::string printed(const Member&);
template std::string printed(const RoomCapabilities&);
template std::string printed(const IceServer&);
template std::string printed(const ControlPermissions&);
template std::string printed(const Player&);
template std::string printed(const ControlState&);
template std::string printed(const Layer&);
template std::string printed(const StreamLayers&);
template std::string printed(const StreamWatchers&);
template std::string printed(const StreamCapabilities&);
template std::string printed(const StreamCapabilitiesEntry&);
template std::string printed(const Chromaticity&);
template std::string printed(const MasteringDisplay&);
template std::string printed(const ContentLight&);
template std::string printed(const ColorSpec&);
template std::string printed(const StreamColor&);
template std::string printed(const SafeCodecSpec&);
template std::string printed(const PublicationConfig&);
template std::string printed(const PublicationState&);
template std::string printed(const server::ReceptionState&);
template std::string printed(const server::ReceptionRestarted&);
template std::string printed(const server::ReceptionRestartRejected&);
template std::string printed(const server::PublicationState&);
template std::string printed(const server::PublicationUpdateRejected&);
template std::string printed(const server::Joined&);
template std::string printed(const server::RoomUpdated&);
template std::string printed(const server::MemberJoined&);
template std::string printed(const server::MemberLeft&);
template std::string printed(const server::StreamStarted&);
template std::string printed(const server::StreamStopped&);
template std::string printed(const server::StreamWatchers&);
template std::string printed(const server::DirectLayer&);
template std::string printed(const server::StreamLayer&);
template std::string printed(const server::Kicked&);
template std::string printed(const server::Answer&);
template std::string printed(const server::IceCandidate&);
template std::string printed(const server::MediaClosed&);
template std::string printed(const server::Error&);
template std::string printed(const server::Route&);
template std::string printed(const server::P2pOffer&);
template std::string printed(const server::P2pAnswer&);
template std::string printed(const server::P2pIceCandidate&);
template std::string printed(const server::P2pClose&);
template std::string printed(const server::WhipToken&);
template std::string printed(const server::ShareToken&);
template std::string printed(const server::ControlRequested&);
template std::string printed(const server::ControlState&);

}  // namespace zorvane::protocol
