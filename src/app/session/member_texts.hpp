#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/session/state_channel.hpp"
#include "app/session/switches.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// The words that name members and permissions in notices and screens, and the direct-route relay policy.
namespace zorvane::session {

// "{name} ({id})" for a listed member, otherwise "membro {id}".
std::string member_label(const SharedSessionState& state, SessionId member);

// "navegador", "OBS", "Linux 0.8.4", "Windows (versão ?)", "app (versão ?)", or none.
std::optional<std::string> member_client_label(const protocol::Member& member);

// "teclado", "mouse" and "joystick" in that order, joined with ", " and " e "; "nada" for none.
std::string control_permissions_text(const protocol::ControlPermissions& permissions);

// The layers' heights, highest first.
std::vector<std::uint32_t> layer_heights_desc(const std::vector<protocol::Layer>& layers);

// The players of a control state with the state's stream and grant.
struct ControlPlayers {
  std::vector<protocol::Player> players;
  SessionId stream = 0;
  std::uint64_t grant = 0;
};
ControlPlayers control_players_of(const protocol::ControlState& state);

// "{device_tag}.{client}" when both are known, otherwise "nome:{name}".
std::string member_identity(const protocol::Member& member);

// The member's identity across reconnections: its device identity alone when it has one (a device is in a room
// once, and the name a server gives an unnamed member changes with its session id), else "{identity}|{name}".
std::string member_key(const protocol::Member& member);

// 1 relay only (supervisor or ZORVANE_TEST_P2P_RELAY), 2 no relay (ZORVANE_TEST_P2P_NO_RELAY), else 0.
std::uint8_t relay_policy(bool supervisor, const SessionSwitches& switches);

// True only under policy 2 for a candidate whose type token is "relay".
bool refuses_relay_candidate(std::uint8_t policy, std::string_view candidate);

}  // namespace zorvane::session
