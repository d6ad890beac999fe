#include "rtc/srtp/srtp_session.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <srtp2/srtp.h>

#include <mutex>

namespace zorvane::rtc {
namespace {

static_assert(SrtpSession::kMaxTrailer == SRTP_MAX_TRAILER_LEN);

bool init_library() {
  // libsrtp's crypto kernel is process-wide and must be initialised once, never concurrently.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = srtp_init() == srtp_err_status_ok; });
  return ok;
}

void set_policy(srtp_crypto_policy_t& p, SrtpProfile profile) {
  switch (profile) {
    case SrtpProfile::AeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&p);
      break;
    case SrtpProfile::AeadAes256Gcm:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&p);
      break;
    case SrtpProfile::Aes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p);
      break;
  }
}

Result<srtp_ctx_t*> make(SrtpProfile profile, std::vector<std::uint8_t> key, srtp_ssrc_type_t type) {
  srtp_policy_t policy{};
  set_policy(policy.rtp, profile);
  set_policy(policy.rtcp, profile);
  policy.ssrc.type = type;
  policy.key = key.data();
  policy.window_size = SrtpSession::kReplayWindow;
  // Audio answered by NACK without RTX resends the same SSRC and sequence number.
  policy.allow_repeat_tx = 1;
  policy.next = nullptr;
  srtp_ctx_t* ctx = nullptr;
  const auto status = srtp_create(&ctx, &policy);
  std::fill(key.begin(), key.end(), 0);
  if (status != srtp_err_status_ok)
    return fail(Error::Kind::Srtp, fmt::format("SRTP setup failed ({})", static_cast<int>(status)));
  return ctx;
}

std::string_view status_text(srtp_err_status_t s) {
  switch (s) {
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
      return "replayed packet";
    case srtp_err_status_auth_fail:
      return "authentication failed";
    case srtp_err_status_bad_param:
      return "bad packet";
    default:
      return "failed";
  }
}

template <class F>
Result<void> apply(F f, srtp_ctx_t* ctx, std::vector<std::uint8_t>& packet, bool grow, const char* what) {
  const int plain = static_cast<int>(packet.size());
  if (grow) packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  int len = plain;
  const auto status = f(ctx, packet.data(), &len);
  if (status != srtp_err_status_ok) {
    packet.resize(static_cast<std::size_t>(plain));
    return fail(Error::Kind::Srtp, fmt::format("{}: {}", what, status_text(status)));
  }
  packet.resize(static_cast<std::size_t>(len));
  return {};
}

}  // namespace

Result<std::unique_ptr<SrtpSession>> SrtpSession::create(const SrtpKeying& keying) {
  if (!init_library()) return fail(Error::Kind::Srtp, "SRTP library failed to start");
  std::unique_ptr<SrtpSession> s(new SrtpSession());
  s->profile_ = keying.profile;
  auto out = make(keying.profile, keying.local, ssrc_any_outbound);
  if (!out) return std::unexpected(out.error());
  s->out_ = *out;
  auto in = make(keying.profile, keying.remote, ssrc_any_inbound);
  if (!in) return std::unexpected(in.error());
  s->in_ = *in;
  return s;
}

SrtpSession::~SrtpSession() {
  if (out_) srtp_dealloc(out_);
  if (in_) srtp_dealloc(in_);
}

bool SrtpSession::holds_inbound(std::uint32_t ssrc) const {
  std::uint32_t roc = 0;
  return srtp_get_stream_roc(in_, ssrc, &roc) == srtp_err_status_ok;
}

void SrtpSession::forget_inbound(std::uint32_t ssrc) {
  // libsrtp takes this one in network order, unlike the roll-over counter's lookup.
  (void)srtp_remove_stream(in_, htonl(ssrc));
}

Result<void> SrtpSession::protect_rtp(std::vector<std::uint8_t>& packet) {
  return apply([](srtp_ctx_t* c, std::uint8_t* d, int* l) { return srtp_protect(c, d, l); }, out_, packet, true,
               "SRTP protect");
}

Result<void> SrtpSession::protect_rtcp(std::vector<std::uint8_t>& packet) {
  return apply([](srtp_ctx_t* c, std::uint8_t* d, int* l) { return srtp_protect_rtcp(c, d, l); }, out_, packet, true,
               "SRTCP protect");
}

Result<void> SrtpSession::unprotect_rtp(std::vector<std::uint8_t>& packet) {
  return apply([](srtp_ctx_t* c, std::uint8_t* d, int* l) { return srtp_unprotect(c, d, l); }, in_, packet, false,
               "SRTP unprotect");
}

Result<void> SrtpSession::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
  return apply([](srtp_ctx_t* c, std::uint8_t* d, int* l) { return srtp_unprotect_rtcp(c, d, l); }, in_, packet, false,
               "SRTCP unprotect");
}

}  // namespace zorvane::rtc
