#include "app/settings/ron.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zorvane::settings {
namespace {

auto case_name = [](const auto& info) { return std::string(info.param.name); };

struct FloatCase {
  const char* name;
  float value;
  const char* text;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsShortestPositionalWithPointZeroForWholeNumbers) {
  EXPECT_EQ(format_f32(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, FloatText,
    ::testing::Values(FloatCase{"whole", 120.0f, "120.0"}, FloatCase{"whole_small", 96.0f, "96.0"},
                      FloatCase{"half", 120.5f, "120.5"}, FloatCase{"tenth", 0.1f, "0.1"},
                      FloatCase{"zero", 0.0f, "0.0"}, FloatCase{"negative_zero", -0.0f, "-0.0"},
                      FloatCase{"negative_fraction", -2.25f, "-2.25"},
                      FloatCase{"large_without_exponent", 1e20f, "100000000000000000000.0"},
                      FloatCase{"max", std::numeric_limits<float>::max(), "340282350000000000000000000000000000000.0"},
                      FloatCase{"smallest_subnormal", std::numeric_limits<float>::denorm_min(),
                                "0.000000000000000000000000000000000000000000001"},
                      FloatCase{"beyond_integer_precision", 16777217.0f, "16777216.0"},
                      FloatCase{"infinity", std::numeric_limits<float>::infinity(), "inf"},
                      FloatCase{"negative_infinity", -std::numeric_limits<float>::infinity(), "-inf"},
                      FloatCase{"nan", std::numeric_limits<float>::quiet_NaN(), "NaN"},
                      FloatCase{"negative_nan", -std::numeric_limits<float>::quiet_NaN(), "-NaN"}),
    case_name);

struct QuoteCase {
  const char* name;
  std::string value;
  std::string text;
};

class QuotedString : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedString, EscapesExactlyTheListedCharacters) {
  std::string out;
  append_quoted(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, QuotedString,
    ::testing::Values(QuoteCase{"quotes_apostrophe_accent", "mesa \"azul\" d'água", R"("mesa \"azul\" d\'água")"},
                      QuoteCase{"backslash", "/tmp/a\\b", R"("/tmp/a\\b")"},
                      QuoteCase{"tab_newline", "a\tb\n", R"("a\tb\n")"},
                      QuoteCase{"nul_and_cr", std::string("a\0b\r", 4), R"("a\0b\r")"},
                      QuoteCase{"space_kinds_and_combining", "Zé\u00a0Lu\u200be\u0301",
                                R"("Zé\u{a0}Lu\u{200b}e\u{301}")"},
                      QuoteCase{"bell_del_emoji", "\a\x7f\U0001F3AE", "\"\\u{7}\\u{7f}\U0001F3AE\""},
                      QuoteCase{"emoji_sequences", "\u2764\ufe0f\U0001F469\u200d\U0001F4BB",
                                "\"\u2764\\u{fe0f}\U0001F469\\u{200d}\U0001F4BB\""},
                      QuoteCase{"vertical_tab_form_feed", "\v\f", R"("\u{b}\u{c}")"},
                      QuoteCase{"c1_control_and_nel", "\u0085\u009f", R"("\u{85}\u{9f}")"},
                      QuoteCase{"private_use", "\ue000\U000F0000\U0010FFFD", R"("\u{e000}\u{f0000}\u{10fffd}")"},
                      QuoteCase{"line_and_paragraph_separators", "\u2028\u2029\u3000", R"("\u{2028}\u{2029}\u{3000}")"},
                      QuoteCase{"soft_hyphen_and_bom", "\u00ad\ufeff", R"("\u{ad}\u{feff}")"},
                      QuoteCase{"unassigned_and_noncharacter", "\u0378\ufffe", R"("\u{378}\u{fffe}")"},
                      QuoteCase{"from_3fffe_up", "\U0003FFFE\U000E0100", R"("\u{3fffe}\u{e0100}")"},
                      QuoteCase{"printable_kept", "日本語 ñ € ~", "\"日本語 ñ € ~\""},
                      QuoteCase{"invalid_utf8_becomes_replacement", "a\xff\xc3", "\"a\uFFFD\uFFFD\""}),
    case_name);

TEST(Writer, NestingStopsPastTheLimit) {
  TextWriter ok;
  for (int i = 0; i < 128; ++i) {
    ASSERT_TRUE(ok.begin_struct("R", 1));
    ASSERT_TRUE(ok.field("f"));
  }
  ok.write_bool(true);
  for (int i = 0; i < 128; ++i)
    ASSERT_TRUE(ok.end_struct());

  TextWriter deep;
  for (int i = 0; i < 128; ++i)
    ASSERT_TRUE(deep.begin_some());
  auto r = deep.begin_some();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WriteError::Kind::NestingLimit);
}

TEST(Writer, RefusesNamesThatAreNotIdentifiers) {
  TextWriter w;
  auto bad_type = w.begin_struct("Not valid", 0);
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(fmt::format("{}", bad_type.error()), "Invalid identifier `Not valid`");
  ASSERT_TRUE(w.begin_struct("R", 1));
  EXPECT_FALSE(w.field("1st"));
  EXPECT_FALSE(w.unit_variant(""));
}

TEST(Writer, WritesRecordsOptionsMapsAndVariantsCompactly) {
  TextWriter w;
  ASSERT_TRUE(w.begin_struct("R", 4));
  ASSERT_TRUE(w.field("a"));
  ASSERT_TRUE(w.begin_some());
  w.write_unsigned(4294967295u);
  w.end_some();
  ASSERT_TRUE(w.field("b"));
  ASSERT_TRUE(w.begin_map());
  w.map_key("k");
  w.write_none();
  w.map_key("l");
  ASSERT_TRUE(w.unit_variant("Dark"));
  w.end_map();
  ASSERT_TRUE(w.field("c"));
  ASSERT_TRUE(w.begin_struct_variant("E", "V", 1));
  ASSERT_TRUE(w.field("x"));
  w.write_bool(false);
  ASSERT_TRUE(w.end_struct());
  ASSERT_TRUE(w.end_struct());
  EXPECT_EQ(w.text(), R"((a:Some(4294967295),b:{"k":None,"l":Dark},c:V(x:false)))");
}

// ---- Reader tokens ----------------------------------------------------------------------------------------

struct StringCase {
  const char* name;
  std::string text;
  std::string value;
};

class ReadString : public ::testing::TestWithParam<StringCase> {};

TEST_P(ReadString, Unescapes) {
  TextReader r(GetParam().text);
  auto s = r.string();
  ASSERT_TRUE(s) << fmt::format("{}", s.error());
  EXPECT_EQ(*s, GetParam().value);
  EXPECT_TRUE(r.at_end());
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadString,
    ::testing::Values(StringCase{"plain", R"("abc")", "abc"}, StringCase{"empty", R"("")", ""},
                      StringCase{"short_escapes", R"("\"\'\\\/\b\f\n\r\t\0")", std::string("\"'\\/\b\f\n\r\t\0", 10)},
                      StringCase{"braced_unicode", R"("\u{e9}\u{1F3AE}")", "é\U0001F3AE"},
                      StringCase{"four_digit_unicode", R"("\u00e9")", "é"},
                      StringCase{"surrogate_pair", R"("\ud83c\udfae")", "\U0001F3AE"},
                      StringCase{"hex_byte", R"("\x41")", "A"}, StringCase{"literal_newline", "\"a\nb\"", "a\nb"},
                      StringCase{"raw", R"(r"a\n")", "a\\n"},
                      StringCase{"raw_with_hashes", R"(r##"say "#hi"#"##)", "say \"#hi\"#"},
                      StringCase{"utf8_kept", "\"água 日本\"", "água 日本"}),
    case_name);

struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;  // printed form, span included
};

