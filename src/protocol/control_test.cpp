#include "protocol/control.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zorvane::protocol::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string case_name(const auto& info) {
  return std::string(info.param.name);
}

Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

HostWindowStats sample_stats() {
  HostWindowStats s;
  s.window_ms = 1000;
  s.target_fps = 60;
  s.captured = std::nullopt;
  s.skipped = 65533;
  s.sent = 0x1234;
  s.dropped_packets = 0;
  s.encode_p50 = 65534;
  s.host_p50 = 0;
  s.host_p95 = std::nullopt;
  s.send_wait = 7;
  s.bitrate_kbps = 0x01020304;
  s.uplink_loss = 150;
  s.uplink_rtt = std::nullopt;
  s.keyframe_requests = 3;
  return s;
}

const Bytes kSampleStatsBytes = {29,   0xE8, 0x03, 0x3C, 0x00, 0xFF, 0xFF, 0xFD, 0xFF, 0x34, 0x12,
                                 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x07, 0x00, 0x04,
                                 0x03, 0x02, 0x01, 0x96, 0x00, 0xFF, 0xFF, 0x03, 0x00};

// Messages and their bytes, worked out from the wire layout by hand; each also decodes back to itself.
struct WireCase {
  const char* name;
  ControlMessage message;
  Bytes bytes;
};

