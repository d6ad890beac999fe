#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/ids.hpp"
#include "protocol/json_error.hpp"

// The records of the room, its members and remote control that server messages carry.
namespace zorvane::protocol {

// One member of the room.
struct Member {
  SessionId session = 0;
  std::string name{};
  bool guest = false;
  std::optional<ClientKind> client{};
  std::optional<std::string> device_tag{};
  bool supervisor = false;
  std::optional<std::string> platform{};
  std::optional<std::string> version{};
  friend bool operator==(const Member&, const Member&) = default;
};

// What the room offers.
struct RoomCapabilities {
  bool sfu = false;
  bool whip = false;
  friend bool operator==(const RoomCapabilities&, const RoomCapabilities&) = default;
};

// One STUN or TURN server for the media legs; the credential never reaches a printed form.
struct IceServer {
  std::vector<std::string> urls{};
  std::optional<std::string> username{};
  std::optional<std::string> credential{};
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// What a member in control of a host's screen may use; each flag defaults to allowed on its own.
struct ControlPermissions {
  bool keyboard = true;
  bool mouse = true;
  bool gamepad = true;
  friend bool operator==(const ControlPermissions&, const ControlPermissions&) = default;
};

// One member allowed to send input to a host's stream.
struct Player {
  SessionId session = 0;
  ControlPermissions permissions{};
  friend bool operator==(const Player&, const Player&) = default;
};

// The remote-control state of one stream as the server reports it; nothing is checked on reading.
struct ControlState {
  SessionId stream = 0;
  std::optional<SessionId> controller{};
  std::uint64_t grant = 0;
  ControlPermissions permissions{};
  std::vector<Player> players{};
  friend bool operator==(const ControlState&, const ControlState&) = default;
};

// The players in effect: `players` when not empty, else the controller with the state's permissions, else none.
std::vector<Player> entries_or_single(const ControlState& state);

// Reads one JSON text as a record under the protocol's strict reading rules (object or array form). Defined for
// the records of this header and of stream_records.hpp except `PublicationConfig` and `PublicationState`, which
// only travel flattened inside a message.
template <class T>
std::expected<T, JsonError> record_from_json(std::string_view text);

// The compact JSON of a record the program writes, keys in declaration order.
std::string record_to_json(const ControlPermissions& permissions);

}  // namespace zorvane::protocol
