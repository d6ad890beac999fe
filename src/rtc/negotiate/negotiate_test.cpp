#include "rtc/negotiate/negotiate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorvane::rtc {
namespace {

std::string negotiate_fixture(const char* name) {
  std::ifstream in(std::string(ZORVANE_RTC_TESTDATA) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The table every video leg of the program configures.
CodecConfig program_codecs() {
  CodecConfig c;
  c.enable_h264();
  c.enable_h265();
  c.enable_vp9();
  c.enable_av1();
  c.enable_vp8();
  FormatParams main10;
  main10.profile_id = 2;
  main10.tier_flag = 0;
  main10.level_id = 180;
  c.add_config(PayloadParams{106, 110, Codec::H265, 90000, 0, main10, stock_video_feedback()});
  FormatParams opus;
  opus.minptime = 10;
  opus.useinbandfec = true;
  c.add_config(PayloadParams{111, 112, Codec::Opus, 48000, 2, opus, FeedbackFlags{true, true, false, false, false}});
  return c;
}

ExtensionMap program_extensions() {
  auto e = ExtensionMap::defaults();
  e.set(5, Extension::AbsCaptureTime);
  return e;
}

LocalIdentity local_identity() {
  LocalIdentity id;
  id.ice = {"ourU", "ourpasswordourpassword00"};
  id.fingerprint = "AA:BB";
  id.cname = "zorvane";
  id.candidates.push_back(*Candidate::host(*SocketAddr::parse("127.0.0.1:40000"), "udp"));
  return id;
}

std::uint32_t counter_ssrc() {
  static std::uint32_t next = 1000;
  return next++;
}

struct Answered {
  sdp::SessionDescription answer;
  Negotiated negotiated;
};

Result<Answered> answer(std::string_view offer_text) {
  auto codecs = program_codecs();
  auto ext = program_extensions();
  auto offer = sdp::parse(offer_text);
  if (!offer) return std::unexpected(offer.error());
  auto r = answer_offer({codecs, ext}, local_identity(), *offer, counter_ssrc);
  if (!r) return std::unexpected(r.error());
  return Answered{std::move(r->first), std::move(r->second)};
}

TEST(Negotiate, AnswersWebrtcbinOffer) {
  auto r = answer(negotiate_fixture("webrtcbin_offer.sdp"));
  ASSERT_TRUE(r) << r.error().text;
  const auto& n = r->negotiated;
  ASSERT_EQ(n.media.size(), 3u);
  EXPECT_EQ(n.dtls_role, DtlsRole::Client);
  EXPECT_EQ(n.remote.ice.ufrag, "Nz7YJd4+V7p6GhvmWTOjoGzcbtqoiuYp");
  const auto& v = n.media[0];
  EXPECT_EQ(v.mid, Mid("video0"));
  ASSERT_EQ(v.payloads.size(), 1u);
  EXPECT_EQ(v.payloads[0].pt, 96);
  EXPECT_EQ(v.payloads[0].codec, Codec::VP8);
  EXPECT_FALSE(v.payloads[0].rtx);  // the offer has no RTX format
  // Feedback is what both sides named: webrtcbin offers nack pli, ccm fir and transport-cc only.
  EXPECT_EQ(v.payloads[0].fb, (FeedbackFlags{true, false, true, true, false}));
  EXPECT_EQ(v.direction, Direction::SendRecv);
  ASSERT_EQ(v.remote_ssrcs.size(), 1u);
  EXPECT_EQ(v.remote_ssrcs[0].ssrc, 1547379194u);
  // The bundle-only audio line is accepted, not rejected.
  EXPECT_FALSE(n.media[1].rejected);
  EXPECT_EQ(n.media[1].payloads[0].pt, 111);
  EXPECT_TRUE(n.media[2].application);
  const auto text = sdp::write(r->answer);
  EXPECT_NE(text.find("a=group:BUNDLE video0 audio1 application2\r\n"), std::string::npos);
  EXPECT_NE(text.find("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=bundle-only"), std::string::npos);
  EXPECT_NE(text.find("a=setup:active\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=sctp-port:5000\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=candidate:"), std::string::npos);
}

TEST(Negotiate, AnswersChromiumOfferWithItsPayloadTypesAndExtensionIds) {
  auto r = answer(negotiate_fixture("chromium_offer_recvonly.sdp"));
  ASSERT_TRUE(r) << r.error().text;
  const auto& v = r->negotiated.media[0];
  EXPECT_EQ(v.direction, Direction::SendOnly);
  std::vector<int> pts, rtx;
  for (const auto& p : v.payloads) {
    pts.push_back(p.pt);
    rtx.push_back(p.rtx ? *p.rtx : -1);
  }
  // Our order of preference, the offer's numbers; 64001f and H.265 have no partner in this offer.
  EXPECT_EQ(pts, (std::vector<int>{102, 104, 108, 114, 116, 39, 98, 100, 45, 96}));
  EXPECT_EQ(rtx, (std::vector<int>{103, 107, 109, 115, 117, 40, 99, 101, 46, 97}));
  EXPECT_EQ(v.payloads[0].fmtp.profile_level_id, 0x42001fu);
  EXPECT_EQ(v.payloads[0].fb, stock_video_feedback());
  EXPECT_EQ(v.extensions.id_of(Extension::TransportCc), 4);
  EXPECT_EQ(v.extensions.id_of(Extension::Mid), 9);
  EXPECT_EQ(v.extensions.id_of(Extension::VideoOrientation), 3);
  EXPECT_FALSE(v.extensions.id_of(Extension::AbsCaptureTime));  // not offered
  const auto& a = r->negotiated.media[1];
  EXPECT_EQ(a.payloads.size(), 1u);
  EXPECT_EQ(a.payloads[0].pt, 111);
  EXPECT_FALSE(a.payloads[0].rtx);
  EXPECT_EQ(a.extensions.id_of(Extension::AudioLevel), 14);
  EXPECT_TRUE(r->negotiated.two_byte_extensions);
  ASSERT_EQ(v.local_ssrcs.size(), 1u);
  EXPECT_TRUE(v.local_ssrcs[0].rtx);
  const auto text = sdp::write(r->answer);
  EXPECT_NE(text.find("a=extmap-allow-mixed\r\n"), std::string::npos);
  EXPECT_NE(text.find(fmt::format("a=ssrc-group:FID {} {}\r\n", v.local_ssrcs[0].ssrc, *v.local_ssrcs[0].rtx)),
            std::string::npos);
}

std::string video_offer(std::string rtpmaps, const char* setup = "actpass", const char* media = "video") {
  std::string pts;
  for (std::size_t i = 0; (i = rtpmaps.find("a=rtpmap:", i)) != std::string::npos; i += 9)
    pts += " " + rtpmaps.substr(i + 9, rtpmaps.find(' ', i) - i - 9);
  return fmt::format(
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m={} 9 UDP/TLS/RTP/SAVPF{}\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=ice-ufrag:abcd\r\n"
      "a=ice-pwd:abcdabcdabcdabcdabcdabcd\r\na=fingerprint:sha-256 01:02\r\na=setup:{}\r\na=sendrecv\r\n"
      "a=rtcp-mux\r\n{}",
      media, pts, setup, rtpmaps);
}

struct NegotiateMatchCase {
  const char* name;
  std::string offer;
  int answered_pt;       // -1: negotiation fails
  std::string our_fmtp;  // fmtp of our entry that matched
  const char* error;
};

class CodecMatching : public ::testing::TestWithParam<NegotiateMatchCase> {};

TEST_P(CodecMatching, PicksOurEntryForTheOfferedFormat) {
  auto r = answer(GetParam().offer);
  if (GetParam().answered_pt < 0) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, GetParam().error);
    return;
  }
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_FALSE(r->negotiated.media[0].payloads.empty());
  const auto& p = r->negotiated.media[0].payloads[0];
  EXPECT_EQ(p.pt, GetParam().answered_pt);
  EXPECT_EQ(p.fmtp.to_fmtp(), GetParam().our_fmtp);
}

INSTANTIATE_TEST_SUITE_P(
    Negotiate, CodecMatching,
    ::testing::Values(
        NegotiateMatchCase{"h264_constrained_baseline_is_not_baseline",
                           video_offer("a=rtpmap:100 H264/90000\r\na=fmtp:100 "
                                       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"),
                           100, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", ""},
        NegotiateMatchCase{
            "h264_baseline_mode_0",
            video_offer("a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=0;profile-level-id=42001f\r\n"), 99,
            "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f", ""},
        NegotiateMatchCase{"h264_other_level_same_profile",
                           video_offer("a=rtpmap:97 H264/90000\r\na=fmtp:97 "
                                       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034\r\n"),
                           97, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", ""},
        NegotiateMatchCase{"vp9_profile_2", video_offer("a=rtpmap:120 VP9/90000\r\na=fmtp:120 profile-id=2\r\n"), 120,
                           "profile-id=2", ""},
        NegotiateMatchCase{"vp9_without_profile_is_0", video_offer("a=rtpmap:120 VP9/90000\r\n"), 120, "profile-id=0",
                           ""},
        NegotiateMatchCase{"h265_main",
                           video_offer("a=rtpmap:49 H265/90000\r\na=fmtp:49 level-id=93;profile-id=1;tier-flag=0\r\n"),
                           49, "level-id=180;profile-id=1;tier-flag=0", ""},
        NegotiateMatchCase{"h265_main10_takes_the_106_entry",
                           video_offer("a=rtpmap:49 H265/90000\r\na=fmtp:49 level-id=93;profile-id=2;tier-flag=0\r\n"),
                           49, "level-id=180;profile-id=2;tier-flag=0", ""},
        NegotiateMatchCase{
            "opus_only",
            video_offer("a=rtpmap:109 opus/48000/2\r\na=fmtp:109 minptime=10;useinbandfec=1\r\n", "actpass", "audio"),
            109, "minptime=10;useinbandfec=1", ""},
        NegotiateMatchCase{"no_common_codec", video_offer("a=rtpmap:100 H266/90000\r\n"), -1, "",
                           "no common codec for mid 0"},
        NegotiateMatchCase{
            "h264_unknown_profile",
            video_offer("a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1;profile-level-id=58001f\r\n"), -1,
            "", "no common codec for mid 0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoleCase {
  const char* name;
  const char* offered_setup;
  const char* answered_setup;
  DtlsRole role;
};

class DtlsRoles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(DtlsRoles, AnswerTakesTheOtherRole) {
  auto r = answer(video_offer("a=rtpmap:96 VP8/90000\r\n", GetParam().offered_setup));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->negotiated.dtls_role, GetParam().role);
  EXPECT_NE(sdp::write(r->answer).find(fmt::format("a=setup:{}\r\n", GetParam().answered_setup)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Negotiate, DtlsRoles,
                         ::testing::Values(RoleCase{"actpass", "actpass", "active", DtlsRole::Client},
                                           RoleCase{"passive", "passive", "active", DtlsRole::Client},
                                           RoleCase{"active", "active", "passive", DtlsRole::Server}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Negotiate, OfferRejectsBadTransport) {
  auto no_fp = video_offer("a=rtpmap:96 VP8/90000\r\n");
  no_fp.erase(no_fp.find("a=fingerprint"), std::string("a=fingerprint:sha-256 01:02\r\n").size());
  EXPECT_EQ(answer(no_fp).error().text, "offer has no sha-256 fingerprint");
  auto no_ice = video_offer("a=rtpmap:96 VP8/90000\r\n");
  no_ice.erase(no_ice.find("a=ice-ufrag"), std::string("a=ice-ufrag:abcd\r\n").size());
  EXPECT_EQ(answer(no_ice).error().text, "offer has no ICE credentials");
}

TEST(Negotiate, OurOfferAnsweredByOurselves) {
  const auto codecs = program_codecs();
  const auto ext = program_extensions();
  MediaSpec video;
  video.mid = Mid("0");
  video.kind = MediaKind::Video;
  video.direction = Direction::SendOnly;
  video.payloads = offered_payloads(codecs, MediaKind::Video);
  video.extensions = offered_extensions(ext, MediaKind::Video);
  video.local_ssrcs = {{std::nullopt, 111, 222}};
  video.cname = "c";
  video.msid = "c 0";
  MediaSpec audio = video;
  audio.mid = Mid("1");
  audio.kind = MediaKind::Audio;
  audio.direction = Direction::SendRecv;
  audio.payloads = offered_payloads(codecs, MediaKind::Audio);
  audio.extensions = offered_extensions(ext, MediaKind::Audio);
  audio.local_ssrcs = {{std::nullopt, 333, 444}};
  MediaSpec app;
  app.mid = Mid("2");
  app.application = true;
  const std::vector<MediaSpec> offered = {video, audio, app};
  auto offer = build_offer(local_identity(), offered, 42);
  EXPECT_EQ(offer.media[0].formats.size(), 26u);  // 13 video entries, each with RTX
  EXPECT_EQ(offer.media[0].extmaps.size(), 7u);
  EXPECT_EQ(offer.media[1].extmaps.size(), 5u);

  auto reparsed = sdp::parse(sdp::write(offer));
  ASSERT_TRUE(reparsed);
  auto answered = answer_offer({codecs, ext}, local_identity(), *reparsed, counter_ssrc);
  ASSERT_TRUE(answered) << answered.error().text;
  const auto& theirs = answered->second;
  EXPECT_EQ(theirs.media[0].direction, Direction::RecvOnly);
  ASSERT_EQ(theirs.media[0].remote_ssrcs.size(), 1u);
  EXPECT_EQ(theirs.media[0].remote_ssrcs[0].ssrc, 111u);
  EXPECT_EQ(theirs.media[0].remote_ssrcs[0].rtx, 222u);
  EXPECT_EQ(theirs.media[0].payloads.size(), 13u);

  auto answer_text = sdp::parse(sdp::write(answered->first));
  ASSERT_TRUE(answer_text);
  auto settled = apply_answer({codecs, ext}, offered, *answer_text);
  ASSERT_TRUE(settled) << settled.error().text;
  EXPECT_EQ(settled->dtls_role, DtlsRole::Server);  // the answerer took active
  EXPECT_EQ(settled->media[0].direction, Direction::SendOnly);
  EXPECT_EQ(settled->media[0].payloads, video.payloads);
  EXPECT_EQ(settled->media[1].direction, Direction::SendRecv);
  EXPECT_EQ(settled->media[1].remote_ssrcs.size(), 1u);
  EXPECT_EQ(settled->media[0].extensions.id_of(Extension::AbsCaptureTime), 5);
  EXPECT_EQ(settled->remote.candidates.size(), 1u);
}

}  // namespace
}  // namespace zorvane::rtc
