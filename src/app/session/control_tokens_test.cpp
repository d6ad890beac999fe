#include "app/session/control_tokens.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

constexpr PlayerEntry kAll{5, true, true, true};
constexpr PlayerEntry kKeyboardMouse{5, true, true, false};
constexpr PlayerEntry kPadOnly{5, false, false, true};
constexpr PlayerEntry kOtherPad{6, false, false, true};

std::string label(SessionId id) {
  return fmt::format("M{}", id);
}

struct HostNoticesCase {
  const char* name;
  std::vector<PlayerEntry> old_players;
  std::vector<PlayerEntry> new_players;
  std::vector<std::string> notices;
};

class HostControlNotices : public ::testing::TestWithParam<HostNoticesCase> {};

TEST_P(HostControlNotices, TellTheHostWhatChanged) {
  EXPECT_EQ(host_control_notices(GetParam().old_players, GetParam().new_players, label), GetParam().notices);
}

INSTANTIATE_TEST_SUITE_P(
    Control, HostControlNotices,
    ::testing::Values(
        HostNoticesCase{"same_players_say_nothing", {kAll, kOtherPad}, {kAll, kOtherPad}, {}},
        HostNoticesCase{"keyboard_mouse_to_pad_only", {kKeyboardMouse}, {kPadOnly}, {"M5 pode usar: joystick"}},
        HostNoticesCase{"new_controller", {}, {kKeyboardMouse}, {"M5 controla a sua tela"}},
        HostNoticesCase{"new_player_only_plays", {}, {kOtherPad}, {"M6 joga na sua tela (controle de jogo)"}},
        HostNoticesCase{
            "last_player_leaves", {kAll}, {}, {"M5 não joga mais na sua tela", "ninguém controla a sua tela"}},
        HostNoticesCase{"one_leaves_one_stays", {kAll, kOtherPad}, {kOtherPad}, {"M5 não joga mais na sua tela"}},
        HostNoticesCase{"new_ones_before_gone_ones",
                        {kOtherPad},
                        {kAll},
                        {"M5 controla a sua tela", "M6 não joga mais na sua tela"}},
        HostNoticesCase{"nobody_before_nobody_now", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Control, TheControllerIsTheFirstPlayerWithKeyboardOrMouse) {
  EXPECT_EQ(controller_of({kOtherPad, {7, false, true, false}, kAll}), SessionId{7});
  EXPECT_EQ(controller_of({kOtherPad, kPadOnly}), std::nullopt);
  EXPECT_EQ(controller_of({}), std::nullopt);
}

struct AskCase {
  const char* name;
  std::optional<std::chrono::milliseconds> asked_ago;
  bool recent;
};

class ControlAskAge : public ::testing::TestWithParam<AskCase> {};

TEST_P(ControlAskAge, CountsOnlyRequestsUnderTenSeconds) {
  const MonoTime now{std::chrono::hours(2)};
  std::vector<ControlAsk> asks{ControlAsk{std::nullopt, 3, protocol::ControlKind::Control}};
  if (GetParam().asked_ago) asks.push_back(ControlAsk{now - *GetParam().asked_ago, 4, protocol::ControlKind::Play});
  EXPECT_EQ(recent_control_ask(asks, now), GetParam().recent);
}

INSTANTIATE_TEST_SUITE_P(Control, ControlAskAge,
                         ::testing::Values(AskCase{"just_sent", 0ms, true}, AskCase{"nine_and_a_half", 9500ms, true},
                                           AskCase{"ten", 10s, false}, AskCase{"twelve", 12s, false},
                                           AskCase{"answered_has_no_instant", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LastInputCase {
  const char* name;
  std::optional<SessionId> old_controller;
  std::optional<SessionId> new_controller;
  std::optional<std::chrono::seconds> last_input;
  std::optional<std::chrono::seconds> expected;
};

class LastControlInput : public ::testing::TestWithParam<LastInputCase> {};

TEST_P(LastControlInput, FollowsTheController) {
  const MonoTime now{100s};
  auto at = [](std::optional<std::chrono::seconds> s) -> std::optional<MonoTime> {
    if (!s) return std::nullopt;
    return MonoTime{*s};
  };
  EXPECT_EQ(
      next_last_control_input(GetParam().old_controller, GetParam().new_controller, at(GetParam().last_input), now),
      at(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Control, LastControlInput,
    ::testing::Values(LastInputCase{"same_controller_keeps", 5, 5, 40s, 40s},
                      LastInputCase{"other_controller_starts_now", 5, 6, 40s, 100s},
                      LastInputCase{"first_controller_starts_now", std::nullopt, 6, std::nullopt, 100s},
                      LastInputCase{"controller_gone_clears", 5, std::nullopt, 40s, std::nullopt},
                      LastInputCase{"still_nobody_leaves_it", std::nullopt, std::nullopt, 40s, 40s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tokens, FormEncodingKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(form_encode("Az09*-._"), "Az09*-._");
  EXPECT_EQ(form_encode("nome:Ana Maria"), "nome%3AAna+Maria");
  EXPECT_EQ(form_encode("a&b=c/d?~+"), "a%26b%3Dc%2Fd%3F%7E%2B");
  EXPECT_EQ(form_encode("João"), "Jo%C3%A3o");
}

TEST(Tokens, ShareLinkWithoutTokenHasRoomObsAndWatchInOrder) {
  EXPECT_EQ(share_link("http://127.0.0.1:8787", "sala-1", std::nullopt, "nome:Ana Maria"),
            "http://127.0.0.1:8787/?room=sala-1&obs=1&watch=nome%3AAna+Maria");
}

TEST(Tokens, ShareLinkPutsTheTokenAfterTheRoom) {
  EXPECT_EQ(share_link("https://h", "r", "s1.a/b", "ab12.app"),
            "https://h/?room=r&token=s1.a%2Fb&obs=1&watch=ab12.app");
}

TEST(Tokens, WhipNoticeCountsWholeMinutes) {
  EXPECT_EQ(whip_token_notice(600), "token WHIP gerado: vale por 10 min até o primeiro uso");
  EXPECT_EQ(whip_token_notice(59), "token WHIP gerado: vale por 0 min até o primeiro uso");
  EXPECT_EQ(whip_endpoint("http://h:1"), "http://h:1/whip");
}

}  // namespace
}  // namespace zorvane::session
