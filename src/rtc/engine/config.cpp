#include "rtc/engine/config.hpp"

#include <algorithm>

#include "rtc/engine/engine.hpp"

namespace zorvane::rtc {

Config::Config() : codecs_(CodecConfig::defaults()), extensions_(ExtensionMap::defaults()) {}

Config& Config::rtp_mode(bool on) {
  rtp_mode_ = on;
  return *this;
}

Config& Config::clear_codecs() {
  codecs_.clear();
  return *this;
}

#define ZORVANE_ENABLE(name, codec) \
  Config& Config::name(bool on) {   \
    codecs_.remove_by_codec(codec); \
    if (on) codecs_.name();         \
    return *this;                   \
  }
ZORVANE_ENABLE(enable_h264, Codec::H264)
ZORVANE_ENABLE(enable_h265, Codec::H265)
ZORVANE_ENABLE(enable_vp9, Codec::VP9)
ZORVANE_ENABLE(enable_av1, Codec::AV1)
ZORVANE_ENABLE(enable_vp8, Codec::VP8)
ZORVANE_ENABLE(enable_opus, Codec::Opus)
#undef ZORVANE_ENABLE

Config& Config::stats_interval(std::optional<Duration> interval) {
  stats_interval_ = interval;
  return *this;
}

Config& Config::nack_window(std::uint16_t packets) {
  nack_window_ = std::max<std::uint16_t>(packets, 100);
  return *this;
}

Config& Config::send_buffer_audio(std::size_t packets) {
  send_buffer_audio_ = std::max<std::size_t>(packets, 1);
  return *this;
}

Config& Config::send_buffer_video(std::size_t packets) {
  send_buffer_video_ = std::max<std::size_t>(packets, 1);
  return *this;
}

Config& Config::enable_bwe(std::optional<std::uint64_t> initial_bps) {
  bwe_ = initial_bps;
  return *this;
}

Config& Config::pace_media(bool on) {
  pace_media_ = on;
  return *this;
}

Config& Config::receive_media(bool on) {
  receive_media_ = on;
  return *this;
}

Config& Config::ice_lite(bool on) {
  ice_lite_ = on;
  return *this;
}

Config& Config::ice_timing(IceTiming timing) {
  ice_timing_ = timing;
  return *this;
}

Config& Config::dtls_cert(std::shared_ptr<const Certificate> cert) {
  cert_ = std::move(cert);
  return *this;
}

Engine Config::build(Instant start) const {
  return Engine(*this, start);
}

}  // namespace zorvane::rtc
