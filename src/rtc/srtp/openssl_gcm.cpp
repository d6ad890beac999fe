#include "rtc/srtp/openssl_gcm.hpp"

#include <openssl/evp.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <new>

// Part of libsrtp2's exported interface (its symbols file), though its installed headers do not declare it.
extern "C" const srtp_cipher_type_t* srtp_crypto_kernel_get_cipher_type(srtp_cipher_type_id_t id);

namespace zorvane::rtc {
namespace {

struct GcmState {
  EVP_CIPHER_CTX* ctx = nullptr;
  const EVP_CIPHER* evp = nullptr;
  int tag_len = 16;
  int direction = srtp_direction_any;  // until an IV sets it
};

// libsrtp hands `state` back to every call and frees the whole cipher through `dealloc`.
struct GcmCipher {
  srtp_cipher_t cipher{};
  GcmState state;
};

// Not const: the known-answer tests are libsrtp's own, taken from its stock types when they are replaced.
extern srtp_cipher_type_t g_gcm_128;
extern srtp_cipher_type_t g_gcm_256;

GcmState& state_of(void* s) { return *static_cast<GcmState*>(s); }

srtp_err_status_t gcm_alloc(srtp_cipher_pointer_t* out, int key_len, int tag_len) {
  const bool big = key_len == SRTP_AES_GCM_256_KEY_LEN_WSALT;
  if (!big && key_len != SRTP_AES_GCM_128_KEY_LEN_WSALT) return srtp_err_status_bad_param;
  if (tag_len != 16 && tag_len != 8) return srtp_err_status_bad_param;
  auto* c = new (std::nothrow) GcmCipher();
  if (!c) return srtp_err_status_alloc_fail;
  c->state.ctx = EVP_CIPHER_CTX_new();
  if (!c->state.ctx) {
    delete c;
    return srtp_err_status_alloc_fail;
  }
  c->state.evp = big ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
  c->state.tag_len = tag_len;
  c->cipher.type = big ? &g_gcm_256 : &g_gcm_128;
  c->cipher.algorithm = big ? SRTP_AES_GCM_256 : SRTP_AES_GCM_128;
  c->cipher.key_len = key_len;
  c->cipher.state = &c->state;
  *out = &c->cipher;
  return srtp_err_status_ok;
}

srtp_err_status_t gcm_dealloc(srtp_cipher_pointer_t cp) {
  auto* c = reinterpret_cast<GcmCipher*>(cp);
  EVP_CIPHER_CTX_free(c->state.ctx);  // cleanses the key schedule
  delete c;
  return srtp_err_status_ok;
}

// `key` is the session key followed by the salt; libsrtp folds the salt into each IV itself.
srtp_err_status_t gcm_init(void* sv, const std::uint8_t* key) {
  auto& s = state_of(sv);
  s.direction = srtp_direction_any;
  if (EVP_CipherInit_ex(s.ctx, s.evp, nullptr, key, nullptr, 1) != 1) return srtp_err_status_init_fail;
  return srtp_err_status_ok;
}

// A new message under the same key: only the 12-byte IV and the direction change.
srtp_err_status_t gcm_set_iv(void* sv, std::uint8_t* iv, srtp_cipher_direction_t direction) {
  auto& s = state_of(sv);
  if (direction != srtp_direction_encrypt && direction != srtp_direction_decrypt) return srtp_err_status_bad_param;
  s.direction = direction;
  if (EVP_CipherInit_ex(s.ctx, nullptr, nullptr, nullptr, iv, direction == srtp_direction_encrypt ? 1 : 0) != 1)
    return srtp_err_status_init_fail;
  return srtp_err_status_ok;
}

// SRTCP adds its index word as a second piece of authenticated data.
srtp_err_status_t gcm_set_aad(void* sv, const std::uint8_t* aad, std::uint32_t len) {
  auto& s = state_of(sv);
  if (s.direction == srtp_direction_any) return srtp_err_status_bad_param;
  int n = 0;
  if (EVP_CipherUpdate(s.ctx, nullptr, &n, aad, static_cast<int>(len)) != 1) return srtp_err_status_algo_fail;
  return srtp_err_status_ok;
}

srtp_err_status_t gcm_encrypt(void* sv, std::uint8_t* buf, unsigned int* len) {
  auto& s = state_of(sv);
  if (s.direction != srtp_direction_encrypt) return srtp_err_status_bad_param;
  int n = 0;
  if (*len > 0 && EVP_CipherUpdate(s.ctx, buf, &n, buf, static_cast<int>(*len)) != 1)
    return srtp_err_status_algo_fail;
  return srtp_err_status_ok;
}

// After `encrypt`: writes the tag where libsrtp appends it.
srtp_err_status_t gcm_get_tag(void* sv, std::uint8_t* tag, std::uint32_t* len) {
  auto& s = state_of(sv);
  if (s.direction != srtp_direction_encrypt) return srtp_err_status_bad_param;
  std::uint8_t none[16];
  int n = 0;
  if (EVP_CipherFinal_ex(s.ctx, none, &n) != 1) return srtp_err_status_algo_fail;
  if (EVP_CIPHER_CTX_ctrl(s.ctx, EVP_CTRL_AEAD_GET_TAG, s.tag_len, tag) != 1) return srtp_err_status_algo_fail;
  *len = static_cast<std::uint32_t>(s.tag_len);
  return srtp_err_status_ok;
}

// `*len` counts the tag at the end; on success it shrinks to the plain bytes. A tag that does not verify is an
// authentication failure, as with libsrtp's own types.
srtp_err_status_t gcm_decrypt(void* sv, std::uint8_t* buf, unsigned int* len) {
  auto& s = state_of(sv);
  if (s.direction != srtp_direction_decrypt) return srtp_err_status_bad_param;
  if (*len < static_cast<unsigned int>(s.tag_len)) return srtp_err_status_bad_param;
  const int plain = static_cast<int>(*len) - s.tag_len;
  if (EVP_CIPHER_CTX_ctrl(s.ctx, EVP_CTRL_AEAD_SET_TAG, s.tag_len, buf + plain) != 1)
    return srtp_err_status_algo_fail;
  int n = 0;
  if (plain > 0 && EVP_CipherUpdate(s.ctx, buf, &n, buf, plain) != 1) return srtp_err_status_algo_fail;
  std::uint8_t none[16];
  if (EVP_CipherFinal_ex(s.ctx, none, &n) != 1) return srtp_err_status_auth_fail;
  *len = static_cast<unsigned int>(plain);
  return srtp_err_status_ok;
}

srtp_cipher_type_t g_gcm_128 = {gcm_alloc,  gcm_dealloc, gcm_init, gcm_set_aad, gcm_encrypt,
                                gcm_decrypt, gcm_set_iv, gcm_get_tag, "AES-128 GCM (OpenSSL)", nullptr,
                                SRTP_AES_GCM_128};
srtp_cipher_type_t g_gcm_256 = {gcm_alloc,  gcm_dealloc, gcm_init, gcm_set_aad, gcm_encrypt,
                                gcm_decrypt, gcm_set_iv, gcm_get_tag, "AES-256 GCM (OpenSSL)", nullptr,
                                SRTP_AES_GCM_256};

bool replace(srtp_cipher_type_t& ours) {
  const srtp_cipher_type_t* stock = srtp_crypto_kernel_get_cipher_type(ours.id);
  if (stock == &ours) return true;
  if (!stock || !stock->test_data) return false;
  ours.test_data = stock->test_data;
  // libsrtp runs its known answers through the new type and refuses it on any mismatch.
  return srtp_replace_cipher_type(&ours, ours.id) == srtp_err_status_ok;
}

}  // namespace

const srtp_cipher_type_t& openssl_aes_gcm_128() { return g_gcm_128; }
const srtp_cipher_type_t& openssl_aes_gcm_256() { return g_gcm_256; }

bool use_openssl_aes_gcm() {
  const bool small = replace(g_gcm_128);
  const bool big = replace(g_gcm_256);
  return small && big;
}

}  // namespace zorvane::rtc
