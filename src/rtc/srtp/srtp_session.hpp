#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/dtls/dtls.hpp"

typedef struct srtp_ctx_t_ srtp_ctx_t;

namespace zorvane::rtc {

// One outbound and one inbound libsrtp2 session keyed from DTLS (RTP and RTCP share them: rtcp-mux).
class SrtpSession {
 public:
  static Result<std::unique_ptr<SrtpSession>> create(const SrtpKeying& keying);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // In place: the buffer grows by the authentication tag (at most kMaxTrailer bytes).
  Result<void> protect_rtp(std::vector<std::uint8_t>& packet);
  Result<void> protect_rtcp(std::vector<std::uint8_t>& packet);
  // In place: the buffer shrinks to the plain packet.
  Result<void> unprotect_rtp(std::vector<std::uint8_t>& packet);
  Result<void> unprotect_rtcp(std::vector<std::uint8_t>& packet);

  SrtpProfile profile() const { return profile_; }

  // Whether the inbound side keeps a stream (keys, replay window) for the remote `ssrc`: libsrtp makes one for
  // each SSRC whose packet first authenticates.
  bool holds_inbound(std::uint32_t ssrc) const;
  // Frees that stream; a later packet of the SSRC starts a new one.
  void forget_inbound(std::uint32_t ssrc);

  static constexpr std::size_t kMaxTrailer = 144;  // SRTP_MAX_TRAILER_LEN
  // Late retransmissions must still pass the replay check, so the window spans the NACK window.
  static constexpr unsigned long kReplayWindow = 4096;

 private:
  SrtpSession() = default;
  SrtpProfile profile_ = SrtpProfile::AeadAes128Gcm;
  srtp_ctx_t* out_ = nullptr;
  srtp_ctx_t* in_ = nullptr;
};

}  // namespace zorvane::rtc
