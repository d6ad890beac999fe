#include "protocol/ids.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace zorvane::protocol {
namespace {

std::string ids_case_name(const auto& info) {
  return std::string(info.param.name);
}

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += unit;
  return s;
}

struct CheckCase {
  const char* name;
  std::string text;
  bool valid;
};

class RoomIdCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RoomIdCheck, AcceptsOnlyShortPlainIdentifiers) {
  auto r = is_valid_room_id(GetParam().text);
  ASSERT_EQ(r.has_value(), GetParam().valid);
  if (r) {
    EXPECT_EQ(r->text(), GetParam().text);
  } else {
    EXPECT_EQ(fmt::format("{}", r.error()), "room_id must be 1..=64 chars of [A-Za-z0-9_-]");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RoomIdCheck,
    ::testing::Values(CheckCase{"single_letter", "a", true},
                      CheckCase{"sixty_four_letters", std::string(64, 'x'), true},
                      CheckCase{"sixty_five_letters", std::string(65, 'x'), false}, CheckCase{"empty", "", false},
                      CheckCase{"mixed_with_underscore_and_hyphen", "Sala_de-Jogos42", true},
                      CheckCase{"case_kept", "AbC", true}, CheckCase{"inner_space", "sala 1", false},
                      CheckCase{"leading_space", " sala", false}, CheckCase{"trailing_space", "sala ", false},
                      CheckCase{"full_stop", "sala.1", false}, CheckCase{"accented_letter", "salão", false},
                      CheckCase{"slash", "a/b", false}, CheckCase{"nul_byte", std::string("ab\0c", 4), false}),
    [](const auto& i) { return ids_case_name(i); });

TEST(RoomIdForm, PrintsItsNameAroundTheQuotedText) {
  auto id = is_valid_room_id("Sala-1");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(fmt::format("{}", *id), R"(RoomId("Sala-1"))");
}

class DeviceIdCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DeviceIdCheck, AcceptsEightToSixtyFourLettersDigitsAndHyphens) {
  EXPECT_EQ(is_valid_device_id(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Ids, DeviceIdCheck,
                         ::testing::Values(CheckCase{"seven", "abcdefg", false}, CheckCase{"eight", "abcdefgh", true},
                                           CheckCase{"sixty_four", std::string(64, '7'), true},
                                           CheckCase{"sixty_five", std::string(65, '7'), false},
                                           CheckCase{"empty", "", false},
                                           CheckCase{"hyphens_and_mixed_case", "a1B2-c3D4-e5", true},
                                           CheckCase{"underscore", "abcd_efgh", false},
                                           CheckCase{"space", "abcd efgh", false},
                                           CheckCase{"non_ascii", "abcdéfgh", false}),
                         [](const auto& i) { return ids_case_name(i); });

class DisplayNameCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DisplayNameCheck, AcceptsOneToThirtyTwoCharactersWithoutControls) {
  EXPECT_EQ(is_valid_display_name(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DisplayNameCheck,
    ::testing::Values(
        CheckCase{"plain", "Ana", true}, CheckCase{"two_spaces_each_side", "  Ana  ", true},
        CheckCase{"thirty_two_accented", repeat("é", 32), true},
        CheckCase{"thirty_three_accented", repeat("é", 33), false},
        CheckCase{"thirty_two_ascii_padded", "  " + std::string(32, 'a') + "\t", true},
        CheckCase{"thirty_three_ascii", std::string(33, 'a'), false}, CheckCase{"empty", "", false},
        CheckCase{"spaces_and_tabs", " \t \t ", false}, CheckCase{"tab_inside", "A\tB", false},
        CheckCase{"next_line_trimmed", "\u0085Ana\u0085", true}, CheckCase{"next_line_inside", "A\u0085na", false},
        CheckCase{"no_break_space_inside", "A\u00A0na", true}, CheckCase{"no_break_space_alone", "\u00A0", false},
        CheckCase{"ideographic_space_trimmed", "\u3000Ana\u3000", true}, CheckCase{"delete_inside", "A\x7Fna", false},
        CheckCase{"c1_control_inside", "A\u009Fna", false}, CheckCase{"nul_inside", std::string("A\0na", 4), false},
        CheckCase{"zero_width_space_is_a_character", "\u200B", true}, CheckCase{"emoji", "\U0001F600 João", true},
        CheckCase{"invalid_utf8", "An\xC3", false}, CheckCase{"lone_continuation_byte", "\x80", false}),
    [](const auto& i) { return ids_case_name(i); });

TEST(TrimUnicodeWhitespace, TrimsBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace("\u2028 \u00A0Ana Maria\u202F\n"), "Ana Maria");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace("\u200BAna"), "\u200BAna");
}

struct SplitCase {
  const char* name;
  std::string token;
  bool ok;
  std::string last;
  std::optional<std::string> extra;
};

class DottedTokenSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DottedTokenSplit, TakesOnlyTheTwoKnownShapes) {
  auto fields = split_dotted_token(GetParam().token);
  ASSERT_EQ(fields.has_value(), GetParam().ok);
  if (!fields) return;
  EXPECT_EQ(fields->last, GetParam().last);
  EXPECT_EQ(fields->extra.has_value(), GetParam().extra.has_value());
  if (fields->extra && GetParam().extra) {
    EXPECT_EQ(*fields->extra, *GetParam().extra);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DottedTokenSplit,
    ::testing::Values(SplitCase{"v2_six_fields", "v2.1.QW5h.c.d.last", true, "last", std::nullopt},
                      SplitCase{"v3_seven_fields", "v3.1.QW5h.c.d.x.last", true, "last", "x"},
                      SplitCase{"v2_five_fields", "v2.1.QW5h.c.d", false, "", std::nullopt},
                      SplitCase{"v2_seven_fields", "v2.1.QW5h.c.d.x.last", false, "", std::nullopt},
                      SplitCase{"v3_six_fields", "v3.1.QW5h.c.d.last", false, "", std::nullopt},
                      SplitCase{"upper_case_v", "V2.1.QW5h.c.d.last", false, "", std::nullopt},
                      SplitCase{"version_4", "v4.1.QW5h.c.d.last", false, "", std::nullopt},
                      SplitCase{"version_with_suffix", "v2x.1.QW5h.c.d.e", false, "", std::nullopt},
                      SplitCase{"trailing_full_stop_is_empty_last", "v2.1.QW5h.c.d.", true, "", std::nullopt},
                      SplitCase{"trailing_full_stop_adds_a_field", "v2.1.QW5h.c.d.e.", false, "", std::nullopt},
                      SplitCase{"all_empty_but_version", "v2.....", true, "", std::nullopt},
                      SplitCase{"many_fields", "v2.1.2.3.4.5.6.7.8.9", false, "", std::nullopt},
                      SplitCase{"empty", "", false, "", std::nullopt}),
    [](const auto& i) { return ids_case_name(i); });

TEST(DottedTokenSplit, HandsOnEveryFieldInPlace) {
  const std::string token = "v3.77.QW5h.three.four.extra.last";
  auto f = split_dotted_token(token);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->version, "v3");
  EXPECT_EQ(f->id, "77");
  EXPECT_EQ(f->name, "QW5h");
  EXPECT_EQ(f->field3, "three");
  EXPECT_EQ(f->field4, "four");
  EXPECT_EQ(f->extra, std::optional<std::string_view>("extra"));
  EXPECT_EQ(f->last, "last");
  EXPECT_EQ(f->field3.data(), token.data() + 11);
}

