#include "rtc/negotiate/negotiate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace zorvane::rtc {
namespace {

constexpr std::uint16_t kSctpPort = 5000;
constexpr std::uint32_t kMaxMessageSize = 262144;

std::unexpected<Error> bad(std::string text) {
  return fail(Error::Kind::Negotiation, std::move(text));
}

Direction direction_of(bool send, bool receive) {
  if (send && receive) return Direction::SendRecv;
  if (send) return Direction::SendOnly;
  if (receive) return Direction::RecvOnly;
  return Direction::Inactive;
}

std::optional<MediaKind> kind_of(std::string_view media) {
  if (media == "audio") return MediaKind::Audio;
  if (media == "video") return MediaKind::Video;
  return std::nullopt;
}

void write_feedback(sdp::MediaSection& m, std::uint8_t pt, const FeedbackFlags& fb) {
  if (fb.goog_remb) m.rtcp_fbs.push_back({pt, "goog-remb", ""});
  if (fb.transport_cc) m.rtcp_fbs.push_back({pt, "transport-cc", ""});
  if (fb.ccm_fir) m.rtcp_fbs.push_back({pt, "ccm", "fir"});
  if (fb.nack) m.rtcp_fbs.push_back({pt, "nack", ""});
  if (fb.nack_pli) m.rtcp_fbs.push_back({pt, "nack", "pli"});
}

FeedbackFlags feedback_in(const sdp::MediaSection& m, std::uint8_t pt) {
  FeedbackFlags f;
  for (const auto& fb : m.rtcp_fbs) {
    if (fb.pt && *fb.pt != pt) continue;
    if (fb.type == "goog-remb") f.goog_remb = true;
    if (fb.type == "transport-cc") f.transport_cc = true;
    if (fb.type == "ccm" && fb.param == "fir") f.ccm_fir = true;
    if (fb.type == "nack" && fb.param.empty()) f.nack = true;
    if (fb.type == "nack" && fb.param == "pli") f.nack_pli = true;
  }
  return f;
}

FeedbackFlags intersect(const FeedbackFlags& a, const FeedbackFlags& b) {
  return FeedbackFlags{a.transport_cc && b.transport_cc, a.nack && b.nack, a.nack_pli && b.nack_pli,
                       a.ccm_fir && b.ccm_fir, a.goog_remb && b.goog_remb};
}

// The payload type of the RTX format in `m` that repairs `pt`.
std::optional<std::uint8_t> rtx_for(const sdp::MediaSection& m, std::uint8_t pt) {
  for (const auto& r : m.rtpmaps) {
    if (codec_from_name(r.encoding) != Codec::RTX) continue;
    auto* f = m.fmtp(r.pt);
    if (f && FormatParams::parse(f->params).apt == pt) return r.pt;
  }
  return std::nullopt;
}

void write_payloads(sdp::MediaSection& m, const std::vector<PayloadParams>& payloads) {
  for (const auto& p : payloads) {
    m.formats.push_back(std::to_string(p.pt));
    m.rtpmaps.push_back({p.pt, std::string(codec_name(p.codec)), p.clock, p.channels});
    write_feedback(m, p.pt, p.fb);
    auto f = p.fmtp.to_fmtp();
    if (!f.empty()) m.fmtps.push_back({p.pt, f});
    if (p.rtx) {
      m.formats.push_back(std::to_string(*p.rtx));
      m.rtpmaps.push_back({*p.rtx, "rtx", p.clock, 0});
      m.fmtps.push_back({*p.rtx, fmt::format("apt={}", p.pt)});
    }
  }
}

void write_extensions(sdp::MediaSection& m, const ExtensionMap& ext) {
  for (const auto& [id, e] : ext.entries())
    m.extmaps.push_back({id, std::string(extension_uri(e)), std::nullopt});
}

void write_transport(sdp::MediaSection& m, const LocalIdentity& local, sdp::Setup setup) {
  m.ice_ufrag = local.ice.ufrag;
  m.ice_pwd = local.ice.pwd;
  m.ice_options = "trickle";
  m.fingerprint = sdp::Fingerprint{"sha-256", local.fingerprint};
  m.setup = setup;
  for (const auto& c : local.candidates)
    m.candidates.push_back(c.to_sdp_string());
}

void write_send_streams(sdp::MediaSection& m, const MediaSpec& spec) {
  if (!sdp::sends(spec.direction)) return;
  m.msid = spec.msid;
  if (!spec.send_rids.empty()) {
    sdp::Simulcast sim;
    for (const auto& r : spec.send_rids) {
      m.rids.push_back({r.str(), true, ""});
      sim.send.push_back(r.str());
    }
    m.simulcast = sim;
    return;
  }
  for (const auto& s : spec.local_ssrcs) {
    if (s.rtx) m.ssrc_groups.push_back({"FID", {s.ssrc, *s.rtx}});
    for (auto ssrc : {std::optional<std::uint32_t>(s.ssrc), s.rtx}) {
      if (!ssrc) continue;
      m.ssrcs.push_back({*ssrc, "cname", spec.cname});
      m.ssrcs.push_back({*ssrc, "msid", spec.msid});
    }
  }
}

std::vector<RemoteSsrc> remote_ssrcs_of(const sdp::MediaSection& m) {
  std::vector<RemoteSsrc> out;
  std::set<std::uint32_t> repair;
  for (const auto& g : m.ssrc_groups)
    if (g.semantics == "FID" && g.ssrcs.size() == 2) {
      out.push_back({g.ssrcs[0], g.ssrcs[1]});
      repair.insert(g.ssrcs[1]);
    }
  for (const auto& a : m.ssrcs) {
    if (repair.contains(a.ssrc)) continue;
    if (std::none_of(out.begin(), out.end(), [&](const RemoteSsrc& r) { return r.ssrc == a.ssrc; }))
      out.push_back({a.ssrc, std::nullopt});
  }
  return out;
}

ExtensionMap remote_extensions(const sdp::MediaSection& m, const ExtensionMap& enabled) {
  ExtensionMap out;
  for (const auto& e : m.extmaps) {
    const auto ext = extension_from_uri(e.uri);
    if (ext != Extension::Unknown && enabled.id_of(ext)) out.set(e.id, ext);
  }
  return out;
}

std::optional<Mid> mid_of(const std::string& s) {
  return Mid::from(s);
}

Result<RemoteTransport> transport_of(const sdp::SessionDescription& d, const char* what) {
  const sdp::MediaSection* first = nullptr;
  for (const auto& m : d.media)
    if (!m.rejected()) {
      first = &m;
      break;
    }
  if (!first) return bad(fmt::format("{} has no usable m-line", what));
  RemoteTransport t;
  auto ufrag = d.ice_ufrag_of(*first);
  auto pwd = d.ice_pwd_of(*first);
  if (!ufrag || !pwd) return bad(fmt::format("{} has no ICE credentials", what));
  t.ice = {*ufrag, *pwd};
  auto fp = d.fingerprint_of(*first);
  if (!fp || fp->algorithm != "sha-256") return bad(fmt::format("{} has no sha-256 fingerprint", what));
  t.fingerprint = fp->value;
  t.ice_lite = d.ice_lite;
  for (const auto& m : d.media)
    for (const auto& line : m.candidates)
      if (auto c = Candidate::parse(line); c && c->usable()) {
        if (std::find(t.candidates.begin(), t.candidates.end(), *c) == t.candidates.end()) t.candidates.push_back(*c);
      }
  return t;
}

std::optional<sdp::Setup> setup_of_first(const sdp::SessionDescription& d) {
  for (const auto& m : d.media)
    if (!m.rejected()) return d.setup_of(m);
  return d.setup;
}

bool allows_mixed(const sdp::SessionDescription& d) {
  return d.extmap_allow_mixed ||
         std::any_of(d.media.begin(), d.media.end(), [](const sdp::MediaSection& m) { return m.extmap_allow_mixed; });
}

}  // namespace