class ReadStringError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadStringError, Fails) {
  TextReader r(GetParam().text);
  auto s = r.string();
  ASSERT_FALSE(s);
  EXPECT_EQ(fmt::format("{}", s.error()), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadStringError,
    ::testing::Values(ErrorCase{"unclosed", R"("abc)", "1:1-1:5: Expected end of string"},
                      ErrorCase{"unclosed_raw", R"(r#"abc")", "1:1-1:8: Expected end of string"},
                      ErrorCase{"bad_escape", R"("\q")", "1:2-1:4: Invalid escape sequence"},
                      ErrorCase{"lone_surrogate", R"("\ud800")", "1:2-1:8: Invalid escape sequence"},
                      ErrorCase{"beyond_unicode", R"("\u{110000}")", "1:2-1:12: Invalid escape sequence"},
                      ErrorCase{"non_ascii_hex_byte", R"("\xff")", "1:2-1:6: Invalid escape sequence"},
                      ErrorCase{"identifier", "abc", "1:1: Expected string"},
                      ErrorCase{"char", "'a'", "1:1: Expected string"}),
    case_name);

struct IntegerCase {
  const char* name;
  std::string text;
  std::uint64_t max;
  std::optional<std::uint64_t> value;  // none: the read fails with `error`
  std::string error;
};

class ReadInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ReadInteger, ReadsLiteralOrFails) {
  TextReader r(GetParam().text);
  auto v = r.unsigned_integer(GetParam().max);
  if (GetParam().value) {
    ASSERT_TRUE(v) << fmt::format("{}", v.error());
    EXPECT_EQ(*v, *GetParam().value);
  } else {
    ASSERT_FALSE(v);
    EXPECT_EQ(fmt::format("{}", v.error().code), GetParam().error);
  }
}

