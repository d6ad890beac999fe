#include "rtc/sdp/sdp.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <charconv>

namespace zorvane::rtc::sdp {
namespace {

template <class T>
bool number(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto i = s.find(sep);
    auto tok = s.substr(0, i);
    if (!tok.empty()) out.push_back(tok);
    if (i == std::string_view::npos) break;
    s.remove_prefix(i + 1);
  }
  return out;
}

std::pair<std::string_view, std::string_view> cut(std::string_view s, char sep) {
  auto i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}};
  return {s.substr(0, i), s.substr(i + 1)};
}

std::optional<Direction> direction_of(std::string_view s) {
  if (s == "sendrecv") return Direction::SendRecv;
  if (s == "sendonly") return Direction::SendOnly;
  if (s == "recvonly") return Direction::RecvOnly;
  if (s == "inactive") return Direction::Inactive;
  return std::nullopt;
}

std::optional<Setup> setup_of_text(std::string_view s) {
  if (s == "actpass") return Setup::ActPass;
  if (s == "active") return Setup::Active;
  if (s == "passive") return Setup::Passive;
  if (s == "holdconn") return Setup::HoldConn;
  return std::nullopt;
}

std::string_view setup_name(Setup s) {
  switch (s) {
    case Setup::ActPass:
      return "actpass";
    case Setup::Active:
      return "active";
    case Setup::Passive:
      return "passive";
    case Setup::HoldConn:
      return "holdconn";
  }
  return "actpass";
}

std::optional<Fingerprint> fingerprint_of_text(std::string_view v) {
  auto [alg, value] = cut(v, ' ');
  if (alg.empty() || value.empty()) return std::nullopt;
  Fingerprint f{std::string(alg), std::string(value)};
  for (auto& c : f.algorithm)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : f.value)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return f;
}

// Attributes that may appear at session or media level; true when `name` was one of them.
template <class Target>
bool common_attribute(Target& t, std::string_view name, std::string_view value, bool& ok) {
  ok = true;
  if (name == "ice-ufrag") {
    t.ice_ufrag = std::string(value);
  } else if (name == "ice-pwd") {
    t.ice_pwd = std::string(value);
  } else if (name == "ice-options") {
    t.ice_options = std::string(value);
  } else if (name == "fingerprint") {
    auto f = fingerprint_of_text(value);
    ok = f.has_value();
    t.fingerprint = f;
  } else if (name == "setup") {
    auto s = setup_of_text(value);
    ok = s.has_value();
    t.setup = s;
  } else if (name == "extmap-allow-mixed") {
    t.extmap_allow_mixed = true;
  } else {
    return false;
  }
  return true;
}

// "96 VP8/90000" or "111 opus/48000/2".
std::optional<RtpMap> rtpmap_of(std::string_view value) {
  auto [pt_text, rest] = cut(value, ' ');
  auto parts = split(rest, '/');
  unsigned pt = 0, channels = 0;
  std::uint32_t clock = 0;
  if (!number(pt_text, pt) || pt > 127 || parts.size() < 2 || !number(parts[1], clock) ||
      (parts.size() > 2 && !number(parts[2], channels)) || channels > 255)
    return std::nullopt;
  return RtpMap{static_cast<std::uint8_t>(pt), std::string(parts[0]), clock, static_cast<std::uint8_t>(channels)};
}

// "96 key=value;…": the parameters are kept as text.
std::optional<Fmtp> fmtp_of(std::string_view value) {
  auto [pt_text, rest] = cut(value, ' ');
  unsigned pt = 0;
  if (!number(pt_text, pt) || pt > 127) return std::nullopt;
  return Fmtp{static_cast<std::uint8_t>(pt), std::string(rest)};
}

// "96 nack pli" or "* transport-cc".
std::optional<RtcpFb> rtcp_fb_of(std::string_view value) {
  auto f = split(value, ' ');
  if (f.size() < 2) return std::nullopt;
  RtcpFb fb;
  if (f[0] != "*") {
    unsigned pt = 0;
    if (!number(f[0], pt) || pt > 127) return std::nullopt;
    fb.pt = static_cast<std::uint8_t>(pt);
  }
  fb.type = std::string(f[1]);
  if (f.size() > 2) fb.param = std::string(f[2]);
  return fb;
}

// "3 urn:…" or "3/sendonly urn:…".
std::optional<ExtMap> extmap_of(std::string_view value) {
  auto f = split(value, ' ');
  if (f.size() < 2) return std::nullopt;
  auto [id_text, dir_text] = cut(f[0], '/');
  unsigned id = 0;
  if (!number(id_text, id) || id == 0 || id > 255) return std::nullopt;
  ExtMap e{static_cast<std::uint8_t>(id), std::string(f[1]), std::nullopt};
  if (!dir_text.empty()) {
    e.direction = direction_of(dir_text);
    if (!e.direction) return std::nullopt;
  }
  return e;
}