Result<SdpOffer> SdpOffer::parse(std::string_view text) {
  auto d = sdp::parse(text);
  if (!d) return std::unexpected(d.error());
  return SdpOffer(std::move(*d));
}

Result<SdpAnswer> SdpAnswer::parse(std::string_view text) {
  auto d = sdp::parse(text);
  if (!d) return std::unexpected(d.error());
  return SdpAnswer(std::move(*d));
}

std::vector<PayloadParams> offered_payloads(const CodecConfig& codecs, MediaKind kind) {
  std::vector<PayloadParams> out;
  for (const auto& e : codecs.entries())
    if (e.kind() == kind) out.push_back(e);
  return out;
}

ExtensionMap offered_extensions(const ExtensionMap& configured, MediaKind kind) {
  ExtensionMap out;
  for (const auto& [id, e] : configured.entries()) {
    const bool video_only = e == Extension::VideoOrientation || e == Extension::Rid || e == Extension::RepairedRid;
    const bool audio_only = e == Extension::AudioLevel;
    if ((kind == MediaKind::Audio && video_only) || (kind == MediaKind::Video && audio_only)) continue;
    out.set(id, e);
  }
  return out;
}

DtlsRole dtls_role_for_remote_setup(std::optional<sdp::Setup> remote, bool) {
  // The active side is the DTLS client: when they take it we serve, otherwise we connect.
  return remote == sdp::Setup::Active ? DtlsRole::Server : DtlsRole::Client;
}