constexpr std::uint64_t kU32 = 4294967295u;

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadInteger,
    ::testing::Values(IntegerCase{"decimal", "1000", kU32, 1000, ""}, IntegerCase{"hex", "0x64", kU32, 100, ""},
                      IntegerCase{"octal", "0o17", kU32, 15, ""}, IntegerCase{"binary", "0b101", kU32, 5, ""},
                      IntegerCase{"underscores", "1_000_000", kU32, 1000000, ""},
                      IntegerCase{"plus_sign", "+7", kU32, 7, ""}, IntegerCase{"minus_zero", "-0", kU32, 0, ""},
                      IntegerCase{"u32_max", "4294967295", kU32, kU32, ""},
                      IntegerCase{"u32_max_plus_one", "4294967296", kU32, std::nullopt, "Integer is out of bounds"},
                      IntegerCase{"negative", "-1", kU32, std::nullopt, "Integer is out of bounds"},
                      IntegerCase{"huge", "99999999999999999999999999", kU32, std::nullopt, "Integer is out of bounds"},
                      IntegerCase{"u8_max", "255", 255, 255, ""},
                      IntegerCase{"u8_overflow", "256", 255, std::nullopt, "Integer is out of bounds"},
                      IntegerCase{"float", "1.5", kU32, std::nullopt, "Expected integer"},
                      IntegerCase{"exponent", "1e3", kU32, std::nullopt, "Expected integer"},
                      IntegerCase{"suffix", "7u32", kU32, std::nullopt, "Expected integer"},
                      IntegerCase{"word", "ten", kU32, std::nullopt, "Expected integer"},
                      IntegerCase{"string", "\"1\"", kU32, std::nullopt, "Expected integer"},
                      IntegerCase{"underscore_after_prefix", "0x_1", kU32, std::nullopt,
                                  "Unexpected leading underscore in a number"}),
    case_name);

struct FloatReadCase {
  const char* name;
  std::string text;
  std::optional<float> value;  // none: "Expected float"
};

class ReadFloat : public ::testing::TestWithParam<FloatReadCase> {};

TEST_P(ReadFloat, ReadsLiteralOrFails) {
  TextReader r(GetParam().text);
  auto v = r.f32();
  if (GetParam().value) {
    ASSERT_TRUE(v) << fmt::format("{}", v.error());
    EXPECT_EQ(*v, *GetParam().value);
    EXPECT_EQ(std::signbit(*v), std::signbit(*GetParam().value));
  } else {
    ASSERT_FALSE(v);
    EXPECT_EQ(fmt::format("{}", v.error().code), "Expected float");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadFloat,
    ::testing::Values(FloatReadCase{"integer", "120", 120.0f}, FloatReadCase{"fraction", "120.5", 120.5f},
                      FloatReadCase{"leading_point", ".5", 0.5f}, FloatReadCase{"trailing_point", "5.", 5.0f},
                      FloatReadCase{"exponent", "1.5e2", 150.0f}, FloatReadCase{"negative_exponent", "25E-1", 2.5f},
                      FloatReadCase{"underscores", "1_000.25", 1000.25f}, FloatReadCase{"sign", "-0.0", -0.0f},
                      FloatReadCase{"tenth", "0.1", 0.1f},
                      FloatReadCase{"infinity", "inf", std::numeric_limits<float>::infinity()},
                      FloatReadCase{"negative_infinity", "-inf", -std::numeric_limits<float>::infinity()},
                      FloatReadCase{"overflow", "1e39", std::numeric_limits<float>::infinity()},
                      FloatReadCase{"underflow", "1e-50", 0.0f}, FloatReadCase{"hex", "0x10", std::nullopt},
                      FloatReadCase{"word", "abc", std::nullopt}, FloatReadCase{"bare_exponent", "1e", std::nullopt},
                      FloatReadCase{"suffix", "1.5f", std::nullopt}, FloatReadCase{"string", "\"1\"", std::nullopt}),
    case_name);

TEST(Reader, NanReadsAsNan) {
  TextReader r("NaN");
  auto v = r.f32();
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::isnan(*v));
}