// "1234 cname:abc": the SSRC, the attribute's name and its value.
std::optional<SsrcAttr> ssrc_of(std::string_view value) {
  auto [ssrc_text, rest] = cut(value, ' ');
  auto [attr_name, attr_value] = cut(rest, ':');
  std::uint32_t ssrc = 0;
  if (!number(ssrc_text, ssrc) || attr_name.empty()) return std::nullopt;
  return SsrcAttr{ssrc, std::string(attr_name), std::string(attr_value)};
}

// "FID 1234 5678".
std::optional<SsrcGroup> ssrc_group_of(std::string_view value) {
  auto f = split(value, ' ');
  if (f.size() < 2) return std::nullopt;
  SsrcGroup g{std::string(f[0]), {}};
  for (std::size_t i = 1; i < f.size(); ++i) {
    std::uint32_t ssrc = 0;
    if (!number(f[i], ssrc)) return std::nullopt;
    g.ssrcs.push_back(ssrc);
  }
  return g;
}

// "h send" or "l recv max-width=320".
std::optional<RidLine> rid_of(std::string_view value) {
  auto f = split(value, ' ');
  if (f.size() < 2 || (f[1] != "send" && f[1] != "recv")) return std::nullopt;
  RidLine r{std::string(f[0]), f[1] == "send", {}};
  if (f.size() > 2) r.params = std::string(f[2]);
  return r;
}

// "send h;m;l" and/or "recv a,b;~c": paused streams (~) count, alternatives give way to their first.
std::optional<Simulcast> simulcast_of(std::string_view value) {
  Simulcast sim;
  auto f = split(value, ' ');
  if (f.size() != 2 && f.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i + 1 < f.size(); i += 2) {
    std::vector<std::string>* list = f[i] == "send" ? &sim.send : f[i] == "recv" ? &sim.recv : nullptr;
    if (!list) return std::nullopt;
    for (auto stream : split(f[i + 1], ';')) {
      auto first = split(stream, ',');
      if (first.empty()) return std::nullopt;
      auto id = first[0];
      if (id.starts_with('~')) id.remove_prefix(1);
      list->emplace_back(id);
    }
  }
  return sim;
}

// Appends the parsed value of a compound attribute; false when it does not parse.
template <class T>
bool append(std::vector<T>& to, std::optional<T> value) {
  if (!value) return false;
  to.push_back(std::move(*value));
  return true;
}

// An attribute of the session (before any m= line); false when its value is malformed.
bool session_attribute(SessionDescription& s, std::string_view name, std::string_view value, std::string_view line) {
  bool ok = true;
  if (common_attribute(s, name, value, ok)) return ok;
  if (name == "group") {
    auto f = split(value, ' ');
    if (f.empty()) return false;
    s.groups.emplace_back(f.begin(), f.end());
  } else if (name == "ice-lite") {
    s.ice_lite = true;
  } else if (name == "msid-semantic") {
    s.msid_semantic = std::string(value);
  } else {
    s.other.emplace_back(line);
  }
  return true;
}

// An attribute of an m= section; false when its value is malformed.
bool media_attribute(MediaSection& m, std::string_view name, std::string_view value, std::string_view line) {
  bool ok = true;
  if (common_attribute(m, name, value, ok)) return ok;
  if (auto d = direction_of(name); d && value.empty()) {
    m.direction = *d;
  } else if (name == "mid") {
    if (value.empty()) return false;
    m.mid = std::string(value);
  } else if (name == "rtcp-mux") {
    m.rtcp_mux = true;
  } else if (name == "rtcp-mux-only") {
    m.rtcp_mux_only = true;
  } else if (name == "rtcp-rsize") {
    m.rtcp_rsize = true;
  } else if (name == "bundle-only") {
    m.bundle_only = true;
  } else if (name == "end-of-candidates") {
    m.end_of_candidates = true;
  } else if (name == "candidate") {
    // Kept whole: the ICE side reads it (Candidate::parse).
    m.candidates.emplace_back(line);
  } else if (name == "rtpmap") {
    return append(m.rtpmaps, rtpmap_of(value));
  } else if (name == "fmtp") {
    return append(m.fmtps, fmtp_of(value));
  } else if (name == "rtcp-fb") {
    return append(m.rtcp_fbs, rtcp_fb_of(value));
  } else if (name == "extmap") {
    return append(m.extmaps, extmap_of(value));
  } else if (name == "ssrc") {
    return append(m.ssrcs, ssrc_of(value));
  } else if (name == "ssrc-group") {
    return append(m.ssrc_groups, ssrc_group_of(value));
  } else if (name == "msid") {
    m.msid = std::string(value);
  } else if (name == "rid") {
    return append(m.rids, rid_of(value));
  } else if (name == "simulcast") {
    auto sim = simulcast_of(value);
    if (!sim) return false;
    m.simulcast = std::move(*sim);
  } else if (name == "sctp-port") {
    std::uint16_t p = 0;
    if (!number(value, p)) return false;
    m.sctp_port = p;
  } else if (name == "max-message-size") {
    std::uint32_t p = 0;
    if (!number(value, p)) return false;
    m.max_message_size = p;
  } else {
    m.other.emplace_back(line);
  }
  return true;
}

}  // namespace