struct NameCase {
  const char* name;
  std::string field;
  std::optional<std::string> decoded;
};

class TokenName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TokenName, DecodesUnpaddedUrlSafeBase64ToATrimmedName) {
  EXPECT_EQ(decode_token_name(GetParam().field), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, TokenName,
    ::testing::Values(
        NameCase{"three_bytes", "QW5h", "Ana"}, NameCase{"two_bytes_no_padding", "Sm8", "Jo"},
        NameCase{"url_safe_underscore", "Sm_Do28", "João"}, NameCase{"url_safe_hyphen", "fn5-", "~~~"},
        NameCase{"standard_slash_refused", "Sm/Do28", std::nullopt},
        NameCase{"standard_plus_refused", "fn5+", std::nullopt}, NameCase{"padding_refused", "Sm8=", std::nullopt},
        NameCase{"full_padding_refused", "Wm_Dqw==", std::nullopt}, NameCase{"empty_field", "", std::nullopt},
        NameCase{"single_char_in_last_group", "QW5hQ", std::nullopt},
        NameCase{"nonzero_leftover_bits_of_two", "Sm9", std::nullopt},
        NameCase{"nonzero_leftover_bits_of_one", "QW5hPh", std::nullopt},
        NameCase{"zero_leftover_bits_of_one", "QW5hPg", "Ana>"}, NameCase{"inner_space_refused", "QW 5h", std::nullopt},
        NameCase{"spaces_trimmed", "ICBBbmEgIA", "Ana"},
        NameCase{"thirty_two_accented",
                 "w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqQ",
                 repeat("é", 32)},
        NameCase{"thirty_three_ascii", "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh", std::nullopt},
        NameCase{"not_utf8", "wyg", std::nullopt}, NameCase{"only_spaces", "ICAg", std::nullopt},
        NameCase{"control_character", "QQlC", std::nullopt}),
    [](const auto& i) { return ids_case_name(i); });

struct TokenCase {
  const char* name;
  std::string token;
  std::optional<TokenClaims> claims;
};

class DottedToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(DottedToken, ReadsIdentifierAndName) {
  EXPECT_EQ(parse_dotted_token(GetParam().token), GetParam().claims);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DottedToken,
    ::testing::Values(
        TokenCase{"v2", "v2.42.QW5h.x.y.sig", TokenClaims{42, "Ana"}},
        TokenCase{"v3", "v3.7.Sm_Do28.x.y.extra.sig", TokenClaims{7, "João"}},
        TokenCase{"plus_sign", "v2.+5.QW5h.x.y.z", TokenClaims{5, "Ana"}},
        TokenCase{"leading_zeros", "v2.007.QW5h.x.y.z", TokenClaims{7, "Ana"}},
        TokenCase{"largest_id", "v2.18446744073709551615.QW5h.x.y.z", TokenClaims{18446744073709551615ull, "Ana"}},
        TokenCase{"id_over_64_bits", "v2.18446744073709551616.QW5h.x.y.z", std::nullopt},
        TokenCase{"minus_sign", "v2.-5.QW5h.x.y.z", std::nullopt},
        TokenCase{"minus_zero", "v2.-0.QW5h.x.y.z", std::nullopt},
        TokenCase{"digit_then_letter", "v2.5a.QW5h.x.y.z", std::nullopt},
        TokenCase{"empty_id", "v2..QW5h.x.y.z", std::nullopt}, TokenCase{"lone_plus", "v2.+.QW5h.x.y.z", std::nullopt},
        TokenCase{"double_plus", "v2.++5.QW5h.x.y.z", std::nullopt},
        TokenCase{"space_in_id", "v2. 5.QW5h.x.y.z", std::nullopt},
        TokenCase{"empty_name", "v2.5..x.y.z", std::nullopt}, TokenCase{"padded_name", "v2.5.Sm8=.x.y.z", std::nullopt},
        TokenCase{"name_with_spaces_trimmed", "v2.5.ICBBbmEgIA.x.y.z", TokenClaims{5, "Ana"}},
        TokenCase{"other_fields_unchecked", "v2.5.QW5h.!!.\xFF.", TokenClaims{5, "Ana"}},
        TokenCase{"wrong_shape", "v2.5.QW5h.x.y.z.w", std::nullopt},
        TokenCase{"not_a_token", "s1.abcdef", std::nullopt}),
    [](const auto& i) { return ids_case_name(i); });

class S1Prefix : public ::testing::TestWithParam<CheckCase> {};

TEST_P(S1Prefix, MatchesExactlyTheThreeBytes) {
  EXPECT_EQ(has_s1_prefix(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Ids, S1Prefix,
                         ::testing::Values(CheckCase{"alone", "s1.", true}, CheckCase{"followed", "s1.abc.def", true},
                                           CheckCase{"two_bytes", "s1", false}, CheckCase{"hyphen", "s1-abc", false},
                                           CheckCase{"empty", "", false}, CheckCase{"upper_case", "S1.abc", false},
                                           CheckCase{"leading_space", " s1.abc", false}),
                         [](const auto& i) { return ids_case_name(i); });

}  // namespace
}  // namespace zorvane::protocol