const std::vector<WireCase> kWireCases = {
    {"ping",
     Ping{0x01020304, 0x1122334455667788},
     {1, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {"pong", Pong{7, 1, 0x0100}, {2, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {"key_down", KeyDown{5, 0x001C, false}, {16, 5, 0, 0, 0, 0x1C, 0x00, 0}},
    {"key_up_extended", KeyUp{6, 0x014B, true}, {17, 6, 0, 0, 0, 0x4B, 0x01, 1}},
    {"mouse_move_signed", MouseMove{1, -1, 300}, {18, 1, 0, 0, 0, 0xFF, 0xFF, 0x2C, 0x01}},
    {"mouse_abs_edges", MouseAbs{2, 0, 65535}, {19, 2, 0, 0, 0, 0x00, 0x00, 0xFF, 0xFF}},
    {"button_press", Button{3, 2, true}, {20, 3, 0, 0, 0, 2, 1}},
    {"wheel_steps", Wheel{4, 120, -120}, {21, 4, 0, 0, 0, 0x78, 0x00, 0x88, 0xFF}},
    {"release_all_max_seq", ReleaseAll{0xFFFFFFFF}, {22, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"switch_monitor_back", SwitchMonitor{-1}, {34, 0xFF}},
    {"switch_monitor_forward", SwitchMonitor{127}, {34, 0x7F}},
    {"gamepad_triggers_before_sticks",
     Gamepad{9, 2, GamepadState{0x1001, -32768, 32767, 1, -2, 0x10, 0xFF}},
     {23, 9, 0, 0, 0, 2, 0x01, 0x10, 0x10, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFE, 0xFF}},
    {"text_utf8", Text{8, "h\xC3\xA9"}, {30, 8, 0, 0, 0, 3, 0, 'h', 0xC3, 0xA9}},
    {"text_empty", Text{1, ""}, {30, 1, 0, 0, 0, 0, 0}},
    {"injected", Injected{10, 0x0102}, {24, 10, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0}},
    {"rumble", Rumble{1, 200, 50}, {25, 1, 200, 50}},
    {"gamepad_unavailable_no_driver", GamepadUnavailable{GamepadUnavailableReason::NoDriver}, {26, 1}},
    {"gamepad_unavailable_failed", GamepadUnavailable{GamepadUnavailableReason::Failed}, {26, 2}},
    {"gamepad_unavailable_no_slot", GamepadUnavailable{GamepadUnavailableReason::NoSlot}, {26, 3}},
    {"input_blocked_true", InputBlocked{true}, {27, 1}},
    {"input_blocked_false", InputBlocked{false}, {27, 0}},
    {"input_refused_filtered", InputRefused{true}, {28, 2}},
    {"input_refused_back_end", InputRefused{false}, {28, 1}},
    {"host_stats", HostStats{sample_stats()}, kSampleStatsBytes},
    {"host_stats_all_absent", HostStats{HostWindowStats{}}, {29, 0, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,
                                                             0,  0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                                             0,  0, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0}},
    {"cursor_pos", CursorPos{65535, 1, true, false}, {32, 0xFF, 0xFF, 0x01, 0x00, 1, 0}},
    {"cursor_shape",
     CursorShape{1, 2, 3, 32, 16, {0x89, 'P', 'N', 'G'}},
     {33, 1, 0, 2, 0, 3, 0, 32, 0, 16, 0, 4, 0, 0x89, 'P', 'N', 'G'}},
    {"cursor_shape_empty_png", CursorShape{0xABCD, 0, 0, 0, 0, {}}, {33, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class ControlWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(ControlWire, EncodesToTheseBytes) {
  EXPECT_EQ(encode(GetParam().message), GetParam().bytes);
}

TEST_P(ControlWire, DecodesBackToTheMessage) {
  auto decoded = decode(GetParam().bytes);
  ASSERT_TRUE(decoded.has_value()) << fmt::format("{}", decoded.error());
  EXPECT_EQ(*decoded, GetParam().message);
}

TEST_P(ControlWire, EveryShorterPrefixIsTruncatedWithItsOwnLength) {
  const Bytes& bytes = GetParam().bytes;
  for (std::size_t len = 1; len < bytes.size(); ++len) {
    auto decoded = decode(std::span(bytes).first(len));
    ASSERT_FALSE(decoded.has_value()) << len;
    EXPECT_EQ(decoded.error(), (ControlDecodeError{ControlDecodeError::Kind::Truncated, len}));
  }
}

TEST_P(ControlWire, IgnoresBytesAfterTheMessage) {
  auto decoded = decode(concat(GetParam().bytes, {0xFF, 0x00, 0xFF, 0x01, 0x02}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, GetParam().message);
}

TEST_P(ControlWire, EncodeIntoAppendsAfterWhatIsThere) {
  Bytes out = {0xAA, 0xBB};
  encode_into(GetParam().message, out);
  EXPECT_EQ(out, concat({0xAA, 0xBB}, GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Control, ControlWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& i) { return case_name(i); });

TEST(ControlWire, CoversEveryKind) {
  std::vector<bool> seen(kKindCount, false);
  for (const auto& c : kWireCases)
    seen[c.message.index()] = true;
  for (std::size_t i = 0; i < kKindCount; ++i)
    EXPECT_TRUE(seen[i]) << kind_name(i);
}

// Bytes that decode to a message whose encoding differs: the reader is lenient where the writer is not.
struct LenientCase {
  const char* name;
  Bytes bytes;
  ControlMessage message;
};

class ControlDecodeLenient : public ::testing::TestWithParam<LenientCase> {};

TEST_P(ControlDecodeLenient, ReadsAs) {
  auto decoded = decode(GetParam().bytes);
  ASSERT_TRUE(decoded.has_value()) << fmt::format("{}", decoded.error());
  EXPECT_EQ(*decoded, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Control, ControlDecodeLenient,
    ::testing::Values(
        LenientCase{"key_down_flag_2_is_true", {16, 0, 0, 0, 0, 0x1E, 0, 2}, KeyDown{0, 0x1E, true}},
        LenientCase{"button_flag_255_is_true", {20, 0, 0, 0, 0, 1, 0xFF}, Button{0, 1, true}},
        LenientCase{"cursor_pos_flags_nonzero", {32, 0, 0, 0, 0, 0x80, 0x02}, CursorPos{0, 0, true, true}},
        LenientCase{"input_blocked_7_is_true", {27, 7}, InputBlocked{true}},
        LenientCase{"input_refused_0_is_false", {28, 0}, InputRefused{false}},
        LenientCase{"input_refused_3_is_false", {28, 3}, InputRefused{false}},
        LenientCase{"input_refused_255_is_false", {28, 255}, InputRefused{false}},
        LenientCase{"gamepad_unavailable_0_is_failed", {26, 0}, GamepadUnavailable{GamepadUnavailableReason::Failed}},
        LenientCase{"gamepad_unavailable_4_is_failed", {26, 4}, GamepadUnavailable{GamepadUnavailableReason::Failed}},
        LenientCase{
            "gamepad_unavailable_255_is_failed", {26, 255}, GamepadUnavailable{GamepadUnavailableReason::Failed}},
        LenientCase{"text_declared_3_followed_by_5",
                    {30, 0, 0, 0, 0, 3, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
                    Text{0, "abc"}},
        LenientCase{"png_declared_2_followed_by_3",
                    {33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 7, 8, 9},
                    CursorShape{0, 0, 0, 0, 0, {7, 8}}}),
    [](const auto& i) { return case_name(i); });

struct DecodeCase {
  const char* name;
  Bytes bytes;
  std::string error;
};

class ControlDecodeErrors : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ControlDecodeErrors, GiveTheirText) {
  auto r = decode(GetParam().bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), GetParam().error);
}

Bytes text_declaring(std::uint16_t len, std::size_t present) {
  Bytes b = {30, 0, 0, 0, 0, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
  b.resize(b.size() + present, 'a');
  return b;
}

Bytes png_declaring(std::uint16_t len, std::size_t present) {
  Bytes b = {33, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
  b.resize(b.size() + present, 0x42);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Control, ControlDecodeErrors,
    ::testing::Values(
        DecodeCase{"empty", {}, "empty message"}, DecodeCase{"tag_0", {0}, "unknown tag 0"},
        DecodeCase{"tag_3", {3, 0, 0, 0, 0}, "unknown tag 3"}, DecodeCase{"tag_15", {15}, "unknown tag 15"},
        DecodeCase{"tag_31", {31, 1, 2}, "unknown tag 31"}, DecodeCase{"tag_35", {35}, "unknown tag 35"},
        DecodeCase{"tag_255", {255}, "unknown tag 255"},
        DecodeCase{"short_ping", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "message of 12 bytes truncated"},
        DecodeCase{"tag_only_switch_monitor", {34}, "message of 1 bytes truncated"},
        DecodeCase{"host_stats_of_30", Bytes(kSampleStatsBytes.begin(), kSampleStatsBytes.end() - 1),
                   "message of 30 bytes truncated"},
        DecodeCase{"text_length_cut", {30, 0, 0, 0, 0, 5}, "message of 6 bytes truncated"},
        DecodeCase{"text_declares_6_has_5", text_declaring(6, 5), "message of 12 bytes truncated"},
        DecodeCase{"text_declares_8186", text_declaring(8186, 0), "cursor PNG or text of 8186 bytes over the limit"},
        DecodeCase{"text_declares_8186_has_8186", text_declaring(8186, 8186),
                   "cursor PNG or text of 8186 bytes over the limit"},
        DecodeCase{"text_declares_65535", text_declaring(65535, 3), "cursor PNG or text of 65535 bytes over the limit"},
        DecodeCase{"text_declares_8185_has_8184", text_declaring(8185, 8184), "message of 8191 bytes truncated"},
        DecodeCase{"png_declares_8180", png_declaring(8180, 0), "cursor PNG or text of 8180 bytes over the limit"},
        DecodeCase{"png_declares_8179_has_none", png_declaring(8179, 0), "message of 13 bytes truncated"},
        DecodeCase{"png_length_cut", {33, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, "message of 12 bytes truncated"},
        DecodeCase{"text_bad_continuation", {30, 0, 0, 0, 0, 2, 0, 0xC3, 0x28}, "text is not UTF-8"},
        DecodeCase{"text_ends_inside_character", {30, 0, 0, 0, 0, 1, 0, 0xC3, 0xA9}, "text is not UTF-8"},
        DecodeCase{"text_overlong_slash", {30, 0, 0, 0, 0, 2, 0, 0xC0, 0xAF}, "text is not UTF-8"},
        DecodeCase{"text_surrogate", {30, 0, 0, 0, 0, 3, 0, 0xED, 0xA0, 0x80}, "text is not UTF-8"},
        DecodeCase{"text_above_unicode", {30, 0, 0, 0, 0, 4, 0, 0xF4, 0x90, 0x80, 0x80}, "text is not UTF-8"}),
    [](const auto& i) { return case_name(i); });

TEST(ControlDecode, ErrorsCarryTheirData) {
  EXPECT_EQ(decode(Bytes{200}).error(), (ControlDecodeError{ControlDecodeError::Kind::UnknownTag, 200}));
  EXPECT_EQ(decode(text_declaring(9000, 1)).error(), (ControlDecodeError{ControlDecodeError::Kind::TooLong, 9000}));
  EXPECT_EQ(decode(Bytes{}).error().kind, ControlDecodeError::Kind::Empty);
  EXPECT_EQ(decode(Bytes{30, 0, 0, 0, 0, 1, 0, 0xFF}).error().kind, ControlDecodeError::Kind::NotUtf8);
}

TEST(ControlDecode, EveryUnassignedTagIsUnknown) {
  const std::vector<int> assigned = {1, 2, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 32, 33, 34};
  for (int tag = 0; tag < 256; ++tag) {
    Bytes b(32, 0);
    b[0] = static_cast<std::uint8_t>(tag);
    auto r = decode(b);
    const bool is_assigned = std::find(assigned.begin(), assigned.end(), tag) != assigned.end();
    ASSERT_EQ(r.has_value(), is_assigned) << tag;
    if (!is_assigned) {
      EXPECT_EQ(fmt::format("{}", r.error()), fmt::format("unknown tag {}", tag));
    }
  }
}

TEST(ControlDecode, SurvivesShortLongAndPatternedInputOfEveryTag) {
  // Every tag with every length up to 64 and a long tail, in three fills; decode must answer, never crash.
  for (int tag = 0; tag < 256; ++tag) {
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x41}}) {
      for (std::size_t len : {1, 2, 3, 5, 7, 8, 9, 12, 13, 17, 18, 20, 21, 30, 31, 32, 64, 9000}) {
        Bytes b(len, fill);
        b[0] = static_cast<std::uint8_t>(tag);
        auto r = decode(b);
        if (r) {
          auto again = decode(encode(*r));
          ASSERT_TRUE(again.has_value()) << tag << " " << len;
          EXPECT_EQ(*again, *r) << tag << " " << len;
        }
      }
    }
  }
}

TEST(ControlText, LongestTextFillsTheLargestMessage) {
  Text t{1, std::string(kMaxTextLen, 'x')};
  Bytes bytes = encode(t);
  ASSERT_EQ(bytes.size(), kMaxMessageLen);
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, ControlMessage(t));
}

struct CutCase {
  const char* name;
  std::string text;
  std::size_t written;
};

class ControlTextCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(ControlTextCut, WritesWholeCharactersUpToTheLimit) {
  Bytes bytes = encode(Text{0, GetParam().text});
  const std::size_t written = GetParam().written;
  ASSERT_EQ(bytes.size(), 7 + written);
  EXPECT_EQ(bytes[5] | (bytes[6] << 8), static_cast<int>(written));
  EXPECT_EQ(std::string(bytes.begin() + 7, bytes.end()), GetParam().text.substr(0, written));
  EXPECT_TRUE(decode(bytes).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Control, ControlTextCut,
    ::testing::Values(CutCase{"ascii_9000", std::string(9000, 'a'), 8185},
                      CutCase{"ascii_8186", std::string(8186, 'a'), 8185},
                      CutCase{"two_byte_char_straddles_limit", std::string(8184, 'a') + "\xC3\xA9", 8184},
                      CutCase{"two_byte_char_ends_at_limit", std::string(8183, 'a') + "\xC3\xA9", 8185},
                      CutCase{"three_byte_char_straddles_limit", std::string(8184, 'a') + "\xE2\x82\xAC", 8184},
                      CutCase{"four_byte_char_straddles_limit", std::string(8182, 'a') + "\xF0\x9F\x98\x80", 8182},
                      CutCase{"four_byte_char_ends_at_limit", std::string(8181, 'a') + "\xF0\x9F\x98\x80", 8185},
                      CutCase{"two_byte_chars_only",
                              [] {
                                std::string s;
                                for (int i = 0; i < 5000; ++i)
                                  s += "\xC3\xA9";
                                return s;
                              }(),
                              8184}),
    [](const auto& i) { return case_name(i); });

TEST(ControlCursorShape, ImageIsCutToTheLimit) {
  CursorShape big{1, 0, 0, 64, 64, std::vector<std::uint8_t>(9000, 0x5A)};
  Bytes bytes = encode(big);
  ASSERT_EQ(bytes.size(), kMaxMessageLen);
  EXPECT_EQ(bytes[11] | (bytes[12] << 8), 8179);
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<CursorShape>(*decoded).png, std::vector<std::uint8_t>(kMaxPngLen, 0x5A));
}

TEST(ControlCursorShape, LargestImageRoundTrips) {
  std::vector<std::uint8_t> png(kMaxPngLen);
  for (std::size_t i = 0; i < png.size(); ++i)
    png[i] = static_cast<std::uint8_t>(i * 7);
  CursorShape shape{9, 1, 2, 3, 4, png};
  Bytes bytes = encode(shape);
  ASSERT_EQ(bytes.size(), kMaxMessageLen);
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, ControlMessage(shape));
}

TEST(ControlOptional, PresentMaximumIsWrittenBelowTheAbsentMark) {
  HostWindowStats s;
  s.captured = 65535;
  s.skipped = 65534;
  Bytes bytes = encode(HostStats{s});
  EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 9), (Bytes{0xFE, 0xFF, 0xFE, 0xFF}));
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  const auto& back = std::get<HostStats>(*decoded).stats;
  EXPECT_EQ(back.captured, std::optional<std::uint16_t>(65534));
  EXPECT_EQ(back.skipped, std::optional<std::uint16_t>(65534));
}

TEST(ControlOptional, EveryValueButTheMarkIsPresent) {
  Bytes bytes = kSampleStatsBytes;
  bytes[5] = 0x00;  // captured = 0
  bytes[6] = 0x00;
  bytes[7] = 0xFF;  // skipped = 0xFFFF
  bytes[8] = 0xFF;
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  const auto& s = std::get<HostStats>(*decoded).stats;
  EXPECT_EQ(s.captured, std::optional<std::uint16_t>(0));
  EXPECT_EQ(s.skipped, std::nullopt);
}

TEST(ControlFrame, PrefixesTheMemberIdLittleEndian) {
  const Bytes message = encode(InputBlocked{true});
  EXPECT_EQ(frame_with_sender(0, message), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 27, 1}));
  EXPECT_EQ(frame_with_sender(0x0102030405060708, message), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 27, 1}));
  EXPECT_EQ(frame_with_sender(UINT64_MAX, {}), Bytes(8, 0xFF));
}

TEST(ControlFrame, LargestMessageMakesTheLargestFrame) {
  Bytes frame = frame_with_sender(5, encode(Text{0, std::string(9000, 'z')}));
  EXPECT_EQ(frame.size(), 8200u);
}

TEST(ControlKindName, NamesEveryKindByIndex) {
  const std::vector<std::pair<ControlMessage, std::string_view>> kinds = {
      {Ping{}, "ping"},
      {Pong{}, "pong"},
      {KeyDown{}, "key_down"},
      {KeyUp{}, "key_up"},
      {MouseMove{}, "mouse_move"},
      {MouseAbs{}, "mouse_abs"},
      {Button{}, "button"},
      {Wheel{}, "wheel"},
      {ReleaseAll{}, "release_all"},
      {SwitchMonitor{}, "switch_monitor"},
      {Gamepad{}, "gamepad"},
      {Text{}, "text"},
      {Injected{}, "injected"},
      {Rumble{}, "rumble"},
      {GamepadUnavailable{}, "gamepad_unavailable"},
      {InputBlocked{}, "input_blocked"},
      {InputRefused{}, "input_refused"},
      {HostStats{}, "host_stats"},
      {CursorPos{}, "cursor_pos"},
      {CursorShape{}, "cursor_shape"},
  };
  ASSERT_EQ(kinds.size(), kKindCount);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].first.index(), i);
    EXPECT_EQ(kind_name(i), kinds[i].second);
  }
  EXPECT_EQ(kind_name(kKindCount), "");
}

