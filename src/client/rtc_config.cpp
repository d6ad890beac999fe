#include "client/rtc_config.hpp"

#include <chrono>

namespace zorvane::client {

rtc::Config build_rtc(bool retransmission) {
  using namespace std::chrono_literals;
  rtc::Config config;
  config.rtp_mode(true).clear_codecs();
  config.enable_h264().enable_h265().enable_vp9().enable_av1().enable_vp8();
  config.stats_interval(1s).nack_window(4096);
  config.extensions().set(5, rtc::Extension::AbsCaptureTime);

  // The 10-bit H.265 entry that HDR transmissions send on.
  rtc::FormatParams main10;
  main10.profile_id = 2;
  main10.tier_flag = 0;
  main10.level_id = 180;
  config.codecs().add_config(
      rtc::PayloadParams{106, 110, rtc::Codec::H265, 90000, 0, main10, rtc::stock_video_feedback()});

  if (!retransmission) {
    auto& entries = config.codecs().mutable_entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].kind() != rtc::MediaKind::Video) continue;
      entries[i].rtx.reset();
      config.codecs().set_nack(i, false);
    }
  }
  return build_rtc_with_opus(std::move(config));
}

rtc::Config build_rtc_with_opus(rtc::Config config) {
  auto& codecs = config.codecs();
  codecs.remove_by_codec(rtc::Codec::Opus);
  rtc::FormatParams fmtp;
  fmtp.minptime = 10;
  fmtp.useinbandfec = true;
  rtc::FeedbackFlags fb;
  fb.transport_cc = true;
  codecs.add_config(rtc::PayloadParams{111, 112, rtc::Codec::Opus, 48000, 2, fmtp, fb});
  const auto entries = codecs.entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].codec == rtc::Codec::Opus) codecs.set_nack(i, true);
  config.send_buffer_audio(100);
  return config;
}

}  // namespace zorvane::client
