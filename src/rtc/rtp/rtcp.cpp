#include "rtc/rtp/rtcp.hpp"

#include <algorithm>

#include "rtc/base/bytes.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::uint8_t kFmtNack = 1;
constexpr std::uint8_t kFmtPli = 1;
constexpr std::uint8_t kFmtFir = 4;
constexpr std::uint8_t kFmtAfb = 15;
constexpr std::uint8_t kSdesCname = 1;
constexpr std::uint8_t kXrRrtr = 4;
constexpr std::uint8_t kXrDlrr = 5;
constexpr std::size_t kMaxCount = 31;

std::unexpected<Error> truncated(const char* what) {
  return fail(Error::Kind::Rtp, fmt::format("RTCP {} truncated", what));
}

std::optional<ReportBlock> read_block(ByteReader& r) {
  if (r.remaining() < 24) return std::nullopt;
  ReportBlock b;
  b.ssrc = *r.u32();
  const std::uint32_t lost = *r.u32();
  b.fraction_lost = static_cast<std::uint8_t>(lost >> 24);
  // Sign-extend the 24-bit count.
  b.cumulative_lost = static_cast<std::int32_t>((lost & 0xffffff) << 8) >> 8;
  b.highest_seq = *r.u32();
  b.jitter = *r.u32();
  b.lsr = *r.u32();
  b.dlsr = *r.u32();
  return b;
}

Result<void> read_blocks(ByteReader& r, std::size_t count, std::vector<ReportBlock>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    auto b = read_block(r);
    if (!b) return truncated("report block");
    out.push_back(*b);
  }
  return {};
}

Result<Sdes> read_sdes(ByteReader& r, std::size_t count) {
  Sdes s;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = r.position();
    auto ssrc = r.u32();
    if (!ssrc) return truncated("SDES");
    Sdes::Chunk c{*ssrc, {}};
    for (;;) {
      auto type = r.u8();
      if (!type) return truncated("SDES");
      if (*type == 0) break;
      auto len = r.u8();
      if (!len) return truncated("SDES");
      auto text = r.take(*len);
      if (!text) return truncated("SDES");
      if (*type == kSdesCname) c.cname.assign(text->begin(), text->end());
    }
    // Chunks end on a 32-bit boundary: the terminating zero is followed by up to three more.
    const std::size_t used = r.position() - start;
    if (!r.skip((4 - used % 4) % 4)) return truncated("SDES");
    s.chunks.push_back(std::move(c));
  }
  return s;
}

Result<Bye> read_bye(ByteReader& r, std::size_t count) {
  Bye b;
  for (std::size_t i = 0; i < count; ++i) {
    auto s = r.u32();
    if (!s) return truncated("BYE");
    b.ssrcs.push_back(*s);
  }
  if (auto len = r.u8()) {
    auto text = r.take(*len);
    if (!text) return truncated("BYE");
    b.reason.assign(text->begin(), text->end());
  }
  return b;
}

Result<ExtendedReport> read_xr(ByteReader& r) {
  ExtendedReport x;
  auto ssrc = r.u32();
  if (!ssrc) return truncated("XR");
  x.ssrc = *ssrc;
  while (r.remaining() >= 4) {
    const std::uint8_t type = *r.u8();
    r.skip(1);
    const std::size_t words = *r.u16();
    auto block = r.take(words * 4);
    if (!block) return truncated("XR");
    ByteReader b(*block);
    if (type == kXrRrtr && words == 2) {
      x.rrtr_ntp = *b.u64();
    } else if (type == kXrDlrr) {
      while (b.remaining() >= 12)
        x.dlrr.push_back({*b.u32(), *b.u32(), *b.u32()});
    }
  }
  return x;
}

