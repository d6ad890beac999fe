#include "protocol/records.hpp"

#include "protocol/record_json.hpp"

namespace zorvane::protocol {

std::vector<Player> entries_or_single(const ControlState& state) {
  if (!state.players.empty()) return state.players;
  if (state.controller) return {Player{.session = *state.controller, .permissions = state.permissions}};
  return {};
}

Read read_json(const Node& node, Member& out) {
  using T = Member;
  return read_struct(node, out, {"struct Member", "struct Member with 8 elements"}, required("session", &T::session),
                     required("name", &T::name), defaulted("guest", &T::guest), optional("client", &T::client),
                     optional("device_tag", &T::device_tag), defaulted("supervisor", &T::supervisor),
                     optional("platform", &T::platform), optional("version", &T::version));
}

Read read_json(const Node& node, RoomCapabilities& out) {
  using T = RoomCapabilities;
  return read_struct(node, out, {"struct RoomCapabilities", "struct RoomCapabilities with 2 elements"},
                     required("sfu", &T::sfu), required("whip", &T::whip));
}

Read read_json(const Node& node, IceServer& out) {
  using T = IceServer;
  return read_struct(node, out, {"struct IceServer", "struct IceServer with 3 elements"}, required("urls", &T::urls),
                     optional("username", &T::username), optional("credential", &T::credential));
}

Read read_json(const Node& node, ControlPermissions& out) {
  using T = ControlPermissions;
  return read_struct(node, out, {"struct ControlPermissions", ""}, defaulted("keyboard", &T::keyboard),
                     defaulted("mouse", &T::mouse), defaulted("gamepad", &T::gamepad));
}

Read read_json(const Node& node, Player& out) {
  using T = Player;
  return read_struct(node, out, {"struct Player", "struct Player with 2 elements"}, required("session", &T::session),
                     defaulted("permissions", &T::permissions));
}

Read read_json(const Node& node, ControlState& out) {
  using T = ControlState;
  return read_struct(node, out, {"struct ControlState", "struct ControlState with 5 elements"},
                     required("stream", &T::stream), optional("controller", &T::controller),
                     required("grant", &T::grant), defaulted("permissions", &T::permissions),
                     defaulted("players", &T::players));
}

Read read_flattened(const Node& object, ControlState& out) {
  using T = ControlState;
  return read_some_members(
      object, out, [](const json::Member&) {}, required("stream", &T::stream), optional("controller", &T::controller),
      required("grant", &T::grant), defaulted("permissions", &T::permissions), defaulted("players", &T::players));
}

OrderedJson to_ordered_json(const ControlPermissions& permissions) {
  OrderedJson out = OrderedJson::object();
  out["keyboard"] = permissions.keyboard;
  out["mouse"] = permissions.mouse;
  out["gamepad"] = permissions.gamepad;
  return out;
}

std::string compact_text(const OrderedJson& value) {
  // Text that is not UTF-8 cannot come from the server; when our own data holds some, it is replaced rather than
  // failing the write.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string record_to_json(const ControlPermissions& permissions) {
  return compact_text(to_ordered_json(permissions));
}

template <class T>
std::expected<T, JsonError> record_from_json(std::string_view text) {
  return read_document<T>(text);
}

template std::expected<Member, JsonError> record_from_json<Member>(std::string_view);
template std::expected<RoomCapabilities, JsonError> record_from_json<RoomCapabilities>(std::string_view);
template std::expected<IceServer, JsonError> record_from_json<IceServer>(std::string_view);
template std::expected<ControlPermissions, JsonError> record_from_json<ControlPermissions>(std::string_view);
template std::expected<Player, JsonError> record_from_json<Player>(std::string_view);
template std::expected<ControlState, JsonError> record_from_json<ControlState>(std::string_view);
template std::expected<Layer, JsonError> record_from_json<Layer>(std::string_view);
template std::expected<StreamLayers, JsonError> record_from_json<StreamLayers>(std::string_view);
template std::expected<StreamWatchers, JsonError> record_from_json<StreamWatchers>(std::string_view);
template std::expected<StreamCapabilities, JsonError> record_from_json<StreamCapabilities>(std::string_view);
template std::expected<StreamCapabilitiesEntry, JsonError> record_from_json<StreamCapabilitiesEntry>(std::string_view);
template std::expected<Chromaticity, JsonError> record_from_json<Chromaticity>(std::string_view);
template std::expected<MasteringDisplay, JsonError> record_from_json<MasteringDisplay>(std::string_view);
template std::expected<ContentLight, JsonError> record_from_json<ContentLight>(std::string_view);
template std::expected<ColorSpec, JsonError> record_from_json<ColorSpec>(std::string_view);
template std::expected<StreamColor, JsonError> record_from_json<StreamColor>(std::string_view);
template std::expected<SafeCodecSpec, JsonError> record_from_json<SafeCodecSpec>(std::string_view);

}  // namespace zorvane::protocol