std::string_view direction_name(Direction d) {
  switch (d) {
    case Direction::SendRecv:
      return "sendrecv";
    case Direction::SendOnly:
      return "sendonly";
    case Direction::RecvOnly:
      return "recvonly";
    case Direction::Inactive:
      return "inactive";
  }
  return "sendrecv";
}

Direction reverse(Direction d) {
  switch (d) {
    case Direction::SendOnly:
      return Direction::RecvOnly;
    case Direction::RecvOnly:
      return Direction::SendOnly;
    default:
      return d;
  }
}

bool sends(Direction d) {
  return d == Direction::SendRecv || d == Direction::SendOnly;
}
bool receives(Direction d) {
  return d == Direction::SendRecv || d == Direction::RecvOnly;
}

const RtpMap* MediaSection::rtpmap(std::uint8_t pt) const {
  for (const auto& r : rtpmaps)
    if (r.pt == pt) return &r;
  return nullptr;
}

const Fmtp* MediaSection::fmtp(std::uint8_t pt) const {
  for (const auto& f : fmtps)
    if (f.pt == pt) return &f;
  return nullptr;
}

std::vector<std::string> SessionDescription::bundle() const {
  for (const auto& g : groups)
    if (!g.empty() && g[0] == "BUNDLE") return {g.begin() + 1, g.end()};
  return {};
}

Result<SessionDescription> parse(std::string_view text) {
  SessionDescription s;
  MediaSection* m = nullptr;
  std::size_t line_no = 0;
  bool saw_version = false;
  auto bad = [&line_no](std::string_view what) {
    return fail(Error::Kind::Sdp, fmt::format("SDP: line {}: {}", line_no, what));
  };
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=') return bad("not a type=value line");
    const char type = line[0];
    const std::string_view v = line.substr(2);
    if (!saw_version) {
      if (type != 'v' || v != "0") return bad("expected v=0");
      saw_version = true;
      continue;
    }
    switch (type) {
      case 'o': {
        auto f = split(v, ' ');
        if (f.size() != 6 || !number(f[1], s.session_id) || !number(f[2], s.session_version)) return bad("bad origin");
        s.origin_user = std::string(f[0]);
        s.origin_address = fmt::format("{} {} {}", f[3], f[4], f[5]);
        break;
      }
      case 's':
        s.name = std::string(v);
        break;
      case 'c':
        if (m) m->connection = std::string(v);
        break;
      case 'm': {
        auto f = split(v, ' ');
        MediaSection ms;
        unsigned port = 0;
        auto port_text = cut(f.empty() ? std::string_view{} : f.size() > 1 ? f[1] : std::string_view{}, '/').first;
        if (f.size() < 3 || !number(port_text, port) || port > 65535) return bad("bad media line");
        ms.media = std::string(f[0]);
        ms.port = static_cast<std::uint16_t>(port);
        ms.proto = std::string(f[2]);
        for (std::size_t i = 3; i < f.size(); ++i)
          ms.formats.emplace_back(f[i]);
        s.media.push_back(std::move(ms));
        m = &s.media.back();
        break;
      }
      case 'a': {
        auto [name, value] = cut(v, ':');
        const bool ok = m ? media_attribute(*m, name, value, v) : session_attribute(s, name, value, v);
        if (!ok) return bad(fmt::format("bad {}", name));
        break;
      }
      default:
        break;  // t=, b=, k=, r=, z=, i=, u=, e=, p= carry nothing the engine uses
    }
  }
  if (!saw_version) return fail(Error::Kind::Sdp, "SDP: empty description");
  return s;
}

