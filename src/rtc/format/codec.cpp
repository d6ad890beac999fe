#include "rtc/format/codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zorvane::rtc {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <class T>
std::optional<T> number(std::string_view s, int base = 10) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

PayloadParams video(std::uint8_t pt, std::uint8_t rtx, Codec c, FormatParams f) {
  return PayloadParams{pt, rtx, c, 90000, 0, std::move(f), stock_video_feedback()};
}

FormatParams h264(std::uint32_t plid, std::uint8_t mode) {
  FormatParams f;
  f.profile_level_id = plid;
  f.level_asymmetry_allowed = true;
  f.packetization_mode = mode;
  return f;
}

}  // namespace

std::string_view codec_name(Codec c) {
  switch (c) {
    case Codec::Opus:
      return "opus";
    case Codec::PCMU:
      return "PCMU";
    case Codec::PCMA:
      return "PCMA";
    case Codec::G722:
      return "G722";
    case Codec::CN:
      return "CN";
    case Codec::H264:
      return "H264";
    case Codec::H265:
      return "H265";
    case Codec::H266:
      return "H266";
    case Codec::VP8:
      return "VP8";
    case Codec::VP9:
      return "VP9";
    case Codec::AV1:
      return "AV1";
    case Codec::RTX:
      return "rtx";
    case Codec::Null:
      return "null";
    case Codec::Unknown:
      return "unknown";
  }
  return "unknown";
}

Codec codec_from_name(std::string_view name) {
  for (auto c : {Codec::Opus, Codec::PCMU, Codec::PCMA, Codec::G722, Codec::CN, Codec::H264, Codec::H265, Codec::H266,
                 Codec::VP8, Codec::VP9, Codec::AV1, Codec::RTX})
    if (iequals(name, codec_name(c))) return c;
  if (iequals(name, "AV1X")) return Codec::AV1;
  return Codec::Unknown;
}

MediaKind codec_kind(Codec c) {
  switch (c) {
    case Codec::Opus:
    case Codec::PCMU:
    case Codec::PCMA:
    case Codec::G722:
    case Codec::CN:
      return MediaKind::Audio;
    default:
      return MediaKind::Video;
  }
}

FormatParams FormatParams::parse(std::string_view text) {
  FormatParams f;
  while (!text.empty()) {
    auto semi = text.find(';');
    auto item = trim(text.substr(0, semi));
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    auto key = trim(item.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string_view{} : trim(item.substr(eq + 1));
    bool known = true;
    if (key == "profile-level-id" && value.size() == 6) {
      f.profile_level_id = number<std::uint32_t>(value, 16);
      known = f.profile_level_id.has_value();
    } else if (key == "level-asymmetry-allowed") {
      f.level_asymmetry_allowed = value == "1";
    } else if (key == "packetization-mode") {
      f.packetization_mode = number<std::uint8_t>(value);
      known = f.packetization_mode.has_value();
    } else if (key == "profile-id") {
      f.profile_id = number<std::uint8_t>(value);
      known = f.profile_id.has_value();
    } else if (key == "tier-flag") {
      f.tier_flag = number<std::uint8_t>(value);
      known = f.tier_flag.has_value();
    } else if (key == "level-id") {
      f.level_id = number<std::uint8_t>(value);
      known = f.level_id.has_value();
    } else if (key == "profile") {
      f.profile = number<std::uint8_t>(value);
      known = f.profile.has_value();
    } else if (key == "minptime") {
      f.minptime = number<std::uint32_t>(value);
      known = f.minptime.has_value();
    } else if (key == "useinbandfec") {
      f.useinbandfec = value == "1";
    } else if (key == "apt") {
      f.apt = number<std::uint8_t>(value);
      known = f.apt.has_value();
    } else {
      known = false;
    }
    if (!known) f.other.emplace_back(std::string(key), std::string(value));
  }
  return f;
}

std::string FormatParams::to_fmtp() const {
  std::vector<std::string> items;
  if (apt) items.push_back(fmt::format("apt={}", *apt));
  if (level_asymmetry_allowed)
    items.push_back(fmt::format("level-asymmetry-allowed={}", *level_asymmetry_allowed ? 1 : 0));
  if (packetization_mode) items.push_back(fmt::format("packetization-mode={}", *packetization_mode));
  if (profile_level_id) items.push_back(fmt::format("profile-level-id={:06x}", *profile_level_id));
  if (level_id) items.push_back(fmt::format("level-id={}", *level_id));
  if (profile_id) items.push_back(fmt::format("profile-id={}", *profile_id));
  if (tier_flag) items.push_back(fmt::format("tier-flag={}", *tier_flag));
  if (profile) items.push_back(fmt::format("profile={}", *profile));
  if (minptime) items.push_back(fmt::format("minptime={}", *minptime));
  if (useinbandfec) items.push_back(fmt::format("useinbandfec={}", *useinbandfec ? 1 : 0));
  for (const auto& [k, v] : other)
    items.push_back(v.empty() ? k : fmt::format("{}={}", k, v));
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ';';
    out += items[i];
  }
  return out;
}

