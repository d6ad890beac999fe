#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "rtc/base/error.hpp"
#include "rtc/dtls/dtls.hpp"
#include "rtc/format/codec.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/rtp/rtp.hpp"

namespace zorvane::rtc {

class Engine;

// An engine configuration: a value type with builder-style setters.
class Config {
 public:
  Config();

  // Whole RTP packets in and out; the engine neither packetizes nor depacketizes (the only mode built).
  Config& rtp_mode(bool on);
  bool rtp_mode() const { return rtp_mode_; }

  Config& clear_codecs();
  // Appends the stock entries of a codec family, or removes every entry of it.
  Config& enable_h264(bool on = true);
  Config& enable_h265(bool on = true);
  Config& enable_vp9(bool on = true);
  Config& enable_av1(bool on = true);
  Config& enable_vp8(bool on = true);
  Config& enable_opus(bool on = true);
  CodecConfig& codecs() { return codecs_; }
  const CodecConfig& codecs() const { return codecs_; }

  // Statistics events every interval; none when absent (the default).
  Config& stats_interval(std::optional<Duration> interval);
  std::optional<Duration> stats_interval() const { return stats_interval_; }
  // Receive-side loss tracking per stream, in packets; at least 100.
  Config& nack_window(std::uint16_t packets);
  std::uint16_t nack_window() const { return nack_window_; }

  ExtensionMap& extensions() { return extensions_; }
  const ExtensionMap& extensions() const { return extensions_; }

  // Retransmission buffers of new send streams, in packets; must be above 0 (0 is taken as 1).
  Config& send_buffer_audio(std::size_t packets);
  std::size_t send_buffer_audio() const { return send_buffer_audio_; }
  Config& send_buffer_video(std::size_t packets);
  std::size_t send_buffer_video() const { return send_buffer_video_; }

  // Our own bandwidth estimation with an initial rate in bit/s; off by default.
  Config& enable_bwe(std::optional<std::uint64_t> initial_bps);
  std::optional<std::uint64_t> bwe() const { return bwe_; }
  // Whether the estimation's pacer holds new media to its rate (the default). Off, media leaves as it is written
  // (for media already paced where it was sent) and only retransmissions and padding wait for the pacer, behind
  // the media's bytes.
  Config& pace_media(bool on);
  bool pace_media() const { return pace_media_; }

  // Whether the connection takes media from the remote (the default); off, an answer only sends, whatever the
  // offer asked, and received RTP is dropped unread.
  Config& receive_media(bool on);
  bool receive_media() const { return receive_media_; }

  Config& ice_lite(bool on);
  bool ice_lite() const { return ice_lite_; }
  Config& ice_timing(IceTiming timing);
  const IceTiming& ice_timing() const { return ice_timing_; }

  // A certificate to share between engines; one is generated per engine when none is set.
  Config& dtls_cert(std::shared_ptr<const Certificate> cert);
  const std::shared_ptr<const Certificate>& dtls_cert() const { return cert_; }

  Engine build(Instant start) const;

 private:
  bool rtp_mode_ = false;
  CodecConfig codecs_;
  std::optional<Duration> stats_interval_;
  std::uint16_t nack_window_ = 100;
  ExtensionMap extensions_;
  std::size_t send_buffer_audio_ = 50;
  std::size_t send_buffer_video_ = 1000;
  std::optional<std::uint64_t> bwe_;
  bool pace_media_ = true;
  bool receive_media_ = true;
  bool ice_lite_ = false;
  IceTiming ice_timing_;
  std::shared_ptr<const Certificate> cert_;
};

}  // namespace zorvane::rtc
