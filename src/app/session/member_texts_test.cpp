#include "app/session/member_texts.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

protocol::Member m(std::optional<protocol::ClientKind> client, std::optional<std::string> platform,
                   std::optional<std::string> version) {
  protocol::Member out;
  out.session = 4;
  out.name = "Bia";
  out.client = client;
  out.platform = std::move(platform);
  out.version = std::move(version);
  return out;
}

TEST(MemberTexts, ClientLabels) {
  using protocol::ClientKind;
  EXPECT_EQ(member_client_label(m(ClientKind::App, "linux", "0.8.4")), "Linux 0.8.4");
  EXPECT_EQ(member_client_label(m(ClientKind::App, "linux", std::nullopt)), "Linux (versão ?)");
  EXPECT_EQ(member_client_label(m(ClientKind::App, "haiku", std::nullopt)), "app (versão ?)");
  EXPECT_EQ(member_client_label(m(ClientKind::Web, "linux", "1")), "navegador");
  EXPECT_EQ(member_client_label(m(ClientKind::Whip, std::nullopt, std::nullopt)), "OBS");
  EXPECT_EQ(member_client_label(m(std::nullopt, "haiku", std::nullopt)), std::nullopt);
}

TEST(MemberTexts, LabelsNameListedMembersOnly) {
  SharedSessionState s;
  s.members.push_back(m(protocol::ClientKind::App, std::nullopt, std::nullopt));
  EXPECT_EQ(member_label(s, 4), "Bia (4)");
  EXPECT_EQ(member_label(s, 5), "membro 5");
}

TEST(MemberTexts, PermissionTexts) {
  EXPECT_EQ(control_permissions_text({true, true, true}), "teclado, mouse e joystick");
  EXPECT_EQ(control_permissions_text({true, true, false}), "teclado e mouse");
  EXPECT_EQ(control_permissions_text({false, false, true}), "joystick");
  EXPECT_EQ(control_permissions_text({false, false, false}), "nada");
}

TEST(MemberTexts, IdentityKeyUsesDeviceTagAndClientWhenBothAreKnown) {
  auto a = m(protocol::ClientKind::App, std::nullopt, std::nullopt);
  a.device_tag = "ab12";
  EXPECT_EQ(member_key(a), "ab12.app");
  a.client.reset();
  EXPECT_EQ(member_key(a), "nome:Bia|Bia");
}

// The server names a member that joined without a name after its session id, which a rejoin changes.
TEST(MemberTexts, IdentityKeyOfADeviceSurvivesTheNameTheServerGaveIt) {
  auto before = m(protocol::ClientKind::App, std::nullopt, std::nullopt);
  before.device_tag = "ab12";
  before.name = "membro 1";
  auto after = before;
  after.session = 2;
  after.name = "membro 2";
  EXPECT_EQ(member_key(before), member_key(after));
  before.device_tag.reset();
  after.device_tag.reset();
  EXPECT_NE(member_key(before), member_key(after));
}

TEST(ControlPlayers, AnEmptyListWithAControllerCountsItAsTheOnlyPlayer) {
  protocol::ControlState state;
  state.stream = 3;
  state.controller = 9;
  state.grant = 4;
  state.permissions = {true, true, false};
  auto players = control_players_of(state);
  EXPECT_EQ(players.stream, 3U);
  EXPECT_EQ(players.grant, 4U);
  EXPECT_EQ(players.players, (std::vector<protocol::Player>{{9, {true, true, false}}}));
}

TEST(ControlPlayers, TheListWinsOverTheControllerAndNoControllerMeansNoPlayer) {
  protocol::ControlState state;
  state.stream = 3;
  state.controller = 9;
  state.players = {{4, {false, false, true}}, {5, {}}};
  EXPECT_EQ(control_players_of(state).players, state.players);
  state.players.clear();
  state.controller.reset();
  EXPECT_TRUE(control_players_of(state).players.empty());
}

TEST(MemberTexts, IdentityTextNeedsBothDeviceTagAndClient) {
  auto a = m(protocol::ClientKind::Whip, std::nullopt, std::nullopt);
  a.device_tag = "ab12";
  EXPECT_EQ(member_identity(a), "ab12.whip");
  a.device_tag.reset();
  EXPECT_EQ(member_identity(a), "nome:Bia");
}

TEST(MemberTexts, HeightsHighestFirst) {
  std::vector<protocol::Layer> layers{{"l", 0, 360, 500}, {"h", 0, 720, 2000}};
  EXPECT_EQ(layer_heights_desc(layers), (std::vector<std::uint32_t>{720, 360}));
}

TEST(RelayPolicy, RefusesRelayCandidatesOnlyUnderPolicyTwo) {
  const char* relay = "candidate:1 1 udp 5 10.0.0.1 3478 typ relay raddr 0.0.0.0 rport 0";
  const char* host = "candidate:1 1 udp 5 10.0.0.1 3478 typ host";
  EXPECT_TRUE(refuses_relay_candidate(2, relay));
  EXPECT_FALSE(refuses_relay_candidate(2, host));
  EXPECT_FALSE(refuses_relay_candidate(0, relay));
  EXPECT_FALSE(refuses_relay_candidate(1, relay));
}

TEST(RelayPolicy, FollowsTheSupervisorAndTheTestSwitches) {
  SessionSwitches none;
  SessionSwitches relay_only;
  relay_only.test_p2p_relay = true;
  SessionSwitches no_relay;
  no_relay.test_p2p_no_relay = true;
  EXPECT_EQ(relay_policy(true, none), 1);
  EXPECT_EQ(relay_policy(false, none), 0);
  EXPECT_EQ(relay_policy(false, relay_only), 1);
  EXPECT_EQ(relay_policy(false, no_relay), 2);
  EXPECT_EQ(relay_policy(true, no_relay), 1);
}

}  // namespace
}  // namespace zorvane::session