TEST(Reader, BooleansAreWholeWords) {
  for (auto [text, ok] : {std::pair{"true", true}, std::pair{"false", true}, std::pair{"True", false},
                          std::pair{"truex", false}, std::pair{"1", false}}) {
    TextReader r(text);
    EXPECT_EQ(r.boolean().has_value(), ok) << text;
  }
}

TEST(Reader, SkipsNestedBlockAndLineComments) {
  TextReader r("  // line\n /* outer /* inner */ still */ \t x");
  auto id = r.identifier();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "x");
}

TEST(Reader, UnclosedBlockCommentFails) {
  TextReader r("/* open /* nested */");
  auto e = r.skip_ws();
  ASSERT_FALSE(e);
  EXPECT_EQ(fmt::format("{}", e.error()), "1:1-1:21: Unclosed block comment");
}

TEST(Reader, RawIdentifierGivesItsName) {
  TextReader r("r#url");
  auto id = r.identifier();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "url");
}

TEST(Reader, PositionsCountLinesAndCharacters) {
  TextReader r("\n  ééé ?");
  (void)r.skip_ws();
  (void)r.identifier();  // not an identifier: "é" is outside ASCII
  auto e = r.identifier();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().span.start, (Position{2, 3}));
  TextReader r2("\n  ééé ?");
  r2.rewind(std::string_view("\n  ééé ").size());
  EXPECT_EQ(r2.error({ErrorCode::Kind::ExpectedColon}).span.start, (Position{2, 7}));
}

TEST(Reader, InvalidUtf8IsRefusedUpFront) {
  TextReader r("(a:\"\xc3\x28\")");
  auto e = r.check_utf8();
  ASSERT_FALSE(e);
  EXPECT_EQ(fmt::format("{}", e.error()), "1:5: Invalid UTF-8");
}

struct AttributeCase {
  const char* name;
  std::string text;
  Extensions ext;
};

class ReadAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ReadAttributes, SwitchExtensionsOn) {
  TextReader r(GetParam().text);
  ASSERT_TRUE(r.read_attributes());
  EXPECT_EQ(r.extensions().implicit_some, GetParam().ext.implicit_some);
  EXPECT_EQ(r.extensions().unwrap_variant_newtypes, GetParam().ext.unwrap_variant_newtypes);
  EXPECT_EQ(r.extensions().explicit_struct_names, GetParam().ext.explicit_struct_names);
  auto rest = r.peek();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, '(');
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadAttributes,
    ::testing::Values(AttributeCase{"none", "()", {}},
                      AttributeCase{"one", "#![enable(implicit_some)]()", {.implicit_some = true}},
                      AttributeCase{"spaced_list",
                                    "# ! [ enable ( unwrap_variant_newtypes , explicit_struct_names , ) ] ()",
                                    {.unwrap_variant_newtypes = true, .explicit_struct_names = true}},
                      AttributeCase{"two_attributes",
                                    "#![enable(implicit_some)]\n// c\n#![enable(unwrap_newtypes)] ()",
                                    {.unwrap_newtypes = true, .implicit_some = true}}),
    case_name);

TEST(Reader, UnknownExtensionFails) {
  TextReader r("#![enable(time_travel)]()");
  auto e = r.read_attributes();
  ASSERT_FALSE(e);
  EXPECT_EQ(fmt::format("{}", e.error().code), "No RON extension named `time_travel`");
}

struct SkipCase {
  const char* name;
  std::string text;
  std::string error;  // empty: skipped whole
};