std::string write(const SessionDescription& s) {
  std::string out;
  auto line = [&out](std::string_view l) {
    out.append(l);
    out.append("\r\n");
  };
  auto common = [&line](const auto& t) {
    if (t.ice_ufrag) line(fmt::format("a=ice-ufrag:{}", *t.ice_ufrag));
    if (t.ice_pwd) line(fmt::format("a=ice-pwd:{}", *t.ice_pwd));
    if (t.ice_options) line(fmt::format("a=ice-options:{}", *t.ice_options));
    if (t.fingerprint) line(fmt::format("a=fingerprint:{} {}", t.fingerprint->algorithm, t.fingerprint->value));
    if (t.setup) line(fmt::format("a=setup:{}", setup_name(*t.setup)));
  };
  line("v=0");
  line(fmt::format("o={} {} {} {}", s.origin_user, s.session_id, s.session_version, s.origin_address));
  line(fmt::format("s={}", s.name));
  line("t=0 0");
  for (const auto& g : s.groups)
    line(fmt::format("a=group:{}", fmt::join(g, " ")));
  if (s.ice_lite) line("a=ice-lite");
  common(s);
  if (s.extmap_allow_mixed) line("a=extmap-allow-mixed");
  if (s.msid_semantic) line(fmt::format("a=msid-semantic:{}", *s.msid_semantic));
  for (const auto& o : s.other)
    line(fmt::format("a={}", o));
  for (const auto& m : s.media) {
    line(fmt::format("m={} {} {} {}", m.media, m.port, m.proto, fmt::join(m.formats, " ")));
    line(fmt::format("c={}", m.connection));
    if (m.bundle_only) line("a=bundle-only");
    common(m);
    if (!m.mid.empty()) line(fmt::format("a=mid:{}", m.mid));
    for (const auto& c : m.candidates)
      line(fmt::format("a={}", c));
    if (m.end_of_candidates) line("a=end-of-candidates");
    if (m.extmap_allow_mixed) line("a=extmap-allow-mixed");
    for (const auto& e : m.extmaps) {
      if (e.direction)
        line(fmt::format("a=extmap:{}/{} {}", e.id, direction_name(*e.direction), e.uri));
      else
        line(fmt::format("a=extmap:{} {}", e.id, e.uri));
    }
    if (m.media != "application") line(fmt::format("a={}", direction_name(m.direction)));
    if (m.msid) line(fmt::format("a=msid:{}", *m.msid));
    if (m.rtcp_mux) line("a=rtcp-mux");
    if (m.rtcp_mux_only) line("a=rtcp-mux-only");
    if (m.rtcp_rsize) line("a=rtcp-rsize");
    for (const auto& r : m.rtpmaps) {
      if (r.channels)
        line(fmt::format("a=rtpmap:{} {}/{}/{}", r.pt, r.encoding, r.clock, r.channels));
      else
        line(fmt::format("a=rtpmap:{} {}/{}", r.pt, r.encoding, r.clock));
      for (const auto& fb : m.rtcp_fbs)
        if (fb.pt == r.pt)
          line(fb.param.empty() ? fmt::format("a=rtcp-fb:{} {}", r.pt, fb.type)
                                : fmt::format("a=rtcp-fb:{} {} {}", r.pt, fb.type, fb.param));
      if (auto* f = m.fmtp(r.pt)) line(fmt::format("a=fmtp:{} {}", f->pt, f->params));
    }
    for (const auto& fb : m.rtcp_fbs)
      if (!fb.pt)
        line(fb.param.empty() ? fmt::format("a=rtcp-fb:* {}", fb.type)
                              : fmt::format("a=rtcp-fb:* {} {}", fb.type, fb.param));
    for (const auto& r : m.rids)
      line(r.params.empty() ? fmt::format("a=rid:{} {}", r.id, r.send ? "send" : "recv")
                            : fmt::format("a=rid:{} {} {}", r.id, r.send ? "send" : "recv", r.params));
    if (m.simulcast) {
      std::string sim = "a=simulcast:";
      if (!m.simulcast->send.empty()) sim += fmt::format("send {}", fmt::join(m.simulcast->send, ";"));
      if (!m.simulcast->recv.empty())
        sim += fmt::format("{}recv {}", m.simulcast->send.empty() ? "" : " ", fmt::join(m.simulcast->recv, ";"));
      line(sim);
    }
    for (const auto& g : m.ssrc_groups)
      line(fmt::format("a=ssrc-group:{} {}", g.semantics, fmt::join(g.ssrcs, " ")));
    for (const auto& a : m.ssrcs)
      line(a.value.empty() ? fmt::format("a=ssrc:{} {}", a.ssrc, a.attribute)
                           : fmt::format("a=ssrc:{} {}:{}", a.ssrc, a.attribute, a.value));
    if (m.sctp_port) line(fmt::format("a=sctp-port:{}", *m.sctp_port));
    if (m.max_message_size) line(fmt::format("a=max-message-size:{}", *m.max_message_size));
    for (const auto& o : m.other)
      line(fmt::format("a={}", o));
  }
  return out;
}

}  // namespace zorvane::rtc::sdp