// One packet's body (after the common header, padding removed).
Result<std::optional<RtcpPacket>> read_packet(std::span<const std::uint8_t> whole, std::uint8_t pt, std::uint8_t count,
                                              std::span<const std::uint8_t> body) {
  ByteReader r(body);
  switch (pt) {
    case kRtcpSr: {
      if (r.remaining() < 24) return truncated("SR");
      SenderReport sr;
      sr.ssrc = *r.u32();
      sr.ntp = *r.u64();
      sr.rtp_time = *r.u32();
      sr.packets = *r.u32();
      sr.octets = *r.u32();
      if (auto b = read_blocks(r, count, sr.reports); !b) return std::unexpected(b.error());
      return RtcpPacket(std::move(sr));
    }
    case kRtcpRr: {
      auto ssrc = r.u32();
      if (!ssrc) return truncated("RR");
      ReceiverReport rr{*ssrc, {}};
      if (auto b = read_blocks(r, count, rr.reports); !b) return std::unexpected(b.error());
      return RtcpPacket(std::move(rr));
    }
    case kRtcpSdes: {
      auto s = read_sdes(r, count);
      if (!s) return std::unexpected(s.error());
      return RtcpPacket(std::move(*s));
    }
    case kRtcpBye: {
      auto b = read_bye(r, count);
      if (!b) return std::unexpected(b.error());
      return RtcpPacket(std::move(*b));
    }
    case kRtcpRtpfb: {
      if (count == kTwccFormat) {
        auto fb = parse_twcc_feedback(whole);
        if (!fb) return std::unexpected(fb.error());
        return RtcpPacket(std::move(*fb));
      }
      if (count != kFmtNack) return std::optional<RtcpPacket>();
      if (r.remaining() < 8) return truncated("NACK");
      Nack n;
      n.sender_ssrc = *r.u32();
      n.media_ssrc = *r.u32();
      while (r.remaining() >= 4) {
        const std::uint16_t pid = *r.u16();
        const std::uint16_t blp = *r.u16();
        n.seqs.push_back(pid);
        for (unsigned i = 0; i < 16; ++i)
          if (blp >> i & 1) n.seqs.push_back(static_cast<std::uint16_t>(pid + i + 1));
      }
      return RtcpPacket(std::move(n));
    }
    case kRtcpPsfb: {
      if (r.remaining() < 8) return truncated("feedback");
      const std::uint32_t sender = *r.u32();
      const std::uint32_t media = *r.u32();
      if (count == kFmtPli) return RtcpPacket(Pli{sender, media});
      if (count == kFmtFir) {
        Fir f{sender, {}};
        while (r.remaining() >= 8) {
          const std::uint32_t ssrc = *r.u32();
          const std::uint8_t seq = *r.u8();
          r.skip(3);
          f.entries.push_back({ssrc, seq});
        }
        return RtcpPacket(std::move(f));
      }
      if (count == kFmtAfb && r.remaining() >= 8 && body[8] == 'R' && body[9] == 'E' && body[10] == 'M' &&
          body[11] == 'B') {
        r.skip(4);
        Remb m;
        m.sender_ssrc = sender;
        const std::size_t n = *r.u8();
        const std::uint32_t v = *r.u24();
        m.bitrate = std::uint64_t{v & 0x3ffff} << (v >> 18);
        for (std::size_t i = 0; i < n; ++i) {
          auto s = r.u32();
          if (!s) return truncated("REMB");
          m.ssrcs.push_back(*s);
        }
        return RtcpPacket(std::move(m));
      }
      return std::optional<RtcpPacket>();
    }
    case kRtcpXr: {
      auto x = read_xr(r);
      if (!x) return std::unexpected(x.error());
      return RtcpPacket(std::move(*x));
    }
    default:
      return std::optional<RtcpPacket>();
  }
}

// Writes the common header with a zero length; `finish` pads and fills it in.
std::size_t begin(std::vector<std::uint8_t>& out, std::uint8_t count, std::uint8_t pt) {
  const std::size_t at = out.size();
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  out.push_back(pt);
  out.push_back(0);
  out.push_back(0);
  return at;
}

void finish(std::vector<std::uint8_t>& out, std::size_t at) {
  while ((out.size() - at) % 4)
    out.push_back(0);
  put_u16(out.data() + at + 2, static_cast<std::uint16_t>((out.size() - at) / 4 - 1));
}

void write_block(ByteWriter& w, const ReportBlock& b) {
  w.u32(b.ssrc);
  w.u32(std::uint32_t{b.fraction_lost} << 24 | (static_cast<std::uint32_t>(b.cumulative_lost) & 0xffffff));
  w.u32(b.highest_seq);
  w.u32(b.jitter);
  w.u32(b.lsr);
  w.u32(b.dlsr);
}

struct Writer {
  std::vector<std::uint8_t>& out;

