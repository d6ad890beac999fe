#include "app/session/control_tokens.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/session/member_texts.hpp"

namespace zorvane::session {
namespace {

const PlayerEntry* find_player(const std::vector<PlayerEntry>& players, SessionId session) {
  auto it = std::find_if(players.begin(), players.end(), [&](const PlayerEntry& p) { return p.session == session; });
  return it == players.end() ? nullptr : &*it;
}

protocol::ControlPermissions permissions_of(const PlayerEntry& p) {
  return protocol::ControlPermissions{p.keyboard, p.mouse, p.gamepad};
}

}  // namespace

bool player_controls(const PlayerEntry& player) {
  return player.keyboard || player.mouse;
}

std::optional<SessionId> controller_of(const std::vector<PlayerEntry>& players) {
  auto it = std::find_if(players.begin(), players.end(), player_controls);
  if (it == players.end()) return std::nullopt;
  return it->session;
}

std::vector<std::string> host_control_notices(const std::vector<PlayerEntry>& old_players,
                                              const std::vector<PlayerEntry>& new_players,
                                              const std::function<std::string(SessionId)>& label) {
  std::vector<std::string> out;
  for (const auto& p : new_players) {
    const PlayerEntry* before = find_player(old_players, p.session);
    if (before == nullptr) {
      out.push_back(player_controls(p) ? fmt::format("{} controla a sua tela", label(p.session))
                                       : fmt::format("{} joga na sua tela (controle de jogo)", label(p.session)));
    } else if (permissions_of(*before) != permissions_of(p)) {
      out.push_back(fmt::format("{} pode usar: {}", label(p.session), control_permissions_text(permissions_of(p))));
    }
  }
  for (const auto& p : old_players) {
    if (find_player(new_players, p.session) == nullptr)
      out.push_back(fmt::format("{} não joga mais na sua tela", label(p.session)));
  }
  if (new_players.empty() && !old_players.empty()) out.emplace_back("ninguém controla a sua tela");
  return out;
}

bool recent_control_ask(const std::vector<ControlAsk>& asks, MonoTime now) {
  return std::any_of(asks.begin(), asks.end(), [&](const ControlAsk& a) {
    return a.asked_at && std::chrono::duration_cast<std::chrono::seconds>(now - *a.asked_at) < kControlAskAnswerWindow;
  });
}

std::optional<MonoTime> next_last_control_input(std::optional<SessionId> old_controller,
                                                std::optional<SessionId> new_controller,
                                                std::optional<MonoTime> last_input, MonoTime now) {
  if (!new_controller) return old_controller ? std::nullopt : last_input;
  if (old_controller == new_controller) return last_input;
  return now;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
                      b == '-' || b == '.' || b == '_';
    if (kept) {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::string form_encoded_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

std::string share_link(std::string_view web_base, std::string_view room, const std::optional<std::string>& token,
                       std::string_view identity) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("room", std::string(room));
  if (token) pairs.emplace_back("token", *token);
  pairs.emplace_back("obs", "1");
  pairs.emplace_back("watch", std::string(identity));
  return fmt::format("{}/?{}", web_base, form_encoded_query(pairs));
}

std::string whip_endpoint(std::string_view web_base) {
  return fmt::format("{}/whip", web_base);
}

std::string whip_token_notice(std::uint64_t expires_in_secs) {
  return fmt::format("token WHIP gerado: vale por {} min até o primeiro uso", expires_in_secs / 60);
}

}  // namespace zorvane::session
