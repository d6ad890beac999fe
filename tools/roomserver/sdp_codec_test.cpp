#include "sdp_codec.hpp"

#include <gtest/gtest.h>

namespace zorvane::roomserver {
namespace {

TEST(SdpCodec, FirstPayloadOfTheVideoSection) {
  const char* sdp =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 98 96\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 VP9/90000\r\n"
      "a=fmtp:98 profile-id=0\r\na=fmtp:96 max-fr=60\r\n";
  auto codec = first_video_codec(sdp);
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->name, "VP9");
  EXPECT_EQ(codec->clock_rate, 90000u);
  EXPECT_EQ(codec->fmtp, "profile-id=0");
}

TEST(SdpCodec, PayloadWithoutParametersHasEmptyFmtp) {
  auto codec = first_video_codec("v=0\nm=video 9 RTP/AVP 96\na=rtpmap:96 VP8/90000\n");
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->name, "VP8");
  EXPECT_EQ(codec->fmtp, "");
}

TEST(SdpCodec, NothingWithoutVideoOrRtpmap) {
  EXPECT_FALSE(first_video_codec("v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"));
  EXPECT_FALSE(first_video_codec("v=0\r\nm=video 9 RTP/AVP 96\r\nm=audio 9 RTP/AVP 96\r\na=rtpmap:96 opus/48000\r\n"));
  EXPECT_FALSE(first_video_codec("v=0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/nope\r\n"));
  EXPECT_FALSE(first_video_codec(""));
}

}  // namespace
}  // namespace zorvane::roomserver
