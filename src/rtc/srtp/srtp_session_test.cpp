#include "rtc/srtp/srtp_session.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc {
namespace {

std::vector<std::uint8_t> rtp_packet(std::uint16_t seq, std::size_t payload) {
  std::vector<std::uint8_t> p = {
      0x80, 96,  static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0x10, 0, 0x12, 0x34,
      0x56, 0x78};
  for (std::size_t i = 0; i < payload; ++i)
    p.push_back(static_cast<std::uint8_t>(i));
  return p;
}

SrtpKeying keying(SrtpProfile profile, std::size_t key_len, bool mirror) {
  std::vector<std::uint8_t> a(key_len), b(key_len);
  for (std::size_t i = 0; i < key_len; ++i) {
    a[i] = static_cast<std::uint8_t>(i + 1);
    b[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  return mirror ? SrtpKeying{profile, b, a} : SrtpKeying{profile, a, b};
}

struct SrtpProfileCase {
  const char* name;
  SrtpProfile profile;
  std::size_t key_len;
  std::size_t tag;
};

class SrtpRoundTrip : public ::testing::TestWithParam<SrtpProfileCase> {};

TEST_P(SrtpRoundTrip, ProtectThenUnprotectRestoresThePacket) {
  auto sender = *SrtpSession::create(keying(GetParam().profile, GetParam().key_len, false));
  auto receiver = *SrtpSession::create(keying(GetParam().profile, GetParam().key_len, true));
  const auto plain = rtp_packet(1000, 1188);
  auto packet = plain;
  ASSERT_TRUE(sender->protect_rtp(packet));
  EXPECT_EQ(packet.size(), plain.size() + GetParam().tag);
  EXPECT_NE(std::vector<std::uint8_t>(packet.begin() + 12, packet.begin() + 40),
            std::vector<std::uint8_t>(plain.begin() + 12, plain.begin() + 40));
  auto received = packet;
  ASSERT_TRUE(receiver->unprotect_rtp(received));
  EXPECT_EQ(received, plain);
  // The same protected packet twice is a replay.
  auto again = packet;
  auto r = receiver->unprotect_rtp(again);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "SRTP unprotect: replayed packet");
  // A flipped payload bit fails authentication.
  auto tampered = rtp_packet(1001, 100);
  ASSERT_TRUE(sender->protect_rtp(tampered));
  tampered[20] ^= 1;
  EXPECT_EQ(receiver->unprotect_rtp(tampered).error().text, "SRTP unprotect: authentication failed");

  std::vector<std::uint8_t> rtcp = {0x81, 201, 0, 7, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1, 0, 0, 0, 0,
                                    0,    0,   0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
  auto srtcp = rtcp;
  ASSERT_TRUE(sender->protect_rtcp(srtcp));
  ASSERT_TRUE(receiver->unprotect_rtcp(srtcp));
  EXPECT_EQ(srtcp, rtcp);
}

INSTANTIATE_TEST_SUITE_P(Srtp, SrtpRoundTrip,
                         ::testing::Values(SrtpProfileCase{"aead_aes_128_gcm", SrtpProfile::AeadAes128Gcm, 28, 16},
                                           SrtpProfileCase{"aead_aes_256_gcm", SrtpProfile::AeadAes256Gcm, 44, 16},
                                           SrtpProfileCase{"aes128_cm_sha1_80", SrtpProfile::Aes128CmSha1_80, 30, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Srtp, SameSequenceResentByTheSenderIsAllowed) {
  auto sender = *SrtpSession::create(keying(SrtpProfile::Aes128CmSha1_80, 30, false));
  auto a = rtp_packet(7, 50);
  auto b = a;
  ASSERT_TRUE(sender->protect_rtp(a));
  EXPECT_TRUE(sender->protect_rtp(b));
}

TEST(Srtp, LateRetransmissionInsideTheWindowIsAccepted) {
  auto sender = *SrtpSession::create(keying(SrtpProfile::AeadAes128Gcm, 28, false));
  auto receiver = *SrtpSession::create(keying(SrtpProfile::AeadAes128Gcm, 28, true));
  std::vector<std::uint8_t> late;
  for (std::uint16_t seq = 0; seq < 2000; ++seq) {
    auto p = rtp_packet(seq, 20);
    ASSERT_TRUE(sender->protect_rtp(p));
    if (seq == 10) {
      late = p;
      continue;
    }
    ASSERT_TRUE(receiver->unprotect_rtp(p));
  }
  EXPECT_TRUE(receiver->unprotect_rtp(late));
}

// The inbound side keeps a stream per remote SSRC from its first authenticated packet until it is forgotten.
TEST(Srtp, AnInboundStreamLivesFromItsFirstAuthenticPacketUntilForgotten) {
  auto sender = *SrtpSession::create(keying(SrtpProfile::AeadAes128Gcm, 28, false));
  auto receiver = *SrtpSession::create(keying(SrtpProfile::AeadAes128Gcm, 28, true));
  constexpr std::uint32_t kSsrc = 0x12345678;  // rtp_packet's
  EXPECT_FALSE(receiver->holds_inbound(kSsrc));
  auto forged = rtp_packet(1, 40);
  forged.resize(forged.size() + 16, 0);
  ASSERT_FALSE(receiver->unprotect_rtp(forged));
  EXPECT_FALSE(receiver->holds_inbound(kSsrc)) << "a packet that fails authentication leaves nothing";
  auto p = rtp_packet(2, 40);
  ASSERT_TRUE(sender->protect_rtp(p));
  ASSERT_TRUE(receiver->unprotect_rtp(p));
  EXPECT_TRUE(receiver->holds_inbound(kSsrc));
  EXPECT_FALSE(receiver->holds_inbound(0x78563412));
  receiver->forget_inbound(kSsrc);
  EXPECT_FALSE(receiver->holds_inbound(kSsrc));
  // Forgotten, the replay window went with it: the same packet starts a new stream.
  auto again = rtp_packet(2, 40);
  ASSERT_TRUE(sender->protect_rtp(again));
  EXPECT_TRUE(receiver->unprotect_rtp(again));
  EXPECT_TRUE(receiver->holds_inbound(kSsrc));
}

}  // namespace
}  // namespace zorvane::rtc
