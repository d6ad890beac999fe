// AES-128-GCM seal + open of a 1200-byte RTP payload through libsrtp2's cipher interface: the library's own type
// (NSS in Debian's build) beside the OpenSSL type that can take its place in libsrtp's kernel.
#include <benchmark/benchmark.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <vector>

#include "rtc/srtp/openssl_gcm.hpp"
#include "rtc_engine_pair.hpp"

extern "C" const srtp_cipher_type_t srtp_aes_gcm_128;

namespace zorvane::rtc {
namespace {

void seal_and_open(benchmark::State& state, const srtp_cipher_type_t& type) {
  std::vector<std::uint8_t> key(SRTP_AES_GCM_128_KEY_LEN_WSALT, 7);
  srtp_cipher_t* tx = nullptr;
  srtp_cipher_t* rx = nullptr;
  if (srtp_cipher_type_alloc(&type, &tx, static_cast<int>(key.size()), 16) || srtp_cipher_init(tx, key.data()) ||
      srtp_cipher_type_alloc(&type, &rx, static_cast<int>(key.size()), 16) || srtp_cipher_init(rx, key.data())) {
    state.SkipWithError("cipher setup failed");
    return;
  }
  std::uint8_t iv[12] = {};
  std::uint16_t seq = 0;
  for (auto _ : state) {
    auto packet = bench::bare_rtp_packet(seq++);
    iv[11] = static_cast<std::uint8_t>(seq);
    iv[10] = static_cast<std::uint8_t>(seq >> 8);
    packet.resize(packet.size() + 16);
    std::uint32_t len = 1200, tag = 0;
    bool ok = srtp_cipher_set_iv(tx, iv, srtp_direction_encrypt) == srtp_err_status_ok &&
              srtp_cipher_set_aad(tx, packet.data(), 12) == srtp_err_status_ok &&
              srtp_cipher_encrypt(tx, packet.data() + 12, &len) == srtp_err_status_ok &&
              srtp_cipher_get_tag(tx, packet.data() + 12 + len, &tag) == srtp_err_status_ok;
    len += tag;
    ok = ok && srtp_cipher_set_iv(rx, iv, srtp_direction_decrypt) == srtp_err_status_ok &&
         srtp_cipher_set_aad(rx, packet.data(), 12) == srtp_err_status_ok &&
         srtp_cipher_decrypt(rx, packet.data() + 12, &len) == srtp_err_status_ok;
    if (!ok) {
      state.SkipWithError("seal or open failed");
      break;
    }
    benchmark::DoNotOptimize(packet);
  }
  srtp_cipher_dealloc(tx);
  srtp_cipher_dealloc(rx);
  state.SetItemsProcessed(state.iterations());
}

void BM_GcmSealOpenLibsrtp(benchmark::State& state) { seal_and_open(state, srtp_aes_gcm_128); }
void BM_GcmSealOpenOpenSsl(benchmark::State& state) { seal_and_open(state, openssl_aes_gcm_128()); }

BENCHMARK(BM_GcmSealOpenLibsrtp);
BENCHMARK(BM_GcmSealOpenOpenSsl);

}  // namespace
}  // namespace zorvane::rtc

int main(int argc, char** argv) {
  if (srtp_init() != srtp_err_status_ok) return 1;
  // Informational: how much of libsrtp's own cost the swap removes (no goal of its own).
  return zorvane::rtc::bench::run_with_ratios(argc, argv,
                                              {{"BM_GcmSealOpenOpenSsl", "BM_GcmSealOpenLibsrtp", 0}});
}
