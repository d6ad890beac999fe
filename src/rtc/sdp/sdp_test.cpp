#include "rtc/sdp/sdp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorvane::rtc::sdp {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(ZORVANE_RTC_TESTDATA) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct SdpFixtureCase {
  const char* name;
  const char* file;
  std::vector<std::string> mids;
  std::vector<std::string> kinds;
  std::size_t candidates_in_first;
  bool allow_mixed;
};

class SdpFixtures : public ::testing::TestWithParam<SdpFixtureCase> {};

TEST_P(SdpFixtures, ParseAndRewriteStably) {
  auto d = parse(fixture(GetParam().file));
  ASSERT_TRUE(d) << d.error().text;
  ASSERT_EQ(d->media.size(), GetParam().mids.size());
  for (std::size_t i = 0; i < d->media.size(); ++i) {
    EXPECT_EQ(d->media[i].mid, GetParam().mids[i]);
    EXPECT_EQ(d->media[i].media, GetParam().kinds[i]);
    EXPECT_TRUE(d->ice_ufrag_of(d->media[i]));
    EXPECT_TRUE(d->fingerprint_of(d->media[i]));
    EXPECT_EQ(d->setup_of(d->media[i]), Setup::ActPass);
  }
  EXPECT_EQ(d->bundle(), GetParam().mids);
  EXPECT_EQ(d->media[0].candidates.size(), GetParam().candidates_in_first);
  EXPECT_EQ(d->extmap_allow_mixed, GetParam().allow_mixed);
  // Writing is a fixed point after one round.
  const auto once = write(*d);
  auto again = parse(once);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(write(*again), once);
}

INSTANTIATE_TEST_SUITE_P(Sdp, SdpFixtures,
                         ::testing::Values(SdpFixtureCase{"webrtcbin",
                                                       "webrtcbin_offer.sdp",
                                                       {"video0", "audio1", "application2"},
                                                       {"video", "audio", "application"},
                                                       0,
                                                       false},
                                           SdpFixtureCase{"chromium_sendonly",
                                                       "chromium_offer_sendonly.sdp",
                                                       {"0", "1", "2"},
                                                       {"audio", "video", "application"},
                                                       2,
                                                       true},
                                           SdpFixtureCase{"chromium_recvonly",
                                                       "chromium_offer_recvonly.sdp",
                                                       {"0", "1", "2"},
                                                       {"video", "audio", "application"},
                                                       2,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sdp, WebrtcbinOfferDetails) {
  auto d = *parse(fixture("webrtcbin_offer.sdp"));
  const auto& v = d.media[0];
  EXPECT_TRUE(v.rtcp_mux && v.rtcp_mux_only && v.rtcp_rsize);
  ASSERT_TRUE(v.rtpmap(96));
  EXPECT_EQ(v.rtpmap(96)->encoding, "VP8");
  EXPECT_EQ(v.rtpmap(96)->clock, 90000u);
  EXPECT_EQ(v.rtcp_fbs.size(), 3u);
  EXPECT_EQ(v.ssrcs.size(), 2u);
  EXPECT_EQ(v.ssrcs[1].attribute, "cname");
  const auto& a = d.media[1];
  EXPECT_EQ(a.port, 0);
  EXPECT_TRUE(a.bundle_only);
  EXPECT_FALSE(a.rejected());
  EXPECT_EQ(a.rtpmap(111)->channels, 2);
  EXPECT_EQ(d.media[2].sctp_port, 5000);
  EXPECT_EQ(d.ice_options, "trickle");
}

TEST(Sdp, ChromiumOfferDetails) {
  auto d = *parse(fixture("chromium_offer_recvonly.sdp"));
  const auto& v = d.media[0];
  EXPECT_EQ(v.direction, Direction::RecvOnly);
  EXPECT_GE(v.extmaps.size(), 10u);
  EXPECT_EQ(v.extmaps[0].id, 1);
  bool saw_rtx = false;
  for (const auto& r : v.rtpmaps)
    saw_rtx |= r.encoding == "rtx";
  EXPECT_TRUE(saw_rtx);
  EXPECT_EQ(d.media[2].max_message_size, 262144u);
  ASSERT_FALSE(v.candidates.empty());
  EXPECT_TRUE(v.candidates[0].starts_with("candidate:"));
}

struct SdpErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class SdpErrors : public ::testing::TestWithParam<SdpErrorCase> {};

TEST_P(SdpErrors, GiveLineAndReason) {
  auto d = parse(GetParam().text);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Sdp, SdpErrors,
    ::testing::Values(
        SdpErrorCase{"empty", "", "SDP: empty description"},
        SdpErrorCase{"no_version", "o=- 1 2 IN IP4 0.0.0.0\r\n", "SDP: line 1: expected v=0"},
        SdpErrorCase{"garbage_line", "v=0\r\nhello\r\n", "SDP: line 2: not a type=value line"},
        SdpErrorCase{"bad_origin", "v=0\r\no=- x 2 IN IP4 0.0.0.0\r\n", "SDP: line 2: bad origin"},
        SdpErrorCase{"bad_media", "v=0\r\nm=video x UDP/TLS/RTP/SAVPF 96\r\n", "SDP: line 2: bad media line"},
        SdpErrorCase{"bad_rtpmap", "v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8\r\n",
                  "SDP: line 4: bad rtpmap"},
        SdpErrorCase{"rtpmap_pt_too_large", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 200\r\na=rtpmap:200 VP8/90000\r\n",
                  "SDP: line 3: bad rtpmap"},
        SdpErrorCase{"extmap_id_zero", "v=0\r\nm=video 9 P 96\r\na=extmap:0 urn:x\r\n", "SDP: line 3: bad extmap"},
        SdpErrorCase{"bad_ssrc", "v=0\r\nm=video 9 P 96\r\na=ssrc:abc cname:x\r\n", "SDP: line 3: bad ssrc"},
        SdpErrorCase{"bad_setup", "v=0\r\nm=video 9 P 96\r\na=setup:maybe\r\n", "SDP: line 3: bad setup"},
        SdpErrorCase{"bad_fingerprint", "v=0\r\na=fingerprint:sha-256\r\n", "SDP: line 2: bad fingerprint"},
        SdpErrorCase{"bad_rid", "v=0\r\nm=video 9 P 96\r\na=rid:h sideways\r\n", "SDP: line 3: bad rid"},
        SdpErrorCase{"bad_simulcast", "v=0\r\nm=video 9 P 96\r\na=simulcast:up h;m\r\n", "SDP: line 3: bad simulcast"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sdp, SimulcastAndRidsRoundTrip) {
  auto d = parse(
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
      "a=mid:0\r\na=rid:q send\r\na=rid:h send\r\na=rid:f send max-width=1280\r\na=simulcast:send q;~h;f,x\r\n");
  ASSERT_TRUE(d) << d.error().text;
  ASSERT_TRUE(d->media[0].simulcast);
  EXPECT_EQ(d->media[0].simulcast->send, (std::vector<std::string>{"q", "h", "f"}));
  EXPECT_EQ(d->media[0].rids[2].params, "max-width=1280");
  auto text = write(*d);
  EXPECT_NE(text.find("a=simulcast:send q;h;f\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=rid:f send max-width=1280\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::rtc::sdp
