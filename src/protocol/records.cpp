#include "protocol/records.hpp"

#include "protocol/record_json.hpp"

namespace zorvane::protocol {

std::vector<Player> entries_or_single(const ControlState& state) {
  if (!state.players.empty()) return state.players;
  if (state.controller) return {Player{.session = *state.controller, .permissions = state.permissions}};
  return {};
}

std::string compact_text(const OrderedJson& value) {
  // Text that is not UTF-8 cannot come from the server; when our own data holds some, it is replaced rather than
  // failing the write.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string record_to_json(const ControlPermissions& permissions) {
  return record_text(permissions);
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
