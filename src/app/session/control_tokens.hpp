#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/session/shared_state.hpp"

// The pure rules behind remote-control requests, control states and the two tokens: who controls, what the host
// is told when the players of its screen change, and the links a token becomes.
namespace zorvane::session {

inline constexpr std::chrono::seconds kControlAskAnswerWindow{10};

// A player controls with keyboard or mouse; with neither it only plays (game pad).
bool player_controls(const PlayerEntry& player);

// The first player that controls, if any.
std::optional<SessionId> controller_of(const std::vector<PlayerEntry>& players);

// The notices the host posts when its screen's players go from `old_players` to `new_players`, in order: each new
// or changed player, each player that left, then "ninguém controla a sua tela" when nobody is left.
std::vector<std::string> host_control_notices(const std::vector<PlayerEntry>& old_players,
                                              const std::vector<PlayerEntry>& new_players,
                                              const std::function<std::string(SessionId)>& label);

// Whether one of the own control requests was sent less than 10 s ago (at most 9 whole seconds elapsed).
bool recent_control_ask(const std::vector<ControlAsk>& asks, MonoTime now);

// When the host's controller last sent input, after the controller went from `old_controller` to
// `new_controller`: kept for the same controller, now for a new one, none without one.
std::optional<MonoTime> next_last_control_input(std::optional<SessionId> old_controller,
                                                std::optional<SessionId> new_controller,
                                                std::optional<MonoTime> last_input, MonoTime now);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept, space as "+", every other byte %XX.
std::string form_encode(std::string_view text);

// "key=value" pairs joined with "&", both sides form-encoded, in the order given.
std::string form_encoded_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// "{web base}/?room=…&token=…&obs=1&watch=…", the token pair only when there is a token.
std::string share_link(std::string_view web_base, std::string_view room, const std::optional<std::string>& token,
                       std::string_view identity);

// The WHIP ingest endpoint of a server's web address.
std::string whip_endpoint(std::string_view web_base);

// "token WHIP gerado: vale por {} min até o primeiro uso", whole minutes rounded down.
std::string whip_token_notice(std::uint64_t expires_in_secs);

}  // namespace zorvane::session
