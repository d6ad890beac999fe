#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::rtc {

enum class Codec : std::uint8_t { Opus, PCMU, PCMA, G722, CN, H264, H265, H266, VP8, VP9, AV1, RTX, Null, Unknown };
enum class MediaKind : std::uint8_t { Audio, Video };

// The encoding name as rtpmap writes it ("opus", "H264", "rtx").
std::string_view codec_name(Codec c);
// Case-insensitive; Unknown for names the engine has no entry for.
Codec codec_from_name(std::string_view name);
MediaKind codec_kind(Codec c);

// The fmtp parameters the engine understands; anything else is kept in `other` as given.
struct FormatParams {
  std::optional<std::uint32_t> profile_level_id;   // H.264, 24 bits
  std::optional<bool> level_asymmetry_allowed;     // H.264
  std::optional<std::uint8_t> packetization_mode;  // H.264
  std::optional<std::uint8_t> profile_id;          // VP9 and H.265
  std::optional<std::uint8_t> tier_flag;           // H.265
  std::optional<std::uint8_t> level_id;            // H.265
  std::optional<std::uint8_t> profile;             // AV1
  std::optional<std::uint32_t> minptime;           // Opus
  std::optional<bool> useinbandfec;                // Opus
  std::optional<std::uint8_t> apt;                 // RTX: the payload type it repairs
  std::vector<std::pair<std::string, std::string>> other;

  static FormatParams parse(std::string_view fmtp);
  // "key=value;…" in a stable order; empty when there is nothing to say.
  std::string to_fmtp() const;
  friend bool operator==(const FormatParams&, const FormatParams&) = default;
};

struct FeedbackFlags {
  bool transport_cc = false;
  bool nack = false;
  bool nack_pli = false;
  bool ccm_fir = false;
  bool goog_remb = false;
  friend bool operator==(const FeedbackFlags&, const FeedbackFlags&) = default;
};

// One codec table entry: payload type, optional retransmission payload type and the codec's parameters.
struct PayloadParams {
  std::uint8_t pt = 0;
  std::optional<std::uint8_t> rtx;
  Codec codec = Codec::Unknown;
  std::uint32_t clock = 90000;
  std::uint8_t channels = 0;  // 0 for video
  FormatParams fmtp;
  FeedbackFlags fb;

  MediaKind kind() const { return codec_kind(codec); }
  // H.265 profile-id 2.
  bool is_main10() const { return codec == Codec::H265 && fmtp.profile_id.value_or(1) == 2; }
  friend bool operator==(const PayloadParams&, const PayloadParams&) = default;
};

enum class H264Profile : std::uint8_t {
  ConstrainedBaseline,
  Baseline,
  Main,
  ConstrainedHigh,
  High,
  PredictiveHigh444,
  Unknown
};
// The profile that a profile-level-id names (RFC 6184 table 5, as browsers read it).
H264Profile h264_profile(std::uint32_t profile_level_id);

// Whether a remote format can be received and sent by our entry: same codec, clock and channels, and for
// H.264 the same profile and packetization mode, for VP9 and H.265 the same profile-id, for AV1 the same profile.
bool formats_match(const PayloadParams& ours, Codec codec, std::uint32_t clock, std::uint8_t channels,
                   const FormatParams& remote);

// The codec table of an engine configuration, in order of preference.
class CodecConfig {
 public:
  std::span<const PayloadParams> entries() const { return entries_; }
  std::vector<PayloadParams>& mutable_entries() { return entries_; }
  void clear() { entries_.clear(); }
  void add_config(PayloadParams p) { entries_.push_back(std::move(p)); }
  void remove_by_codec(Codec c);
  void set_nack(std::size_t index, bool nack);
  const PayloadParams* by_pt(std::uint8_t pt) const;

  // The stock entries, appended in the order of the stock table.
  void enable_h264();
  void enable_h265();
  void enable_vp9();
  void enable_av1();
  void enable_vp8();
  void enable_opus();

  // Opus, VP8, H.264, VP9, AV1, H.265 Main: what an engine offers when nobody configured it.
  static CodecConfig defaults();

 private:
  std::vector<PayloadParams> entries_;
};

// Video entries announce every feedback kind; the Opus entry only transport-wide congestion control.
FeedbackFlags stock_video_feedback();

}  // namespace zorvane::rtc