sdp::SessionDescription build_offer(const LocalIdentity& local, const std::vector<MediaSpec>& media,
                                    std::uint64_t session_id) {
  sdp::SessionDescription d;
  d.session_id = session_id;
  d.extmap_allow_mixed = true;
  d.msid_semantic = " WMS";
  std::vector<std::string> bundle = {"BUNDLE"};
  for (const auto& spec : media) {
    bundle.push_back(spec.mid.str());
    sdp::MediaSection m;
    m.mid = spec.mid.str();
    write_transport(m, local, sdp::Setup::ActPass);
    if (spec.application) {
      m.media = "application";
      m.proto = "UDP/DTLS/SCTP";
      m.formats = {"webrtc-datachannel"};
      m.sctp_port = kSctpPort;
      m.max_message_size = kMaxMessageSize;
    } else {
      m.media = spec.kind == MediaKind::Audio ? "audio" : "video";
      m.proto = "UDP/TLS/RTP/SAVPF";
      m.direction = spec.direction;
      m.rtcp_mux = true;
      m.rtcp_rsize = true;
      write_extensions(m, spec.extensions);
      write_payloads(m, spec.payloads);
      write_send_streams(m, spec);
    }
    d.media.push_back(std::move(m));
  }
  d.groups.push_back(std::move(bundle));
  return d;
}

