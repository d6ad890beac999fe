#include "protocol/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::protocol {
namespace {

template <class T>
std::string error_of(std::string_view text) {
  auto r = record_from_json<T>(text);
  return r ? std::string("read") : r.error().message;
}

TEST(Member, MinimalObjectTakesDefaultsAndSkipsUnknownKeys) {
  const Member expected{.session = 7, .name = "Ana"};
  EXPECT_EQ(record_from_json<Member>(R"({"session":7,"name":"Ana"})"), expected);
  EXPECT_EQ(record_from_json<Member>(R"({"extra":{"deep":[1,[2,{"x":null}]]},"name":"Ana","session":7})"), expected);
  EXPECT_EQ(record_from_json<Member>(R"([7,"Ana"])"), expected);
}

TEST(Member, FullObjectReadsEveryField) {
  auto r = record_from_json<Member>(
      R"({"session":7,"name":"Ana","guest":true,"client":"whip","device_tag":"t","supervisor":true,)"
      R"("platform":"linux","version":"1.0"})");
  EXPECT_EQ(r, (Member{7, "Ana", true, ClientKind::Whip, "t", true, "linux", "1.0"}));
}

TEST(Member, NullClientIsNone) {
  auto r = record_from_json<Member>(R"({"session":7,"name":"Ana","client":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->client.has_value());
}

TEST(Member, LargestSessionReads) {
  auto r = record_from_json<Member>(R"({"session":18446744073709551615,"name":""})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->session, 18446744073709551615u);
}

TEST(IceServer, EmptyUrlListReads) {
  EXPECT_EQ(record_from_json<IceServer>(R"({"urls":[]})"), IceServer{});
}

TEST(ControlPermissions, EachFlagDefaultsOnItsOwn) {
  EXPECT_EQ(record_from_json<ControlPermissions>("{}"), (ControlPermissions{true, true, true}));
  EXPECT_EQ(record_from_json<ControlPermissions>(R"({"mouse":false})"), (ControlPermissions{true, false, true}));
  EXPECT_EQ(record_from_json<ControlPermissions>("[false]"), (ControlPermissions{false, true, true}));
  EXPECT_EQ(record_from_json<ControlPermissions>("[]"), (ControlPermissions{true, true, true}));
}

TEST(ControlPermissions, WrittenWithAllThreeFlagsInOrder) {
  EXPECT_EQ(record_to_json(ControlPermissions{true, false, true}), R"({"keyboard":true,"mouse":false,"gamepad":true})");
  for (const ControlPermissions p : {ControlPermissions{false, false, false}, ControlPermissions{true, true, false}}) {
    EXPECT_EQ(record_from_json<ControlPermissions>(record_to_json(p)), p);
  }
}

TEST(ControlState, OnlyStreamAndGrantGivesNoPlayers) {
  auto r = record_from_json<ControlState>(R"({"stream":5,"grant":1})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (ControlState{.stream = 5, .grant = 1}));
  EXPECT_TRUE(entries_or_single(*r).empty());
}

TEST(ControlState, ControllerAloneBecomesTheSingleEntry) {
  auto r = record_from_json<ControlState>(R"({"stream":5,"grant":1,"controller":9})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(entries_or_single(*r), (std::vector<Player>{{9, {true, true, true}}}));

  auto limited =
      record_from_json<ControlState>(R"({"stream":5,"grant":1,"controller":9,"permissions":{"gamepad":false}})");
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(entries_or_single(*limited), (std::vector<Player>{{9, {true, true, false}}}));
}

TEST(ControlState, PlayersWinOverTheController) {
  auto r = record_from_json<ControlState>(R"({"stream":5,"grant":1,"controller":9,"players":[{"session":4}]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(entries_or_single(*r), (std::vector<Player>{{4, {true, true, true}}}));
}

TEST(ControlState, PlayersAreKeptAsGivenRepeatsIncluded) {
  auto r = record_from_json<ControlState>(R"({"stream":5,"grant":1,"players":[[4,{"mouse":false}],[4]]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(entries_or_single(*r), (std::vector<Player>{{4, {true, false, true}}, {4, {true, true, true}}}));
}

TEST(ControlState, NullControllerReads) {
  auto r = record_from_json<ControlState>(R"({"stream":5,"grant":1,"controller":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->controller.has_value());
}

TEST(Records, UnknownKeyMayRepeat) {
  EXPECT_EQ(record_from_json<RoomCapabilities>(R"({"x":1,"sfu":true,"x":"again","whip":false})"),
            (RoomCapabilities{true, false}));
}

struct RecordErrorCase {
  const char* name;
  std::string (*read)(std::string_view);
  std::string text;
  std::string error;
};

class RecordErrors : public ::testing::TestWithParam<RecordErrorCase> {};

TEST_P(RecordErrors, GiveTheirText) {
  EXPECT_EQ(GetParam().read(GetParam().text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordErrors,
    ::testing::Values(
        RecordErrorCase{"member_without_name", error_of<Member>, R"({"session":7})", "missing field `name`"},
        RecordErrorCase{"member_session_digits", error_of<Member>, R"({"session":"7","name":"a"})",
                        R"(invalid type: string "7", expected u64)"},
        RecordErrorCase{"member_session_fraction", error_of<Member>, R"({"session":7.5,"name":"a"})",
                        "invalid type: floating point `7.5`, expected u64"},
        RecordErrorCase{"member_session_negative", error_of<Member>, R"({"session":-7,"name":"a"})",
                        "invalid value: integer `-7`, expected u64"},
        RecordErrorCase{"member_unknown_client", error_of<Member>, R"({"session":7,"name":"a","client":"desktop"})",
                        "unknown variant `desktop`, expected one of `app`, `web`, `whip`"},
        RecordErrorCase{"member_as_string", error_of<Member>, R"("Ana")",
                        R"(invalid type: string "Ana", expected struct Member)"},
        RecordErrorCase{"member_array_short", error_of<Member>, "[7]",
                        "invalid length 1, expected struct Member with 8 elements"},
        RecordErrorCase{"member_array_long", error_of<Member>, R"([7,"a",false,null,null,false,null,null,1])",
                        "invalid length 9, expected 8 elements in sequence"},
        RecordErrorCase{"member_array_bad_element", error_of<Member>, R"([7,"a","no"])",
                        R"(invalid type: string "no", expected a boolean)"},
        RecordErrorCase{"member_null_guest", error_of<Member>, R"({"session":7,"name":"a","guest":null})",
                        "invalid type: unit value, expected a boolean"},
        RecordErrorCase{"capabilities_missing_whip", error_of<RoomCapabilities>, R"({"sfu":true})",
                        "missing field `whip`"},
        RecordErrorCase{"capabilities_array_short", error_of<RoomCapabilities>, "[true]",
                        "invalid length 1, expected struct RoomCapabilities with 2 elements"},
        RecordErrorCase{"ice_server_single_url", error_of<IceServer>, R"({"urls":"stun:a"})",
                        R"(invalid type: string "stun:a", expected a sequence)"},
        RecordErrorCase{"ice_server_array_short", error_of<IceServer>, "[]",
                        "invalid length 0, expected struct IceServer with 3 elements"},
        RecordErrorCase{"permissions_array_long", error_of<ControlPermissions>, "[true,true,true,true]",
                        "invalid length 4, expected 3 elements in sequence"},
        RecordErrorCase{"permissions_number", error_of<ControlPermissions>, "1",
                        "invalid type: integer `1`, expected struct ControlPermissions"},
        RecordErrorCase{"player_array_short", error_of<Player>, "[]",
                        "invalid length 0, expected struct Player with 2 elements"},
        RecordErrorCase{"player_array_one_element", error_of<Player>, "[1,{},2]",
                        "invalid length 3, expected 2 elements in sequence"},
        RecordErrorCase{"control_state_grant_twice", error_of<ControlState>, R"({"stream":5,"grant":1,"grant":1})",
                        "duplicate field `grant`"},
        RecordErrorCase{"control_state_null_permissions", error_of<ControlState>,
                        R"({"stream":5,"grant":1,"permissions":null})",
                        "invalid type: unit value, expected struct ControlPermissions"},
        RecordErrorCase{"control_state_array_short", error_of<ControlState>, "[5]",
                        "invalid length 1, expected struct ControlState with 5 elements"},
        RecordErrorCase{"control_state_bad_player", error_of<ControlState>, R"({"stream":5,"grant":1,"players":[{}]})",
                        "missing field `session`"},
        RecordErrorCase{"trailing_text", error_of<RoomCapabilities>, R"({"sfu":true,"whip":true},)",
                        "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::protocol