class SkipValue : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipValue, ReadsAnyValue) {
  TextReader r(GetParam().text);
  auto s = r.skip_value();
  if (GetParam().error.empty()) {
    ASSERT_TRUE(s) << fmt::format("{}", s.error());
    ASSERT_TRUE(r.skip_ws());
    EXPECT_TRUE(r.at_end());
  } else {
    ASSERT_FALSE(s);
    EXPECT_EQ(fmt::format("{}", s.error().code), GetParam().error);
  }
}

std::string nested_lists(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SkipValue,
    ::testing::Values(
        SkipCase{"numbers", "[1, -2, +3.5, 0xff, 1e9, inf, -inf, NaN, .5]", ""},
        SkipCase{"strings_and_chars", R"([ "a", r#"b"#, 'c', '\n', '\u{e9}' ])", ""},
        SkipCase{"options_and_units", "(None, Some(1), (), Unit, true)", ""},
        SkipCase{"records_maps_tuples", R"(Rec(a: [ {1: (x: "y")}, { "k": Some(Other(1, 2,)) } ], b: (1, 2)))", ""},
        SkipCase{"trailing_commas", "[1, 2, ]", ""}, SkipCase{"deepest_allowed", nested_lists(128), ""},
        SkipCase{"too_deep", nested_lists(129), "Exceeded recursion limit"},
        SkipCase{"unclosed_string", R"([ "abc ])", "Expected end of string"},
        SkipCase{"missing_comma", "[1 2]", "Expected comma"},
        SkipCase{"unclosed_list", "[1, 2,", "Unexpected end of RON"},
        SkipCase{"list_ends_after_value", "[1", "Expected closing `]`"},
        SkipCase{"map_without_colon", "{1 2}", "Expected colon"}, SkipCase{"nothing", "", "Unexpected end of RON"},
        SkipCase{"stray_bracket", "]", "Expected a value"}, SkipCase{"empty_char", "''", "Expected char"}),
    case_name);

struct PrintCase {
  const char* name;
  ErrorCode code;
  std::string text;
};

class ErrorText : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ErrorText, NamesStandBetweenBackticks) {
  EXPECT_EQ(fmt::format("{}", GetParam().code), GetParam().text);
}

using K = ErrorCode::Kind;

INSTANTIATE_TEST_SUITE_P(
    Reader, ErrorText,
    ::testing::Values(
        PrintCase{"different_name",
                  {K::ExpectedDifferentStructName, "Settings", "Preferences"},
                  "Expected struct `Settings` but found `Preferences`"},
        PrintCase{"opening", {K::ExpectedNamedStructLike, "Settings"}, "Expected opening `(` for struct `Settings`"},
        PrintCase{"explicit_name",
                  {K::ExpectedStructName, "Preset"},
                  "Expected the explicit struct name `Preset`, but none was found"},
        PrintCase{"duplicate",
                  {K::DuplicateStructField, "room", "Settings"},
                  "Unexpected duplicate field named `room` in `Settings`"},
        PrintCase{
            "missing", {K::MissingStructField, "fps", "Preset"}, "Unexpected missing field named `fps` in `Preset`"},
        PrintCase{"variant_of_three",
                  {K::NoSuchEnumVariant, "dark", "ThemeMode", {"Dark", "Light", "System"}},
                  "Unexpected variant named `dark` in enum `ThemeMode`, expected one of `Dark`, `Light`, or `System` "
                  "instead"},
        PrintCase{"variant_of_two",
                  {K::NoSuchEnumVariant, "Auto", "HdrOutput", {"auto", "off"}},
                  "Unexpected variant named `Auto` in enum `HdrOutput`, expected either `auto` or `off` instead"},
        PrintCase{"map_braces", {K::ExpectedMapEnd}, "Expected closing `}`"},
        // A name read from the file is shown by its first 64 bytes, cut on a character boundary.
        PrintCase{"long_name_cut",
                  {K::ExpectedDifferentStructName, "Preset", std::string(63, 'x') + "éy"},
                  "Expected struct `Preset` but found `" + std::string(63, 'x') + "…`"},
        PrintCase{"name_of_64_whole",
                  {K::NoSuchExtension, std::string(64, 'x')},
                  "No RON extension named `" + std::string(64, 'x') + "`"}),
    case_name);

}  // namespace
}  // namespace zorvane::settings
