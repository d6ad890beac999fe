#pragma once

typedef struct srtp_cipher_type_t srtp_cipher_type_t;

namespace zorvane::rtc {

// libsrtp2's AES-GCM cipher types computed by OpenSSL's EVP AES-GCM. libsrtp keeps doing all of SRTP (indexes,
// replay, key derivation, IVs, what is authenticated); these only seal and open the bytes it hands over, with the
// key schedule made once per key instead of once per packet.
const srtp_cipher_type_t& openssl_aes_gcm_128();
const srtp_cipher_type_t& openssl_aes_gcm_256();

// Makes libsrtp's crypto kernel allocate the two types above for every session created afterwards. Call once,
// after srtp_init and before any session exists. False (and libsrtp's own types kept) when libsrtp's known-answer
// tests reject them.
bool use_openssl_aes_gcm();

}  // namespace zorvane::rtc
