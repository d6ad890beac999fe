#include "app/session/member_texts.hpp"

#include <algorithm>

#include "app/session/leg_network.hpp"

namespace zorvane::session {

std::string member_label(const SharedSessionState& state, SessionId member) {
  for (const auto& m : state.members) {
    if (m.session == member) return fmt::format("{} ({})", m.name, member);
  }
  return fmt::format("membro {}", member);
}

std::optional<std::string> member_client_label(const protocol::Member& member) {
  using protocol::ClientKind;
  if (member.client == ClientKind::Web) return "navegador";
  if (member.client == ClientKind::Whip) return "OBS";
  if (member.platform) {
    const auto& p = *member.platform;
    std::optional<std::string_view> name;
    if (p == "windows") name = "Windows";
    if (p == "android") name = "Android";
    if (p == "linux") name = "Linux";
    if (p == "macos") name = "macOS";
    if (p == "web") return "navegador";
    if (name) {
      if (member.version) return fmt::format("{} {}", *name, *member.version);
      return fmt::format("{} (versão ?)", *name);
    }
  }
  if (member.client == ClientKind::App) return "app (versão ?)";
  return std::nullopt;
}

std::string control_permissions_text(const protocol::ControlPermissions& permissions) {
  std::vector<std::string_view> kinds;
  if (permissions.keyboard) kinds.push_back("teclado");
  if (permissions.mouse) kinds.push_back("mouse");
  if (permissions.gamepad) kinds.push_back("joystick");
  if (kinds.empty()) return "nada";
  if (kinds.size() == 1) return std::string(kinds[0]);
  std::string head;
  for (std::size_t i = 0; i + 1 < kinds.size(); ++i) {
    if (i > 0) head += ", ";
    head += kinds[i];
  }
  return fmt::format("{} e {}", head, kinds.back());
}

std::vector<std::uint32_t> layer_heights_desc(const std::vector<protocol::Layer>& layers) {
  std::vector<std::uint32_t> out;
  out.reserve(layers.size());
  for (const auto& l : layers)
    out.push_back(l.height);
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

ControlPlayers control_players_of(const protocol::ControlState& state) {
  return ControlPlayers{protocol::entries_or_single(state), state.stream, state.grant};
}

std::string member_identity(const protocol::Member& member) {
  if (member.device_tag && member.client)
    return fmt::format("{}.{}", *member.device_tag, protocol::json_name(*member.client));
  return fmt::format("nome:{}", member.name);
}

std::string member_key(const protocol::Member& member) {
  if (member.device_tag && member.client) return member_identity(member);
  return fmt::format("{}|{}", member_identity(member), member.name);
}

std::uint8_t relay_policy(bool supervisor, const SessionSwitches& switches) {
  if (supervisor || switches.test_p2p_relay) return 1;
  if (switches.test_p2p_no_relay) return 2;
  return 0;
}

bool refuses_relay_candidate(std::uint8_t policy, std::string_view candidate) {
  return policy == 2 && is_relay_candidate(candidate);
}

}  // namespace zorvane::session