Result<std::pair<sdp::SessionDescription, Negotiated>> answer_offer(const NegotiationConfig& config,
                                                                    const LocalIdentity& local,
                                                                    const sdp::SessionDescription& offer,
                                                                    const std::function<std::uint32_t()>& new_ssrc) {
  if (offer.media.empty()) return bad("offer without media");
  auto transport = transport_of(offer, "offer");
  if (!transport) return std::unexpected(transport.error());
  Negotiated n;
  n.remote = std::move(*transport);
  n.dtls_role = dtls_role_for_remote_setup(setup_of_first(offer), true);
  n.two_byte_extensions = allows_mixed(offer);
  const sdp::Setup our_setup = n.dtls_role == DtlsRole::Client ? sdp::Setup::Active : sdp::Setup::Passive;

  sdp::SessionDescription a;
  a.session_id = offer.session_id ^ 0x5a5a5a5a5a5aULL;
  a.extmap_allow_mixed = n.two_byte_extensions;
  a.msid_semantic = " WMS";
  std::vector<std::string> bundle = {"BUNDLE"};
  const auto offered_bundle = offer.bundle();

  for (const auto& m : offer.media) {
    auto mid = mid_of(m.mid);
    if (m.mid.empty() || !mid) return bad(m.mid.empty() ? "offer m-line without mid" : "offer mid too long");
    sdp::MediaSection am;
    am.media = m.media;
    am.proto = m.proto;
    am.mid = m.mid;
    MediaSpec spec;
    spec.mid = *mid;
    auto kind = kind_of(m.media);
    const bool application = m.media == "application";
    if (m.rejected() || (!kind && !application)) {
      am.port = 0;
      am.formats = m.formats;
      am.direction = Direction::Inactive;
      spec.rejected = true;
      spec.application = application;
      a.media.push_back(std::move(am));
      n.media.push_back(std::move(spec));
      continue;
    }
    write_transport(am, local, our_setup);
    if (application) {
      spec.application = true;
      spec.remote_sctp_port = m.sctp_port;
      spec.remote_max_message_size = m.max_message_size;
      am.formats = m.formats;
      am.sctp_port = kSctpPort;
      am.max_message_size = kMaxMessageSize;
    } else {
      spec.kind = *kind;
      std::set<std::uint8_t> used;
      for (const auto& ours : config.codecs.entries()) {
        if (ours.kind() != *kind) continue;
        for (const auto& f : m.formats) {
          unsigned pt = 0;
          if (auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), pt); ec != std::errc{} || pt > 127)
            continue;
          const auto* rm = m.rtpmap(static_cast<std::uint8_t>(pt));
          if (!rm || used.contains(static_cast<std::uint8_t>(pt))) continue;
          const auto* fm = m.fmtp(static_cast<std::uint8_t>(pt));
          const auto params = fm ? FormatParams::parse(fm->params) : FormatParams{};
          if (!formats_match(ours, codec_from_name(rm->encoding), rm->clock, rm->channels, params)) continue;
          PayloadParams p = ours;
          p.pt = static_cast<std::uint8_t>(pt);
          p.rtx = ours.rtx ? rtx_for(m, p.pt) : std::nullopt;
          p.fb = intersect(ours.fb, feedback_in(m, p.pt));
          used.insert(p.pt);
          if (p.rtx) used.insert(*p.rtx);
          spec.payloads.push_back(std::move(p));
          break;
        }
      }
      if (spec.payloads.empty()) return bad(fmt::format("no common codec for mid {}", m.mid));
      spec.extensions = remote_extensions(m, config.extensions);
      spec.direction = sdp::reverse(m.direction);
      if (!config.receive_media) spec.direction = direction_of(sdp::sends(spec.direction), false);
      spec.remote_ssrcs = remote_ssrcs_of(m);
      for (const auto& r : m.rids)
        if (r.send)
          if (auto rid = Rid::from(r.id)) spec.recv_rids.push_back(*rid);
      spec.cname = local.cname;
      spec.msid = fmt::format("{} {}", local.cname, m.mid);
      if (sdp::sends(spec.direction)) {
        const bool rtx = std::any_of(spec.payloads.begin(), spec.payloads.end(),
                                     [](const PayloadParams& p) { return p.rtx.has_value(); });
        LocalSsrc s{std::nullopt, new_ssrc(), std::nullopt};
        if (rtx) s.rtx = new_ssrc();
        spec.local_ssrcs.push_back(s);
      }
      am.direction = spec.direction;
      am.rtcp_mux = true;
      am.rtcp_rsize = m.rtcp_rsize;
      write_extensions(am, spec.extensions);
      write_payloads(am, spec.payloads);
      write_send_streams(am, spec);
      if (!spec.recv_rids.empty()) {
        sdp::Simulcast sim;
        for (const auto& r : spec.recv_rids) {
          am.rids.push_back({r.str(), false, ""});
          sim.recv.push_back(r.str());
        }
        am.simulcast = sim;
      }
    }
    if (std::find(offered_bundle.begin(), offered_bundle.end(), m.mid) != offered_bundle.end()) bundle.push_back(m.mid);
    a.media.push_back(std::move(am));
    n.media.push_back(std::move(spec));
  }
  if (bundle.size() > 1) a.groups.push_back(std::move(bundle));
  return std::pair{std::move(a), std::move(n)};
}

