#include "rtc/srtp/openssl_gcm.hpp"

#include <gtest/gtest.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <vector>

#include "rtc/srtp/srtp_session.hpp"

// libsrtp2's own cipher types, exported by the library (its symbols file) though its headers do not declare them.
extern "C" const srtp_cipher_type_t srtp_aes_gcm_128;
extern "C" const srtp_cipher_type_t srtp_aes_gcm_256;
extern "C" const srtp_cipher_type_t* srtp_crypto_kernel_get_cipher_type(srtp_cipher_type_id_t id);

namespace zorvane::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Cipher {
  srtp_cipher_t* c = nullptr;
  Cipher(const srtp_cipher_type_t& type, const Bytes& key, int tag_len) {
    EXPECT_EQ(srtp_cipher_type_alloc(&type, &c, static_cast<int>(key.size()), tag_len), srtp_err_status_ok);
    EXPECT_EQ(srtp_cipher_init(c, key.data()), srtp_err_status_ok);
  }
  ~Cipher() { srtp_cipher_dealloc(c); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Ciphertext followed by the tag, as libsrtp lays out a protected packet. Each piece of `aad` is passed in its
  // own call, as SRTCP does with its index word.
  Bytes seal(Bytes iv, const std::vector<Bytes>& aad, const Bytes& plain) {
    Bytes buf = plain;
    buf.resize(plain.size() + 16);
    EXPECT_EQ(srtp_cipher_set_iv(c, iv.data(), srtp_direction_encrypt), srtp_err_status_ok);
    for (const auto& a : aad)
      EXPECT_EQ(srtp_cipher_set_aad(c, a.data(), static_cast<std::uint32_t>(a.size())), srtp_err_status_ok);
    auto len = static_cast<std::uint32_t>(plain.size());
    EXPECT_EQ(srtp_cipher_encrypt(c, buf.data(), &len), srtp_err_status_ok);
    std::uint32_t tag = 0;
    EXPECT_EQ(srtp_cipher_get_tag(c, buf.data() + len, &tag), srtp_err_status_ok);
    buf.resize(len + tag);
    return buf;
  }

  srtp_err_status_t open(Bytes iv, const std::vector<Bytes>& aad, Bytes& buf) {
    if (auto s = srtp_cipher_set_iv(c, iv.data(), srtp_direction_decrypt)) return s;
    for (const auto& a : aad)
      if (auto s = srtp_cipher_set_aad(c, a.data(), static_cast<std::uint32_t>(a.size()))) return s;
    auto len = static_cast<std::uint32_t>(buf.size());
    const auto s = srtp_cipher_decrypt(c, buf.data(), &len);
    if (s == srtp_err_status_ok) buf.resize(len);
    return s;
  }
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(seed + i * 31);
  return b;
}

struct GcmCase {
  const char* name;
  bool big;
  int tag_len;
  std::size_t aad;       // bytes of the first piece (an RTP header)
  bool second_aad;       // an SRTCP index word after it
  std::size_t payload;  // 0: SRTCP sent without encryption, only authenticated
};

class OpenSslGcm : public ::testing::TestWithParam<GcmCase> {};

// The same key, IV and data through libsrtp's own type and ours give the same bytes, each opens the other's, and
// a flipped bit anywhere is refused.
TEST_P(OpenSslGcm, MatchesLibsrtpsOwnType) {
  const auto& p = GetParam();
  const Bytes key = pattern(p.big ? SRTP_AES_GCM_256_KEY_LEN_WSALT : SRTP_AES_GCM_128_KEY_LEN_WSALT, 3);
  const Bytes iv = pattern(12, 0x40);
  std::vector<Bytes> aad = {pattern(p.aad, 0x80)};
  if (p.second_aad) aad.push_back({0x80, 0, 0, 9});
  const Bytes plain = pattern(p.payload, 7);
  Cipher stock(p.big ? srtp_aes_gcm_256 : srtp_aes_gcm_128, key, p.tag_len);
  Cipher ours(p.big ? openssl_aes_gcm_256() : openssl_aes_gcm_128(), key, p.tag_len);

  const Bytes sealed = ours.seal(iv, aad, plain);
  EXPECT_EQ(sealed.size(), plain.size() + static_cast<std::size_t>(p.tag_len));
  EXPECT_EQ(sealed, stock.seal(iv, aad, plain));

  Bytes by_stock = sealed;
  ASSERT_EQ(stock.open(iv, aad, by_stock), srtp_err_status_ok);
  EXPECT_EQ(by_stock, plain);
  Bytes by_ours = stock.seal(iv, aad, plain);
  ASSERT_EQ(ours.open(iv, aad, by_ours), srtp_err_status_ok);
  EXPECT_EQ(by_ours, plain);

  for (const std::size_t at : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    Bytes bad = sealed;
    bad[at] ^= 0x01;
    EXPECT_EQ(ours.open(iv, aad, bad), srtp_err_status_auth_fail) << "bit flipped at " << at;
  }
  auto bad_aad = aad;
  bad_aad.front().front() ^= 0x01;
  Bytes other = sealed;
  EXPECT_EQ(ours.open(iv, bad_aad, other), srtp_err_status_auth_fail);
  Bytes other_iv = pattern(12, 0x41), again = sealed;
  EXPECT_EQ(ours.open(other_iv, aad, again), srtp_err_status_auth_fail);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenSslGcm,
                         ::testing::Values(GcmCase{"Rtp128", false, 16, 12, false, 1200},
                                           GcmCase{"Rtp256", true, 16, 12, false, 1200},
                                           GcmCase{"RtpShortTag", false, 8, 12, false, 1200},
                                           GcmCase{"RtpWithExtension", false, 16, 24, false, 37},
                                           GcmCase{"Srtcp", false, 16, 8, true, 24},
                                           GcmCase{"SrtcpUnencrypted", true, 16, 32, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// One cipher object serves packet after packet: nothing of one message (its data, its tag, its direction) carries
// into the next.
TEST(OpenSslGcmReuse, EachMessageStandsAlone) {
  const Bytes key = pattern(SRTP_AES_GCM_128_KEY_LEN_WSALT, 9);
  Cipher stock(srtp_aes_gcm_128, key, 16);
  Cipher ours(openssl_aes_gcm_128(), key, 16);
  const Bytes header = pattern(12, 0x80);
  for (std::uint8_t i = 0; i < 6; ++i) {
    const Bytes iv = pattern(12, i);
    const Bytes plain = pattern(100 + i * 300, i);
    Bytes sealed = ours.seal(iv, {header}, plain);
    EXPECT_EQ(sealed, stock.seal(iv, {header}, plain)) << "packet " << int{i};
    // A refused packet between two good ones leaves the next one unharmed.
    Bytes bad = sealed;
    bad.back() ^= 0x80;
    EXPECT_EQ(ours.open(iv, {header}, bad), srtp_err_status_auth_fail);
    ASSERT_EQ(ours.open(iv, {header}, sealed), srtp_err_status_ok);
    EXPECT_EQ(sealed, plain);
  }
}

// Installed in libsrtp's kernel, the types pass its known-answer tests and sessions made afterwards get them.
TEST(OpenSslGcmKernel, LibsrtpAcceptsTheTypes) {
  Bytes a(SRTP_AES_GCM_128_KEY_LEN_WSALT, 1), b(SRTP_AES_GCM_128_KEY_LEN_WSALT, 2);
  ASSERT_TRUE(SrtpSession::create({SrtpProfile::AeadAes128Gcm, a, b}));  // sets up libsrtp once
  ASSERT_TRUE(use_openssl_aes_gcm());
  EXPECT_EQ(srtp_crypto_kernel_get_cipher_type(SRTP_AES_GCM_128), &openssl_aes_gcm_128());
  EXPECT_EQ(srtp_crypto_kernel_get_cipher_type(SRTP_AES_GCM_256), &openssl_aes_gcm_256());
  EXPECT_TRUE(use_openssl_aes_gcm());  // already in place: nothing to do again
  // A session keyed after the swap still interoperates with itself through libsrtp.
  auto tx = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, a, b});
  auto rx = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, b, a});
  std::vector<std::uint8_t> p = {0x80, 96, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  p.resize(212, 0x5a);
  const auto plain = p;
  ASSERT_TRUE(tx->protect_rtp(p));
  ASSERT_TRUE(rx->unprotect_rtp(p));
  EXPECT_EQ(p, plain);
}

}  // namespace
}  // namespace zorvane::rtc