struct NeutralCase {
  const char* name;
  GamepadState state;
  bool neutral;
};

class GamepadNeutral : public ::testing::TestWithParam<NeutralCase> {};

TEST_P(GamepadNeutral, OnlyWhenEverythingIsAtRest) {
  EXPECT_EQ(gamepad_is_neutral(GetParam().state), GetParam().neutral);
}

INSTANTIATE_TEST_SUITE_P(Control, GamepadNeutral,
                         ::testing::Values(NeutralCase{"at_rest", GamepadState{}, true},
                                           NeutralCase{"one_button", GamepadState{kPadGuide, 0, 0, 0, 0, 0, 0}, false},
                                           NeutralCase{"left_x", GamepadState{0, 1, 0, 0, 0, 0, 0}, false},
                                           NeutralCase{"left_y", GamepadState{0, 0, -1, 0, 0, 0, 0}, false},
                                           NeutralCase{"right_x", GamepadState{0, 0, 0, -32768, 0, 0, 0}, false},
                                           NeutralCase{"right_y", GamepadState{0, 0, 0, 0, 32767, 0, 0}, false},
                                           NeutralCase{"left_trigger_only", GamepadState{0, 0, 0, 0, 0, 1, 0}, false},
                                           NeutralCase{"right_trigger_only", GamepadState{0, 0, 0, 0, 0, 0, 255},
                                                       false}),
                         [](const auto& i) { return case_name(i); });