  bool operator()(const SenderReport& sr) {
    if (sr.reports.size() > kMaxCount) return false;
    const auto at = begin(out, static_cast<std::uint8_t>(sr.reports.size()), kRtcpSr);
    ByteWriter w(out);
    w.u32(sr.ssrc);
    w.u64(sr.ntp);
    w.u32(sr.rtp_time);
    w.u32(sr.packets);
    w.u32(sr.octets);
    for (const auto& b : sr.reports)
      write_block(w, b);
    finish(out, at);
    return true;
  }
  bool operator()(const ReceiverReport& rr) {
    if (rr.reports.size() > kMaxCount) return false;
    const auto at = begin(out, static_cast<std::uint8_t>(rr.reports.size()), kRtcpRr);
    ByteWriter w(out);
    w.u32(rr.ssrc);
    for (const auto& b : rr.reports)
      write_block(w, b);
    finish(out, at);
    return true;
  }
  bool operator()(const Sdes& s) {
    if (s.chunks.size() > kMaxCount) return false;
    if (std::any_of(s.chunks.begin(), s.chunks.end(), [](const Sdes::Chunk& c) { return c.cname.size() > 255; }))
      return false;
    const auto at = begin(out, static_cast<std::uint8_t>(s.chunks.size()), kRtcpSdes);
    ByteWriter w(out);
    for (const auto& c : s.chunks) {
      const std::size_t start = out.size();
      w.u32(c.ssrc);
      w.u8(kSdesCname);
      w.u8(static_cast<std::uint8_t>(c.cname.size()));
      w.text(c.cname);
      // At least one terminating zero, then up to the boundary.
      w.u8(0);
      while ((out.size() - start) % 4)
        w.u8(0);
    }
    finish(out, at);
    return true;
  }
  bool operator()(const Bye& b) {
    if (b.ssrcs.size() > kMaxCount || b.reason.size() > 255) return false;
    const auto at = begin(out, static_cast<std::uint8_t>(b.ssrcs.size()), kRtcpBye);
    ByteWriter w(out);
    for (auto s : b.ssrcs)
      w.u32(s);
    if (!b.reason.empty()) {
      w.u8(static_cast<std::uint8_t>(b.reason.size()));
      w.text(b.reason);
    }
    finish(out, at);
    return true;
  }
  bool operator()(const Nack& n) {
    if (n.seqs.empty()) return false;
    const auto at = begin(out, kFmtNack, kRtcpRtpfb);
    ByteWriter w(out);
    w.u32(n.sender_ssrc);
    w.u32(n.media_ssrc);
    // Each pair covers its PID and the 16 numbers after it; numbers are taken in the order given.
    std::size_t i = 0;
    while (i < n.seqs.size()) {
      const std::uint16_t pid = n.seqs[i++];
      std::uint16_t blp = 0;
      while (i < n.seqs.size()) {
        const std::uint16_t d = static_cast<std::uint16_t>(n.seqs[i] - pid);
        if (d == 0) {
          ++i;
          continue;
        }
        if (d > 16) break;
        blp = static_cast<std::uint16_t>(blp | 1u << (d - 1));
        ++i;
      }
      w.u16(pid);
      w.u16(blp);
    }
    finish(out, at);
    return true;
  }
  bool operator()(const Pli& p) {
    const auto at = begin(out, kFmtPli, kRtcpPsfb);
    ByteWriter w(out);
    w.u32(p.sender_ssrc);
    w.u32(p.media_ssrc);
    finish(out, at);
    return true;
  }
  bool operator()(const Fir& f) {
    if (f.entries.empty()) return false;
    const auto at = begin(out, kFmtFir, kRtcpPsfb);
    ByteWriter w(out);
    w.u32(f.sender_ssrc);
    w.u32(0);
    for (const auto& e : f.entries) {
      w.u32(e.ssrc);
      w.u8(e.seq);
      w.zeros(3);
    }
    finish(out, at);
    return true;
  }
  bool operator()(const Remb& m) {
    if (m.ssrcs.size() > 255) return false;
    const auto at = begin(out, kFmtAfb, kRtcpPsfb);
    ByteWriter w(out);
    w.u32(m.sender_ssrc);
    w.u32(0);
    w.text("REMB");
    w.u8(static_cast<std::uint8_t>(m.ssrcs.size()));
    std::uint64_t mantissa = m.bitrate;
    std::uint32_t exp = 0;
    while (mantissa > 0x3ffff) {
      mantissa >>= 1;
      ++exp;
    }
    w.u24(exp << 18 | static_cast<std::uint32_t>(mantissa));
    for (auto s : m.ssrcs)
      w.u32(s);
    finish(out, at);
    return true;
  }
  bool operator()(const ExtendedReport& x) {
    const auto at = begin(out, 0, kRtcpXr);
    ByteWriter w(out);
    w.u32(x.ssrc);
    if (x.rrtr_ntp) {
      w.u8(kXrRrtr);
      w.u8(0);
      w.u16(2);
      w.u64(*x.rrtr_ntp);
    }
    if (!x.dlrr.empty()) {
      w.u8(kXrDlrr);
      w.u8(0);
      w.u16(static_cast<std::uint16_t>(3 * x.dlrr.size()));
      for (const auto& d : x.dlrr) {
        w.u32(d.ssrc);
        w.u32(d.lrr);
        w.u32(d.dlrr);
      }
    }
    finish(out, at);
    return true;
  }
  bool operator()(const TwccFeedback& fb) { return write_twcc_feedback(out, fb); }
};

}  // namespace

Result<std::vector<RtcpPacket>> parse_rtcp(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacket> out;
  std::size_t pos = 0;
  if (compound.size() < 4) return truncated("packet");
  while (pos < compound.size()) {
    const auto rest = compound.subspan(pos);
    if (rest.size() < 4) return truncated("packet");
    if (rest[0] >> 6 != 2) return fail(Error::Kind::Rtp, "RTCP: bad version");
    const std::size_t length = (std::size_t{get_u16(rest.data() + 2)} + 1) * 4;
    if (length > rest.size()) return truncated("packet");
    const auto whole = rest.first(length);
    std::size_t end = length;
    if (rest[0] & 0x20) {
      const std::size_t pad = whole[length - 1];
      if (pad == 0 || pad > length - 4) return fail(Error::Kind::Rtp, "RTCP: bad padding");
      end -= pad;
    }
    auto p = read_packet(whole, rest[1], rest[0] & 0x1f, whole.subspan(4, end - 4));
    if (!p) return std::unexpected(p.error());
    if (*p) out.push_back(std::move(**p));
    pos += length;
  }
  return out;
}

bool write_rtcp(std::vector<std::uint8_t>& out, const RtcpPacket& packet) {
  return std::visit(Writer{out}, packet);
}

}  // namespace zorvane::rtc
