#include "rtc/stun/stun.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc::stun {
namespace {

// RFC 5769 section 2: the sample messages, byte for byte (padding of text attributes is spaces there).
const std::vector<std::uint8_t> kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

const std::vector<std::uint8_t> kIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

const std::vector<std::uint8_t> kIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf,
    0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20,
    0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe,
    0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c,
    0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

const std::vector<std::uint8_t> kLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29,
    0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88, 0xe3, 0x83, 0xaa, 0xe3,
    0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00, 0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f,
    0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36, 0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46,
    0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73, 0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70,
    0x6c, 0x65, 0x2e, 0x6f, 0x72, 0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6,
    0x4a, 0x3e, 0x02, 0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

constexpr std::string_view kPassword = "VOkJxbRl1RmTxUk/WvJxBt";
const TransactionId kSampleId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

TEST(StunRfc5769, RequestVerifiesAndReadsBack) {
  auto m = Message::parse(kRequest);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->method(), kBinding);
  EXPECT_EQ(m->message_class(), Class::Request);
  EXPECT_EQ(m->transaction_id(), kSampleId);
  EXPECT_TRUE(m->check_integrity(as_bytes(kPassword)));
  EXPECT_FALSE(m->check_integrity(as_bytes("VOkJxbRl1RmTxUk/WvJxBu")));
  EXPECT_TRUE(m->check_fingerprint());
  EXPECT_EQ(m->username(), "evtj:h6vY");
  EXPECT_EQ(m->text(attr::kSoftware), "STUN test client");
  EXPECT_EQ(m->priority(), 0x6e0001ffu);
  EXPECT_EQ(m->ice_controlled(), 0x932ff9b151263b36u);
  EXPECT_FALSE(m->ice_controlling());
  EXPECT_FALSE(m->use_candidate());
}

TEST(StunRfc5769, BuilderReproducesTheSampleRequest) {
  // The RFC pads text attributes with spaces, and padding is covered by the HMAC.
  auto out = MessageBuilder(kBinding, Class::Request, kSampleId)
                 .padding_byte(' ')
                 .add_text(attr::kSoftware, "STUN test client")
                 .add_u32(attr::kPriority, 0x6e0001ff)
                 .add_u64(attr::kIceControlled, 0x932ff9b151263b36)
                 .add_text(attr::kUsername, "evtj:h6vY")
                 .finish(as_bytes(kPassword), true);
  EXPECT_EQ(out, kRequest);
}

struct ResponseCase {
  const char* name;
  const std::vector<std::uint8_t>* bytes;
  const char* mapped;
};

class StunRfc5769Responses : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(StunRfc5769Responses, VerifyAndGiveMappedAddress) {
  auto m = Message::parse(*GetParam().bytes);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->message_class(), Class::Success);
  EXPECT_TRUE(m->check_integrity(as_bytes(kPassword)));
  EXPECT_TRUE(m->check_fingerprint());
  EXPECT_EQ(m->text(attr::kSoftware), "test vector");
  auto mapped = m->xor_address(attr::kXorMappedAddress);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->to_string(), GetParam().mapped);
}

INSTANTIATE_TEST_SUITE_P(Stun, StunRfc5769Responses,
                         ::testing::Values(ResponseCase{"ipv4", &kIpv4Response, "192.0.2.1:32853"},
                                           ResponseCase{"ipv6", &kIpv6Response,
                                                        "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunRfc5769, LongTermRequestVerifiesWithDerivedKey) {
  auto m = Message::parse(kLongTermRequest);
  ASSERT_TRUE(m) << m.error().text;
  auto key = long_term_key(*m->username(), as_bytes(*m->text(attr::kRealm)), "TheMatrIX");
  EXPECT_TRUE(m->check_integrity(key));
  EXPECT_FALSE(m->has_fingerprint());
  EXPECT_EQ(m->text(attr::kNonce), "f//499k954d6OL34oL9FSTvy64sA");
}

TEST(Stun, BuiltResponseRoundTripsAddressesAndErrorCode) {
  const TransactionId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto v6 = *SocketAddr::parse("[2001:db8::1]:40000");
  auto v4 = *SocketAddr::parse("10.0.0.1:1");
  auto bytes = MessageBuilder(kBinding, Class::Error, id)
                   .add_xor_address(attr::kXorMappedAddress, v6)
                   .add_address(attr::kMappedAddress, v4)
                   .add_error_code(487, "Role Conflict")
                   .finish(as_bytes("key"), true);
  auto m = Message::parse(bytes);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->message_class(), Class::Error);
  EXPECT_EQ(m->xor_address(attr::kXorMappedAddress), v6);
  EXPECT_EQ(m->mapped_address(), v4);
  ASSERT_TRUE(m->error_code());
  EXPECT_EQ(m->error_code()->code, 487);
  EXPECT_EQ(m->error_code()->reason, "Role Conflict");
  EXPECT_TRUE(m->check_integrity(as_bytes("key")));
  EXPECT_TRUE(m->check_fingerprint());
  // Any flipped bit breaks the integrity.
  bytes[21] ^= 1;
  EXPECT_FALSE(Message::parse(bytes)->check_integrity(as_bytes("key")));
}

struct MalformedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* error;
};

class StunMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(StunMalformed, RejectedWithText) {
  auto m = Message::parse(GetParam().bytes);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, GetParam().error);
}

std::vector<std::uint8_t> with_attrs(std::vector<std::uint8_t> attrs) {
  const std::uint8_t header[20] = {
      0x00, 0x01, 0, static_cast<std::uint8_t>(attrs.size()), 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9,
      10,   11,   12};
  std::vector<std::uint8_t> m(20 + attrs.size());
  std::copy(std::begin(header), std::end(header), m.begin());
  std::copy(attrs.begin(), attrs.end(), m.begin() + 20);
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Stun, StunMalformed,
    ::testing::Values(
        MalformedCase{"short", {0, 1, 0, 0}, "STUN: message of 4 bytes"},
        MalformedCase{
            "bad_cookie", {0, 1, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "STUN: bad magic cookie"},
        MalformedCase{"length_mismatch",
                      {0, 1, 0, 8, 0x21, 0x12, 0xa4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      "STUN: length does not match the datagram"},
        MalformedCase{"attribute_overrun", with_attrs({0x00, 0x06, 0x00, 0x09, 'a', 'b', 'c', 'd'}),
                      "STUN: USERNAME overruns the message"},
        MalformedCase{"short_integrity", with_attrs({0x00, 0x08, 0x00, 0x04, 0, 0, 0, 0}),
                      "STUN: bad MESSAGE-INTEGRITY"},
        MalformedCase{"unknown_family", with_attrs({0x00, 0x20, 0x00, 0x08, 0x00, 0x03, 0, 0, 0, 0, 0, 0}),
                      "STUN: bad XOR-MAPPED-ADDRESS"},
        MalformedCase{"v6_family_v4_length", with_attrs({0x00, 0x20, 0x00, 0x08, 0x00, 0x02, 0, 0, 0, 0, 0, 0}),
                      "STUN: bad XOR-MAPPED-ADDRESS"},
        MalformedCase{"priority_too_long", with_attrs({0x00, 0x24, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}),
                      "STUN: bad PRIORITY"},
        MalformedCase{"after_fingerprint", with_attrs({0x80, 0x28, 0x00, 0x04, 0, 0, 0, 0, 0x00, 0x25, 0x00, 0x00}),
                      "STUN: attribute after FINGERPRINT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stun, EveryTruncationOfTheSampleFailsCleanly) {
  for (std::size_t n = 0; n < kRequest.size(); ++n) {
    std::vector<std::uint8_t> cut(kRequest.begin(), kRequest.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(Message::parse(cut)) << n;
  }
}

// Address values of the RFC 5769 samples, and plain ones.
const std::vector<std::uint8_t> kXorV4 = {0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};  // 192.0.2.1:32853
const std::vector<std::uint8_t> kXorV6 = {0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3,
                                          0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9};
const std::vector<std::uint8_t> kPlainV4 = {0x00, 0x01, 0x0d, 0x3d, 10, 0, 0, 7};  // 10.0.0.7:3389

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> value;
  bool xor_form;
  std::optional<std::string> expected;
};

class StunReadAddress : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StunReadAddress, GivesTheAddressOrNone) {
  auto a = read_address(GetParam().value, GetParam().xor_form, kSampleId);
  ASSERT_EQ(a.has_value(), GetParam().expected.has_value());
  if (a) {
    EXPECT_EQ(a->to_string(), *GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stun, StunReadAddress,
    ::testing::Values(DecodeCase{"rfc5769_xor_ipv4", kXorV4, true, "192.0.2.1:32853"},
                      DecodeCase{"rfc5769_xor_ipv6", kXorV6, true, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
                      DecodeCase{"plain_ipv4", kPlainV4, false, "10.0.0.7:3389"},
                      DecodeCase{"plain_read_of_xor_value", kXorV4, false, "225.18.166.67:41287"},
                      DecodeCase{"reserved_byte_ignored", {0x7f, 0x01, 0x00, 0x50, 10, 0, 0, 8}, false, "10.0.0.8:80"},
                      DecodeCase{"three_bytes", {0x00, 0x01, 0x00}, false, std::nullopt},
                      DecodeCase{"ipv4_of_seven_bytes", {0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6}, true, std::nullopt},
                      DecodeCase{"ipv6_of_nineteen_bytes", std::vector<std::uint8_t>(kXorV6.begin(), kXorV6.end() - 1),
                                 true, std::nullopt},
                      DecodeCase{"unknown_family", {0x00, 0x03, 0x00, 0x50, 10, 0, 0, 8}, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc::stun
