#include "rtc/ice/candidate.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <vector>

namespace zorvane::rtc {
namespace {

std::uint8_t type_preference(CandidateKind k) {
  switch (k) {
    case CandidateKind::Host:
      return 126;
    case CandidateKind::PeerReflexive:
      return 110;
    case CandidateKind::ServerReflexive:
      return 100;
    case CandidateKind::Relayed:
      return 0;
  }
  return 0;
}

std::string foundation_of(CandidateKind kind, const SocketAddr& base, std::string_view transport) {
  // Same type, base IP and transport give the same foundation (RFC 8445 section 5.1.1.3).
  std::uint32_t h = 2166136261u;
  auto mix = [&h](std::uint8_t b) {
    h ^= b;
    h *= 16777619u;
  };
  mix(static_cast<std::uint8_t>(kind));
  for (auto b : base.ip_bytes())
    mix(b);
  for (char c : transport)
    mix(static_cast<std::uint8_t>(c));
  return std::to_string(h);
}

std::unexpected<Error> bad(std::string_view what) {
  return fail(Error::Kind::Parse, fmt::format("candidate: {}", what));
}

template <class T>
bool to_number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::uint32_t candidate_priority(CandidateKind kind, std::uint16_t local_preference) {
  return (std::uint32_t{type_preference(kind)} << 24) | (std::uint32_t{local_preference} << 8) | (256 - 1);
}

Result<Candidate> Candidate::make(CandidateKind kind, SocketAddr addr, SocketAddr base, std::string_view proto) {
  if (!iequals(proto, "udp")) return fail(Error::Kind::Ice, fmt::format("unsupported candidate protocol {}", proto));
  if (addr.is_unspecified()) return fail(Error::Kind::Ice, fmt::format("unusable candidate address {}", addr));
  if (addr.port() == 0) return fail(Error::Kind::Ice, fmt::format("candidate address {} has no port", addr));
  if (kind != CandidateKind::Host && (base.is_unspecified() || base.port() == 0))
    return fail(Error::Kind::Ice, fmt::format("unusable candidate base {}", base));
  if (kind != CandidateKind::Host && base.family() != addr.family() && kind != CandidateKind::Relayed)
    return fail(Error::Kind::Ice, "candidate base of another address family");
  Candidate c;
  c.kind_ = kind;
  c.addr_ = addr;
  c.base_ = kind == CandidateKind::Host ? addr : base;
  if (kind != CandidateKind::Host) c.related_ = base;
  c.priority_ = candidate_priority(kind);
  c.foundation_ = foundation_of(kind, c.base_, "udp");
  return c;
}

Result<Candidate> Candidate::host(SocketAddr addr, std::string_view proto) {
  return make(CandidateKind::Host, addr, addr, proto);
}

Result<Candidate> Candidate::server_reflexive(SocketAddr addr, SocketAddr base, std::string_view proto) {
  return make(CandidateKind::ServerReflexive, addr, base, proto);
}

Result<Candidate> Candidate::relayed(SocketAddr addr, SocketAddr base, std::string_view proto) {
  return make(CandidateKind::Relayed, addr, base, proto);
}

Candidate Candidate::peer_reflexive(SocketAddr addr, SocketAddr base, std::uint32_t priority) {
  Candidate c;
  c.kind_ = CandidateKind::PeerReflexive;
  c.addr_ = addr;
  c.base_ = base;
  c.related_ = base;
  c.priority_ = priority;
  c.foundation_ = foundation_of(CandidateKind::PeerReflexive, base, "udp");
  return c;
}

Result<Candidate> Candidate::parse(std::string_view line) {
  if (line.starts_with("a=")) line.remove_prefix(2);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.remove_suffix(1);
  if (!line.starts_with("candidate:")) return bad("missing \"candidate:\"");
  line.remove_prefix(10);
  std::vector<std::string_view> f;
  while (!line.empty()) {
    auto sp = line.find(' ');
    auto tok = line.substr(0, sp);
    if (!tok.empty()) f.push_back(tok);
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  if (f.size() < 8) return bad("missing fields");
  Candidate c;
  c.foundation_ = std::string(f[0]);
  if (c.foundation_.size() > 32) return bad("bad foundation");
  if (!to_number(f[1], c.component_) || c.component_ == 0 || c.component_ > 256) return bad("bad component");
  c.transport_ = std::string(f[2]);
  for (auto& ch : c.transport_)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!to_number(f[3], c.priority_) || c.priority_ == 0) return bad("bad priority");
  unsigned port = 0;
  if (!to_number(f[5], port) || port > 65535) return bad("bad port");
  if (auto a = SocketAddr::parse_ip(f[4], static_cast<std::uint16_t>(port))) {
    c.addr_ = *a;
  } else {
    // A host name is kept as text: Chromium hides host addresses behind mDNS names the agent cannot use.
    for (char ch : f[4])
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_'))
        return bad("bad address");
    c.hostname_ = std::string(f[4]);
    c.addr_.set_port(static_cast<std::uint16_t>(port));
  }
  if (f[6] != "typ") return bad("missing \"typ\"");
  if (f[7] == "host")
    c.kind_ = CandidateKind::Host;
  else if (f[7] == "srflx")
    c.kind_ = CandidateKind::ServerReflexive;
  else if (f[7] == "prflx")
    c.kind_ = CandidateKind::PeerReflexive;
  else if (f[7] == "relay")
    c.kind_ = CandidateKind::Relayed;
  else
    return bad("bad type");
  std::optional<std::string_view> raddr;
  std::optional<unsigned> rport;
  for (std::size_t i = 8; i + 1 < f.size(); i += 2) {
    if (f[i] == "raddr") {
      raddr = f[i + 1];
    } else if (f[i] == "rport") {
      unsigned rp = 0;
      if (!to_number(f[i + 1], rp) || rp > 65535) return bad("bad rport");
      rport = rp;
    } else if (f[i] == "ufrag") {
      c.ufrag_ = std::string(f[i + 1]);
    }
  }
  if (f.size() > 8 && (f.size() - 8) % 2 != 0) return bad("extension without value");
  if (raddr) {
    if (auto r = SocketAddr::parse_ip(*raddr, static_cast<std::uint16_t>(rport.value_or(0)))) c.related_ = *r;
  }
  c.base_ = c.addr_;
  return c;
}

bool Candidate::usable() const {
  return transport_ == "udp" && component_ == 1 && hostname_.empty();
}

std::string_view Candidate::kind_name() const {
  switch (kind_) {
    case CandidateKind::Host:
      return "host";
    case CandidateKind::ServerReflexive:
      return "srflx";
    case CandidateKind::PeerReflexive:
      return "prflx";
    case CandidateKind::Relayed:
      return "relay";
  }
  return "host";
}

std::string Candidate::to_sdp_string() const {
  std::string s = fmt::format("candidate:{} {} {} {} {} {} typ {}", foundation_, component_, transport_, priority_,
                              hostname_.empty() ? addr_.ip_string() : hostname_, addr_.port(), kind_name());
  if (related_) s += fmt::format(" raddr {} rport {}", related_->ip_string(), related_->port());
  if (ufrag_) s += fmt::format(" ufrag {}", *ufrag_);
  return s;
}

}  // namespace zorvane::rtc
