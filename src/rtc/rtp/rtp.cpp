#include "rtc/rtp/rtp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "rtc/base/bytes.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::uint16_t kOneByteProfile = 0xBEDE;

std::unexpected<Error> bad(std::string_view what) {
  return fail(Error::Kind::Rtp, fmt::format("RTP: {}", what));
}

template <std::size_t N>
std::optional<FixedString<N>> text_of(std::span<const std::uint8_t> v) {
  return FixedString<N>::from(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

void read_value(ExtensionValues& ext, Extension e, std::span<const std::uint8_t> v) {
  switch (e) {
    case Extension::AudioLevel:
      if (v.size() >= 1) ext.audio_level = AudioLevel{(v[0] & 0x80) != 0, static_cast<std::uint8_t>(v[0] & 0x7f)};
      break;
    case Extension::AbsSendTime:
      if (v.size() == 3) ext.abs_send_time = std::uint32_t{v[0]} << 16 | std::uint32_t{v[1]} << 8 | v[2];
      break;
    case Extension::TransportCc:
      if (v.size() == 2) ext.transport_cc = get_u16(v.data());
      break;
    case Extension::Mid:
      ext.mid = text_of<16>(v);
      break;
    case Extension::Rid:
      ext.rid = text_of<8>(v);
      break;
    case Extension::RepairedRid:
      ext.repaired_rid = text_of<8>(v);
      break;
    case Extension::VideoOrientation:
      if (v.size() >= 1) ext.video_orientation = v[0];
      break;
    case Extension::AbsCaptureTime:
      if (v.size() == 8 || v.size() == 16) {
        AbsCaptureTime t{std::uint64_t{get_u32(v.data())} << 32 | get_u32(v.data() + 4), std::nullopt};
        if (v.size() == 16)
          t.clock_offset =
              static_cast<std::int64_t>(std::uint64_t{get_u32(v.data() + 8)} << 32 | get_u32(v.data() + 12));
        ext.abs_capture_time = t;
      }
      break;
    case Extension::Unknown:
      break;
  }
}

// Bytes a value takes on the wire; 0 when the value is absent.
std::size_t value_size(Extension e, const ExtensionValues& ext) {
  switch (e) {
    case Extension::AudioLevel:
      return ext.audio_level ? 1 : 0;
    case Extension::AbsSendTime:
      return ext.abs_send_time ? 3 : 0;
    case Extension::TransportCc:
      return ext.transport_cc ? 2 : 0;
    case Extension::Mid:
      return ext.mid ? ext.mid->size() : 0;
    case Extension::Rid:
      return ext.rid ? ext.rid->size() : 0;
    case Extension::RepairedRid:
      return ext.repaired_rid ? ext.repaired_rid->size() : 0;
    case Extension::VideoOrientation:
      return ext.video_orientation ? 1 : 0;
    case Extension::AbsCaptureTime:
      return ext.abs_capture_time ? (ext.abs_capture_time->clock_offset ? 16 : 8) : 0;
    case Extension::Unknown:
      return 0;
  }
  return 0;
}

// Writes a value of `value_size` bytes at `p`.
void write_value(std::uint8_t* p, Extension e, const ExtensionValues& ext) {
  const auto put_u64 = [](std::uint8_t* at, std::uint64_t v) {
    put_u32(at, static_cast<std::uint32_t>(v >> 32));
    put_u32(at + 4, static_cast<std::uint32_t>(v));
  };
  const auto put_text = [](std::uint8_t* at, std::string_view t) { std::copy(t.begin(), t.end(), at); };
  switch (e) {
    case Extension::AudioLevel:
      *p = static_cast<std::uint8_t>((ext.audio_level->voice ? 0x80 : 0) | (ext.audio_level->level & 0x7f));
      break;
    case Extension::AbsSendTime: {
      const std::uint32_t v = *ext.abs_send_time & 0xffffff;
      p[0] = static_cast<std::uint8_t>(v >> 16);
      put_u16(p + 1, static_cast<std::uint16_t>(v));
      break;
    }
    case Extension::TransportCc:
      put_u16(p, *ext.transport_cc);
      break;
    case Extension::Mid:
      put_text(p, ext.mid->view());
      break;
    case Extension::Rid:
      put_text(p, ext.rid->view());
      break;
    case Extension::RepairedRid:
      put_text(p, ext.repaired_rid->view());
      break;
    case Extension::VideoOrientation:
      *p = *ext.video_orientation;
      break;
    case Extension::AbsCaptureTime:
      put_u64(p, ext.abs_capture_time->ntp);
      if (ext.abs_capture_time->clock_offset)
        put_u64(p + 8, static_cast<std::uint64_t>(*ext.abs_capture_time->clock_offset));
      break;
    case Extension::Unknown:
      break;
  }
}

}  // namespace

std::string_view extension_uri(Extension e) {
  switch (e) {
    case Extension::AudioLevel:
      return "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
    case Extension::AbsSendTime:
      return "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
    case Extension::TransportCc:
      return "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
    case Extension::Mid:
      return "urn:ietf:params:rtp-hdrext:sdes:mid";
    case Extension::Rid:
      return "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
    case Extension::RepairedRid:
      return "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
    case Extension::VideoOrientation:
      return "urn:3gpp:video-orientation";
    case Extension::AbsCaptureTime:
      return "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time";
    case Extension::Unknown:
      return "";
  }
  return "";
}

Extension extension_from_uri(std::string_view uri) {
  for (auto e : {Extension::AudioLevel, Extension::AbsSendTime, Extension::TransportCc, Extension::Mid, Extension::Rid,
                 Extension::RepairedRid, Extension::VideoOrientation, Extension::AbsCaptureTime})
    if (extension_uri(e) == uri) return e;
  return Extension::Unknown;
}

ExtensionMap ExtensionMap::defaults() {
  ExtensionMap m;
  m.set(1, Extension::AudioLevel);
  m.set(2, Extension::AbsSendTime);
  m.set(3, Extension::TransportCc);
  m.set(4, Extension::Mid);
  m.set(10, Extension::Rid);
  m.set(11, Extension::RepairedRid);
  m.set(13, Extension::VideoOrientation);
  return m;
}

void ExtensionMap::set(std::uint8_t id, Extension e) {
  if (id == 0) return;
  remove(e);
  std::erase_if(list_, [id](const auto& p) { return p.first == id; });
  by_id_[id] = e;
  if (e == Extension::Unknown) return;
  auto at = std::lower_bound(list_.begin(), list_.end(), id, [](const auto& p, std::uint8_t i) { return p.first < i; });
  list_.insert(at, {id, e});
}

void ExtensionMap::remove(Extension e) {
  if (e == Extension::Unknown) return;
  for (const auto& [id, x] : list_)
    if (x == e) by_id_[id] = Extension::Unknown;
  std::erase_if(list_, [e](const auto& p) { return p.second == e; });
}

std::optional<Extension> ExtensionMap::lookup(std::uint8_t id) const {
  if (by_id_[id] == Extension::Unknown) return std::nullopt;
  return by_id_[id];
}

std::optional<std::uint8_t> ExtensionMap::id_of(Extension e) const {
  for (const auto& [id, x] : list_)
    if (x == e) return id;
  return std::nullopt;
}

Result<RtpHeader> parse_rtp(std::span<const std::uint8_t> p, const ExtensionMap& map) {
  if (p.size() < 12) return bad("packet too short");
  if ((p[0] >> 6) != 2) return bad("not version 2");
  RtpHeader h;
  const bool padding = p[0] & 0x20;
  const bool extension = p[0] & 0x10;
  h.csrc_count = p[0] & 0x0f;
  h.marker = p[1] & 0x80;
  h.pt = p[1] & 0x7f;
  h.seq = get_u16(p.data() + 2);
  h.timestamp = get_u32(p.data() + 4);
  h.ssrc = get_u32(p.data() + 8);
  std::size_t pos = 12 + 4u * h.csrc_count;
  if (pos > p.size()) return bad("CSRC list overruns the packet");
  if (extension) {
    if (p.size() - pos < 4) return bad("extension header overruns the packet");
    const std::uint16_t profile = get_u16(p.data() + pos);
    const std::size_t len = 4u * get_u16(p.data() + pos + 2);
    pos += 4;
    if (p.size() - pos < len) return bad("extension overruns the packet");
    auto block = p.subspan(pos, len);
    pos += len;
    const bool one_byte = profile == kOneByteProfile;
    const bool two_byte = (profile & 0xfff0) == 0x1000;
    std::size_t i = 0;
    while ((one_byte || two_byte) && i < block.size()) {
      const std::uint8_t b = block[i];
      if (b == 0) {  // padding between elements
        ++i;
        continue;
      }
      std::uint8_t id;
      std::size_t elen;
      if (one_byte) {
        id = b >> 4;
        if (id == 15) break;  // reserved: stop reading
        elen = (b & 0x0f) + 1u;
        i += 1;
      } else {
        if (i + 1 >= block.size()) return bad("extension element overruns the block");
        id = b;
        elen = block[i + 1];
        i += 2;
      }
      if (block.size() - i < elen) return bad("extension element overruns the block");
      if (auto e = map.lookup(id)) read_value(h.ext, *e, block.subspan(i, elen));
      i += elen;
    }
  }
  std::size_t end = p.size();
  if (padding) {
    const std::uint8_t pad = p.back();
    if (pad == 0 || pad > end - pos) return bad("bad padding");
    end -= pad;
  }
  h.header_len = pos;
  h.payload_len = end - pos;
  return h;
}

void write_rtp_header(std::vector<std::uint8_t>& out, bool marker, std::uint8_t pt, std::uint16_t seq,
                      std::uint32_t timestamp, std::uint32_t ssrc, const ExtensionValues& ext, const ExtensionMap& map,
                      bool two_byte_allowed) {
  // First pass: which values go out and in which form, and so the header's whole length; the second writes it
  // into one resize of `out`, no allocation or growth per byte on this path, which runs for every packet sent.
  // The sizes are kept for the second pass (a map longer than the buffer has them computed again).
  const auto& entries = map.entries();
  std::array<std::uint16_t, 16> sizes{};
  const bool kept = entries.size() <= sizes.size();
  bool need_two_byte = false;
  std::size_t values = 0;  // value bytes that go out in either form
  std::size_t count = 0;   // elements that go out in either form
  std::size_t one_byte_values = 0;
  std::size_t one_byte_count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [id, e] = entries[i];
    const auto n = value_size(e, ext);
    if (kept) sizes[i] = static_cast<std::uint16_t>(n);  // at most 16
    if (n == 0) continue;
    if (id > 14 || n > 16) {
      if (!two_byte_allowed || n > 255) continue;
      need_two_byte = true;
    } else {
      one_byte_values += n;
      ++one_byte_count;
    }
    values += n;
    ++count;
  }
  const bool any = count > 0;
  // Without the two-byte form only the one-byte elements go: each a one-byte head; with it, every element a
  // two-byte head. The block is padded to whole words.
  const std::size_t block = need_two_byte ? values + 2 * count : one_byte_values + one_byte_count;
  const std::size_t padded = (block + 3) / 4 * 4;
  const std::size_t at = out.size();
  out.resize(at + 12 + (any ? 4 + padded : 0));
  std::uint8_t* h = out.data() + at;
  h[0] = static_cast<std::uint8_t>(0x80 | (any ? 0x10 : 0));
  h[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (pt & 0x7f));
  put_u16(h + 2, seq);
  put_u32(h + 4, timestamp);
  put_u32(h + 8, ssrc);
  if (!any) return;
  put_u16(h + 12, need_two_byte ? 0x1000 : kOneByteProfile);
  put_u16(h + 14, static_cast<std::uint16_t>(padded / 4));
  std::uint8_t* w = h + 16;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [id, e] = entries[i];
    const std::size_t n = kept ? sizes[i] : value_size(e, ext);
    if (n == 0 || n > 255 || (!need_two_byte && (id > 14 || n > 16))) continue;
    if (need_two_byte) {
      *w++ = static_cast<std::uint8_t>(id);
      *w++ = static_cast<std::uint8_t>(n);
    } else {
      *w++ = static_cast<std::uint8_t>(id << 4 | (n - 1));
    }
    write_value(w, e, ext);
    w += n;
  }
  // The padding is the zeros the resize left.
}

std::uint32_t abs_send_time_of(Duration since_epoch) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  // 6.18 fixed point: (us << 18) / 1e6, wrapped at 64 s.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(us) << 18) / 1'000'000) & 0xffffff;
}

}  // namespace zorvane::rtc