TEST(HostWindowStatsJson, PresentValuesAreNumbersAndAbsentOnesNull) {
  const nlohmann::json j = sample_stats();
  EXPECT_EQ(j.dump(),
            R"({"bitrate_kbps":16909060,"captured":null,"dropped_packets":0,"encode_p50":65534,"host_p50":0,)"
            R"("host_p95":null,"keyframe_requests":3,"send_wait":7,"sent":4660,"skipped":65533,"target_fps":60,)"
            R"("uplink_loss":150,"uplink_rtt":null,"window_ms":1000})");
}

TEST(HostWindowStatsJson, AllOptionalAbsentGiveNulls) {
  const nlohmann::json j = HostWindowStats{};
  ASSERT_EQ(j.size(), 14u);
  for (const char* key :
       {"captured", "skipped", "encode_p50", "host_p50", "host_p95", "send_wait", "uplink_loss", "uplink_rtt"}) {
    EXPECT_TRUE(j.at(key).is_null()) << key;
  }
  for (const char* key : {"window_ms", "target_fps", "sent", "dropped_packets", "bitrate_kbps", "keyframe_requests"}) {
    EXPECT_EQ(j.at(key), 0) << key;
  }
}

TEST(GamepadUnavailableReasonText, PrintsItsName) {
  EXPECT_EQ(fmt::format("{}", GamepadUnavailableReason::NoDriver), "NoDriver");
  EXPECT_EQ(fmt::format("{}", GamepadUnavailableReason::Failed), "Failed");
  EXPECT_EQ(fmt::format("{}", GamepadUnavailableReason::NoSlot), "NoSlot");
}

}  // namespace
}  // namespace zorvane::protocol::control
