#include "protocol/json_read.hpp"

#include <gtest/gtest.h>

#include "protocol/debug_text.hpp"
#include "protocol/records.hpp"

namespace zorvane::protocol {
namespace {

struct FloatCase {
  const char* name;
  double value;
  const char* text;
};

class FloatTexts : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTexts, AreSpelledOutWithAPoint) {
  EXPECT_EQ(float_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Json, FloatTexts,
                         ::testing::Values(FloatCase{"one", 1.0, "1.0"}, FloatCase{"thousand", 1e3, "1000.0"},
                                           FloatCase{"fraction", 5.5, "5.5"}, FloatCase{"small", 1.5e-7, "0.00000015"},
                                           FloatCase{"tenth", 0.1, "0.1"}, FloatCase{"negative_zero", -0.0, "-0.0"},
                                           FloatCase{"negative", -2.25, "-2.25"},
                                           FloatCase{"beyond_u64", 18446744073709551616.0, "18446744073709552000.0"},
                                           FloatCase{"large", 1e21, "1000000000000000000000.0"},
                                           FloatCase{"many_digits", 123456.789, "123456.789"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExpectedNames, TwoAreJoinedByOrMoreFollowOneOf) {
  const std::array<std::string_view, 2> two = {"a", "b"};
  const std::array<std::string_view, 3> three = {"a", "b", "c"};
  EXPECT_EQ(expected_names(two), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(elements_in_sequence(3), "3 elements in sequence");
}

TEST(DebugQuote, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(debug_quote("plain"), "\"plain\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(debug_quote(std::string("\t\r\n") + '\0'), R"("\t\r\n\0")");
  EXPECT_EQ(debug_quote("\x01\x7f"), R"("\u{1}\u{7f}")");
  EXPECT_EQ(debug_quote("é'ü"), "\"é'ü\"");
  EXPECT_EQ(debug_quote("a\xff"), R"("a\xff")");
}

TEST(Describe, NamesFoundValuesInTheReadersWords) {
  auto parsed = [](std::string_view text) { return json::parse_document(text)->root; };
  EXPECT_EQ(describe(parsed("null")), "unit value");
  EXPECT_EQ(describe(parsed("true")), "boolean `true`");
  EXPECT_EQ(describe(parsed("42")), "integer `42`");
  EXPECT_EQ(describe(parsed("-42")), "integer `-42`");
  EXPECT_EQ(describe(parsed("123456789012345678901234567890")), "integer `123456789012345678901234567890`");
  EXPECT_EQ(describe(parsed("2.50")), "floating point `2.5`");
  EXPECT_EQ(describe(parsed(R"("a\nb")")), R"(string "a\nb")");
  EXPECT_EQ(describe(parsed("[1]")), "sequence");
  EXPECT_EQ(describe(parsed("{}")), "map");
}

TEST(ParseDocument, KeepsRepeatedKeysInOrder) {
  auto doc = json::parse_document(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->root.members.size(), 3u);
  EXPECT_EQ(doc->root.members[2].key, "a");
  EXPECT_EQ(doc->root.members[2].value.unsigned_value, 3u);
}

TEST(ParseDocument, FollowingTextIsRecordedNotFailed) {
  auto doc = json::parse_document("[1] ]");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->trailing_offset, 5u);
  EXPECT_FALSE(json::parse_document("[1] \r\n\t")->trailing_offset.has_value());
}

TEST(ParseDocument, NestingLimitCountsTheOutermostLevel) {
  EXPECT_TRUE(json::parse_document(std::string(127, '[') + std::string(127, ']')).has_value());
  auto deep = json::parse_document(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(deep.error().offset, 128u);
}

TEST(ParseDocument, InvalidUtf8InsideAStringFails) {
  auto doc = json::parse_document("\"\xc3\x28\"");
  ASSERT_FALSE(doc.has_value());
  EXPECT_NE(doc.error().message.find("UTF-8"), std::string::npos);
}

TEST(ToError, CountsLinesAndColumns) {
  EXPECT_EQ(json::to_error("ab\ncd", {"m", 5}), (JsonError{"m", 2, 2}));
  EXPECT_EQ(json::to_error("ab", {"m", 0}), (JsonError{"m", 1, 0}));
  EXPECT_EQ(json::to_error("ab", {"m", 99}), (JsonError{"m", 1, 2}));
}

TEST(ReadDocument, ReadsRecordsWithTheSameRules) {
  auto r = record_from_json<RoomCapabilities>(" {\"sfu\":true,\"whip\":false} \n");
  EXPECT_EQ(r, (RoomCapabilities{true, false}));
  auto trailing = record_from_json<RoomCapabilities>(R"({"sfu":true,"whip":false} 1)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error(), (JsonError{"trailing characters", 1, 27}));
}

}  // namespace
}  // namespace zorvane::protocol