Result<Negotiated> apply_answer(const NegotiationConfig& config, const std::vector<MediaSpec>& offered,
                                const sdp::SessionDescription& answer) {
  auto transport = transport_of(answer, "answer");
  if (!transport) return std::unexpected(transport.error());
  Negotiated n;
  n.remote = std::move(*transport);
  n.dtls_role = dtls_role_for_remote_setup(setup_of_first(answer), false);
  n.two_byte_extensions = allows_mixed(answer);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    MediaSpec spec = offered[i];
    const sdp::MediaSection* am = nullptr;
    for (const auto& m : answer.media)
      if (m.mid == spec.mid.view()) am = &m;
    if (!am && i < answer.media.size() && answer.media[i].mid.empty()) am = &answer.media[i];
    if (!am) return bad(fmt::format("answer lacks mid {}", spec.mid));
    if (am->rejected()) {
      spec.rejected = true;
      spec.direction = Direction::Inactive;
      n.media.push_back(std::move(spec));
      continue;
    }
    if (spec.application) {
      spec.remote_sctp_port = am->sctp_port;
      spec.remote_max_message_size = am->max_message_size;
      n.media.push_back(std::move(spec));
      continue;
    }
    std::vector<PayloadParams> payloads;
    for (const auto& rm : am->rtpmaps) {
      const Codec codec = codec_from_name(rm.encoding);
      if (codec == Codec::RTX) continue;
      const auto* fm = am->fmtp(rm.pt);
      const auto params = fm ? FormatParams::parse(fm->params) : FormatParams{};
      const PayloadParams* ours = nullptr;
      for (const auto& o : spec.payloads)
        if (o.pt == rm.pt && formats_match(o, codec, rm.clock, rm.channels, params)) ours = &o;
      if (!ours)
        for (const auto& o : spec.payloads)
          if (!ours && formats_match(o, codec, rm.clock, rm.channels, params)) ours = &o;
      if (!ours) continue;
      PayloadParams p = *ours;
      p.pt = rm.pt;
      p.rtx = ours->rtx ? rtx_for(*am, p.pt) : std::nullopt;
      p.fb = intersect(ours->fb, feedback_in(*am, p.pt));
      payloads.push_back(std::move(p));
    }
    if (payloads.empty()) return bad(fmt::format("no common codec for mid {}", spec.mid));
    spec.payloads = std::move(payloads);
    spec.extensions = remote_extensions(*am, config.extensions);
    const bool send = sdp::sends(spec.direction) && sdp::receives(am->direction);
    const bool receive = sdp::receives(spec.direction) && sdp::sends(am->direction);
    spec.direction = direction_of(send, receive);
    spec.remote_ssrcs = remote_ssrcs_of(*am);
    for (const auto& r : am->rids)
      if (r.send)
        if (auto rid = Rid::from(r.id)) spec.recv_rids.push_back(*rid);
    if (!send) spec.local_ssrcs.clear();
    // Without a negotiated retransmission format our RTX SSRCs carry nothing.
    if (std::none_of(spec.payloads.begin(), spec.payloads.end(),
                     [](const PayloadParams& p) { return p.rtx.has_value(); }))
      for (auto& s : spec.local_ssrcs)
        s.rtx.reset();
    n.media.push_back(std::move(spec));
  }
  return n;
}

}  // namespace zorvane::rtc