H264Profile h264_profile(std::uint32_t plid) {
  const std::uint8_t idc = static_cast<std::uint8_t>(plid >> 16);
  const std::uint8_t iop = static_cast<std::uint8_t>(plid >> 8);
  switch (idc) {
    case 0x42:
      // constraint_set1 on Baseline means the Constrained Baseline subset.
      return (iop & 0x40) ? H264Profile::ConstrainedBaseline : H264Profile::Baseline;
    case 0x4d:
      return (iop & 0x80) ? H264Profile::ConstrainedBaseline : H264Profile::Main;
    case 0x58:
      return (iop & 0xc0) == 0xc0 ? H264Profile::ConstrainedBaseline : H264Profile::Unknown;
    case 0x64:
      return (iop & 0x0c) == 0x0c ? H264Profile::ConstrainedHigh : H264Profile::High;
    case 0xf4:
      return H264Profile::PredictiveHigh444;
    default:
      return H264Profile::Unknown;
  }
}

bool formats_match(const PayloadParams& ours, Codec codec, std::uint32_t clock, std::uint8_t channels,
                   const FormatParams& remote) {
  if (ours.codec != codec || ours.clock != clock) return false;
  if (codec == Codec::Opus && (channels ? channels : 1) != (ours.channels ? ours.channels : 1)) return false;
  switch (codec) {
    case Codec::H264: {
      // A missing profile-level-id means 420010 (Baseline), a missing mode 0 (RFC 6184 section 8.1).
      const auto a = h264_profile(ours.fmtp.profile_level_id.value_or(0x420010));
      const auto b = h264_profile(remote.profile_level_id.value_or(0x420010));
      return a != H264Profile::Unknown && a == b &&
             ours.fmtp.packetization_mode.value_or(0) == remote.packetization_mode.value_or(0);
    }
    case Codec::VP9:
      return ours.fmtp.profile_id.value_or(0) == remote.profile_id.value_or(0);
    case Codec::H265:
      return ours.fmtp.profile_id.value_or(1) == remote.profile_id.value_or(1);
    case Codec::AV1:
      return ours.fmtp.profile.value_or(0) == remote.profile.value_or(0);
    case Codec::Unknown:
      return false;
    default:
      return true;
  }
}

FeedbackFlags stock_video_feedback() {
  return FeedbackFlags{true, true, true, true, true};
}

void CodecConfig::remove_by_codec(Codec c) {
  std::erase_if(entries_, [c](const PayloadParams& p) { return p.codec == c; });
}

void CodecConfig::set_nack(std::size_t index, bool nack) {
  if (index < entries_.size()) entries_[index].fb.nack = nack;
}

const PayloadParams* CodecConfig::by_pt(std::uint8_t pt) const {
  for (const auto& e : entries_)
    if (e.pt == pt) return &e;
  return nullptr;
}

void CodecConfig::enable_h264() {
  add_config(video(127, 121, Codec::H264, h264(0x42001f, 1)));
  add_config(video(125, 107, Codec::H264, h264(0x42001f, 0)));
  add_config(video(108, 109, Codec::H264, h264(0x42e01f, 1)));
  add_config(video(124, 120, Codec::H264, h264(0x42e01f, 0)));
  add_config(video(123, 119, Codec::H264, h264(0x4d001f, 1)));
  add_config(video(35, 36, Codec::H264, h264(0x4d001f, 0)));
  add_config(video(114, 115, Codec::H264, h264(0x64001f, 1)));
}

void CodecConfig::enable_h265() {
  FormatParams f;
  f.profile_id = 1;
  f.tier_flag = 0;
  f.level_id = 180;
  add_config(video(102, 103, Codec::H265, f));
}

void CodecConfig::enable_vp9() {
  FormatParams p0;
  p0.profile_id = 0;
  add_config(video(98, 99, Codec::VP9, p0));
  FormatParams p2;
  p2.profile_id = 2;
  add_config(video(100, 101, Codec::VP9, p2));
}

void CodecConfig::enable_av1() {
  add_config(video(45, 46, Codec::AV1, {}));
}

void CodecConfig::enable_vp8() {
  add_config(video(96, 97, Codec::VP8, {}));
}

void CodecConfig::enable_opus() {
  FormatParams f;
  f.minptime = 10;
  f.useinbandfec = true;
  FeedbackFlags fb;
  fb.transport_cc = true;
  add_config(PayloadParams{111, std::nullopt, Codec::Opus, 48000, 2, f, fb});
}

CodecConfig CodecConfig::defaults() {
  CodecConfig c;
  c.enable_opus();
  c.enable_vp8();
  c.enable_h264();
  c.enable_vp9();
  c.enable_av1();
  c.enable_h265();
  return c;
}

}  // namespace zorvane::rtc
