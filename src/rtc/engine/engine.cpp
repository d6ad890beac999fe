#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/overloaded.hpp"
#include "rtc/base/random.hpp"
#include "rtc/engine/engine_state.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::size_t kMaxEarlyDtls = 16;

// The datagram's parser guarantees the header: 12 bytes for RTP, 8 for RTCP.
std::uint32_t big_endian_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
constexpr Duration kReportInterval = std::chrono::seconds(1);

std::shared_ptr<const Certificate> certificate_for(const Config& config, std::optional<Error>& error) {
  if (config.dtls_cert()) return config.dtls_cert();
  auto c = Certificate::generate();
  if (!c) {
    error = c.error();
    return nullptr;
  }
  return *c;
}

}  // namespace

std::vector<std::uint8_t> Media::payload_types() const {
  std::vector<std::uint8_t> out;
  for (const auto& p : spec_.payloads)
    out.push_back(p.pt);
  return out;
}

const PayloadParams* Media::payload(std::uint8_t pt) const {
  for (const auto& p : spec_.payloads)
    if (p.pt == pt) return &p;
  return nullptr;
}

const PayloadParams* Media::repaired_by(std::uint8_t rtx_pt) const {
  for (const auto& p : spec_.payloads)
    if (p.rtx == rtx_pt) return &p;
  return nullptr;
}

Mid SdpChanges::add_media(MediaKind kind, Direction direction, std::optional<SimulcastSend> simulcast) {
  MediaSpec spec;
  spec.mid = engine_->next_mid(media_);
  spec.kind = kind;
  spec.direction = direction;
  if (simulcast) spec.send_rids = simulcast->rids;
  media_.push_back(std::move(spec));
  return media_.back().mid;
}

std::optional<std::pair<SdpOffer, PendingOffer>> SdpChanges::apply() {
  if (!has_changes()) return std::nullopt;
  EngineState& e = *engine_;
  const auto& codecs = e.config_.codecs();
  const auto& ext = e.config_.extensions();
  std::vector<MediaSpec> offered;
  for (const auto& m : e.media_)
    offered.push_back(m->spec());
  for (auto& spec : media_) {
    spec.payloads = offered_payloads(codecs, spec.kind);
    spec.extensions = offered_extensions(ext, spec.kind);
    spec.cname = e.rtcp_.cname();
    spec.msid = fmt::format("{} {}", e.rtcp_.cname(), spec.mid);
    if (sdp::sends(spec.direction)) {
      const bool rtx = std::any_of(spec.payloads.begin(), spec.payloads.end(),
                                   [](const PayloadParams& p) { return p.rtx.has_value(); });
      if (spec.send_rids.empty()) spec.local_ssrcs.push_back({std::nullopt, e.new_ssrc(), std::nullopt});
      for (const auto& rid : spec.send_rids)
        spec.local_ssrcs.push_back({rid, e.new_ssrc(), std::nullopt});
      if (rtx)
        for (auto& s : spec.local_ssrcs)
          s.rtx = e.new_ssrc();
    }
    e.media_.push_back(std::make_unique<Media>(spec));
    offered.push_back(spec);
  }
  const bool has_application =
      std::any_of(offered.begin(), offered.end(), [](const MediaSpec& m) { return m.application; });
  if (!channels_.empty() && !has_application) {
    MediaSpec app;
    app.mid = e.next_mid();
    app.application = true;
    e.media_.push_back(std::make_unique<Media>(app));
    offered.push_back(app);
  }
  media_.clear();
  channels_.clear();

  PendingOffer pending;
  pending.media_ = offered;
  pending.session_id_ = random_u64() >> 2;
  e.ice_.set_controlling(!e.config_.ice_lite());
  e.dirty_ = true;
  auto offer = build_offer(e.identity(), offered, pending.session_id_);
  return std::pair{SdpOffer(std::move(offer)), std::move(pending)};
}

EngineState::EngineState(Config config, Instant start)
    : config_(std::move(config)),
      start_(start),
      now_(start),
      cert_(certificate_for(config_, pending_error_)),
      ice_({random_token(8), random_token(24)}, false, random_u64(), config_.ice_timing()),
      keyed_(std::make_shared<bool>(false)),
      rtcp_(random_token(16)),
      receiver_ssrc_(random_u32() | 1) {
  if (pending_error_) alive_ = false;
  if (config_.bwe()) {
    GccConfig gcc;
    gcc.initial_bps = static_cast<double>(*config_.bwe());
    bwe_.emplace(gcc);
    if (!config_.pace_media()) bwe_->set_pacer_mode(PacerMode::RepairsOnly);
  }
  if (config_.stats_interval() && config_.stats_interval()->count() > 0)
    next_stats_ = start + *config_.stats_interval();
}

const std::string& EngineState::local_fingerprint() const {
  static const std::string none;
  return cert_ ? cert_->fingerprint() : none;
}

std::optional<DtlsRole> EngineState::dtls_role() const {
  if (!dtls_) return std::nullopt;
  return dtls_->role();
}

std::optional<SrtpProfile> EngineState::srtp_profile() const {
  if (!srtp_) return std::nullopt;
  return srtp_->profile();
}

Mid EngineState::next_mid(const std::vector<MediaSpec>& also) {
  for (unsigned i = 0;; ++i) {
    auto mid = *Mid::from(std::to_string(i));
    if (!find_media(mid) && std::none_of(also.begin(), also.end(), [&mid](const MediaSpec& m) { return m.mid == mid; }))
      return mid;
  }
}

std::uint32_t EngineState::new_ssrc() {
  for (;;) {
    const auto s = random_u32();
    if (s == 0) continue;
    bool used = false;
    for (const auto& m : media_)
      for (const auto& l : m->spec().local_ssrcs)
        used |= l.ssrc == s || l.rtx == s;
    if (!used) return s;
  }
}

LocalIdentity EngineState::identity() const {
  return LocalIdentity{ice_.local_credentials(), local_fingerprint(), local_candidates_, rtcp_.cname()};
}

Media* EngineState::find_media(const Mid& mid) {
  for (auto& m : media_)
    if (m->mid() == mid) return m.get();
  return nullptr;
}

const Media* EngineState::media(const Mid& mid) const {
  for (const auto& m : media_)
    if (m->mid() == mid) return m.get();
  return nullptr;
}

std::vector<const Media*> EngineState::all_media() const {
  std::vector<const Media*> out;
  for (const auto& m : media_)
    out.push_back(m.get());
  return out;
}

void EngineState::add_local_candidate(Candidate c) {
  dirty_ = true;
  if (ice_.add_local_candidate(c)) local_candidates_.push_back(std::move(c));
}

void EngineState::add_remote_candidate(Candidate c) {
  dirty_ = true;
  ice_.add_remote_candidate(std::move(c));
}

Result<SdpAnswer> EngineState::accept_offer(const SdpOffer& offer) {
  if (negotiated_) return fail(Error::Kind::Negotiation, "renegotiation is not supported");
  if (!alive_) return fail(Error::Kind::State, "connection is closed");
  const NegotiationConfig nc{config_.codecs(), config_.extensions(), config_.receive_media()};
  auto r = answer_offer(nc, identity(), offer.description(), [this] { return new_ssrc(); });
  if (!r) return std::unexpected(r.error());
  auto answer = std::move(r->first);
  if (auto a = apply_negotiated(std::move(r->second), false); !a) return std::unexpected(a.error());
  return SdpAnswer(std::move(answer));
}

Result<void> EngineState::accept_answer(PendingOffer&& pending, const SdpAnswer& answer) {
  if (negotiated_) return fail(Error::Kind::Negotiation, "renegotiation is not supported");
  if (!alive_) return fail(Error::Kind::State, "connection is closed");
  const NegotiationConfig nc{config_.codecs(), config_.extensions()};
  auto n = apply_answer(nc, pending.media_, answer.description());
  if (!n) return std::unexpected(n.error());
  return apply_negotiated(std::move(*n), true);
}

Result<void> EngineState::apply_negotiated(Negotiated&& n, bool offerer) {
  dirty_ = true;
  auto dtls = DtlsEndpoint::create(cert_, n.dtls_role, n.remote.fingerprint);
  if (!dtls) return std::unexpected(dtls.error());
  dtls_ = std::move(*dtls);
  negotiated_ = true;

  ice_.set_remote_credentials(n.remote.ice);
  // An ICE-lite peer never controls; otherwise the offerer does.
  ice_.set_controlling(n.remote.ice_lite || (offerer && !config_.ice_lite()));
  for (auto& c : n.remote.candidates)
    ice_.add_remote_candidate(std::move(c));
  two_byte_extensions_ = n.two_byte_extensions;

  negotiated_payloads_.clear();
  receive_extensions_.clear();
  for (auto& spec : n.media) {
    Media* m = find_media(spec.mid);
    if (!m) {
      media_.push_back(std::make_unique<Media>(spec));
      m = media_.back().get();
    } else {
      m->mutable_spec() = spec;
    }
    if (spec.rejected || spec.application) continue;
    for (const auto& p : spec.payloads)
      negotiated_payloads_.push_back(p);
    for (const auto& [id, e] : spec.extensions.entries())
      if (!receive_extensions_.lookup(id) && !receive_extensions_.id_of(e)) receive_extensions_.set(id, e);
    if (sdp::sends(spec.direction)) {
      const std::size_t buffer =
          spec.kind == MediaKind::Audio ? config_.send_buffer_audio() : config_.send_buffer_video();
      for (const auto& l : spec.local_ssrcs)
        streams_.add(std::make_unique<StreamTx>(spec.mid, l.rid, l.ssrc, l.rtx, m->payload_types(), keyed_, buffer));
    }
    if (sdp::receives(spec.direction) && config_.receive_media()) {
      receives_media_ = true;
      for (const auto& r : spec.remote_ssrcs) {
        inbound_.announce(r.ssrc);
        if (r.rtx) inbound_.announce(*r.rtx);
        auto rx = std::make_unique<StreamRx>(spec.mid, std::nullopt, r.ssrc, config_.nack_window());
        if (r.rtx) rx->set_rtx_ssrc(*r.rtx);
        streams_.add(std::move(rx));
      }
    }
    events_.push_back(
        MediaAdded{spec.mid, spec.kind, spec.direction, spec.send_rids.empty() ? spec.recv_rids : spec.send_rids});
  }
  // The remote numbers its packets transport-wide and runs its congestion control on our reports of them.
  for (const auto& m : media_) {
    const auto& spec = m->spec();
    if (spec.rejected || spec.application || !sdp::receives(spec.direction)) continue;
    const bool fb = std::any_of(spec.payloads.begin(), spec.payloads.end(),
                                [](const PayloadParams& p) { return p.fb.transport_cc; });
    if (fb && spec.extensions.id_of(Extension::TransportCc) && !twcc_rx_) twcc_rx_.emplace(rtcp_ssrc());
  }
  // Datagrams of a handshake that began before we knew our role.
  while (!early_dtls_.empty()) {
    auto [r, at] = std::move(early_dtls_.front());
    early_dtls_.pop_front();
    dtls_->handle_datagram(at, r.contents.bytes());
  }
  process(now_);
  return {};
}

bool EngineState::accepts(const Receive& r) const {
  if (r.contents.kind() == Datagram::Kind::Stun) {
    auto m = stun::Message::parse(r.contents.bytes());
    return m && ice_.accepts_stun(*m);
  }
  if (const auto& sel = ice_.selected(); sel && sel->remote == r.source) return true;
  return ice_.is_pair_remote(r.source);
}

Result<void> EngineState::handle_receive(Instant now, Receive&& r) {
  now_ = std::max(now_, now);
  dirty_ = true;
  if (!alive_) return {};
  switch (r.contents.kind()) {
    case Datagram::Kind::Stun: {
      auto m = stun::Message::parse(r.contents.bytes());
      if (!m) return std::unexpected(m.error());
      if (ice_.accepts_stun(*m)) ice_.handle_stun(now, r.source, r.destination, *m);
      break;
    }
    case Datagram::Kind::Dtls:
      bytes_rx_ += r.contents.bytes().size();
      dtls_route_ = std::pair{r.destination, r.source};
      if (!dtls_) {
        if (early_dtls_.size() < kMaxEarlyDtls) early_dtls_.emplace_back(std::move(r), now);
        return {};
      }
      dtls_->handle_datagram(now, r.contents.bytes());
      break;
    case Datagram::Kind::Rtp:
      bytes_rx_ += r.contents.bytes().size();
      if (srtp_) handle_rtp(now, std::move(r));
      break;
    case Datagram::Kind::Rtcp: {
      bytes_rx_ += r.contents.bytes().size();
      if (!srtp_) break;
      auto& bytes = r.contents.mutable_bytes();
      // SRTCP keeps its state by the sender's SSRC, in the clear after the first four bytes.
      const std::uint32_t ssrc = big_endian_u32(bytes, 4);
      if (!inbound_.admits(ssrc, now)) break;
      // Unauthenticated or replayed reports are dropped like stray RTP.
      if (!srtp_->unprotect_rtcp(bytes)) break;
      note_inbound(ssrc, now);
      handle_rtcp(now, bytes);
      break;
    }
  }
  process(now);
  return {};
}

void EngineState::note_inbound(std::uint32_t ssrc, Instant now) {
  if (auto displaced = inbound_.authenticated(ssrc, now)) {
    srtp_->forget_inbound(*displaced);
    streams_.forget(*displaced);
  }
}

void EngineState::handle_rtp(Instant now, Receive&& r) {
  auto& bytes = r.contents.mutable_bytes();
  // A connection that takes no media never unprotects RTP: the remote holds the keys, and each new SSRC would
  // cost SRTP state and the time to authenticate it.
  if (!receives_media_) return;
  const std::uint32_t ssrc = big_endian_u32(bytes, 8);
  if (!inbound_.admits(ssrc, now)) return;
  // Stray or replayed packets are dropped, as a browser does; they say nothing about this connection.
  if (!srtp_->unprotect_rtp(bytes)) return;
  note_inbound(ssrc, now);
  auto h = parse_rtp(bytes, receive_extensions_);
  if (!h) return;
  // Every numbered packet is reported, retransmissions, probes and packets no stream takes included, or the
  // sender counts it lost.
  if (twcc_rx_ && h->ext.transport_cc) twcc_rx_->on_packet(now, *h->ext.transport_cc, h->ssrc);

  auto route = streams_.route(*h, media_, config_.nack_window());
  if (!route) return;
  StreamRx* rx = route->stream;
  const Media* m = route->media;
  const bool is_rtx = route->rtx;

  std::uint8_t pt = h->pt;
  std::uint16_t seq = h->seq;
  std::size_t offset = h->header_len;
  std::size_t len = h->payload_len;
  if (is_rtx || m->repaired_by(pt)) {
    const auto* original = m->repaired_by(pt);
    // Empty RTX packets are bandwidth probes.
    if (!original || len < 2) return;
    seq = static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
    pt = original->pt;
    offset += 2;
    len -= 2;
  } else if (!m->payload(pt)) {
    return;
  }
  const auto* params = m->payload(pt);
  rx->set_nack_enabled(params && params->fb.nack);
  auto ext_seq = rx->accept(seq, len, now, h->timestamp, params ? params->clock : 0, is_rtx);
  if (!ext_seq) return;  // duplicate
  // Filled in where it waits to be handed out: a received packet is not copied on its way.
  auto& p = std::get<RtpPacket>(events_.emplace_back(std::in_place_type<RtpPacket>));
  p.mid = m->mid();
  p.rid = rx->rid();
  p.pt = pt;
  p.seq = seq;
  p.seq_ext = *ext_seq;
  p.timestamp = h->timestamp;
  p.ssrc = rx->ssrc();
  p.marker = h->marker;
  p.arrival = now;
  p.ext = std::move(h->ext);
  p.payload = SharedBytes(std::move(bytes), offset, len);
  p.last_sr = rx->last_sr();
}

std::uint32_t EngineState::rtcp_ssrc() const {
  return streams_.tx().empty() ? receiver_ssrc_ : streams_.tx().front()->ssrc();
}

namespace {
// Round trip from an echoed NTP middle and the delay the remote held it, both in 1/65536 s.
std::optional<Duration> rtt_from_echo(Instant now, std::uint32_t echoed, std::uint32_t delay) {
  if (echoed == 0) return std::nullopt;
  const std::uint32_t units = ntp_middle(ntp_of(now)) - echoed - delay;
  if (static_cast<std::int32_t>(units) < 0) return std::nullopt;
  return from_ntp_short(units);
}
}  // namespace

void EngineState::on_report_blocks(Instant now, const std::vector<ReportBlock>& blocks) {
  for (const auto& b : blocks) {
    StreamTx* tx = streams_.tx_by_ssrc(b.ssrc);
    if (!tx) continue;
    RemoteReport r;
    r.loss = static_cast<float>(b.fraction_lost) / 256.0f;
    r.rtt = rtt_from_echo(now, b.lsr, b.dlsr);
    if (r.rtt) {
      egress_rtt_ = r.rtt;
      if (bwe_) bwe_->set_rtt(*r.rtt);
    }
    tx->on_report(r);
  }
}

void EngineState::handle_rtcp(Instant now, std::span<const std::uint8_t> plain) {
  auto packets = parse_rtcp(plain);
  if (!packets) return;
  const auto on_sender_report = [&](const SenderReport& sr) {
    for (const auto& rx : streams_.rx())
      if (rx->ssrc() == sr.ssrc) rx->on_sender_report(SenderInfo{sr.ntp, sr.rtp_time, sr.packets, sr.octets, now});
    on_report_blocks(now, sr.reports);
  };
  const auto on_nack = [&](const Nack& nack) {
    StreamTx* tx = streams_.tx_by_ssrc(nack.media_ssrc);
    if (!tx) return;
    tx->count_nack();
    // A packet asked for twice within a round trip was most likely already resent.
    const Duration spacing =
        std::max<Duration>(egress_rtt_.value_or(std::chrono::milliseconds(10)), std::chrono::milliseconds(5));
    tx->on_nack(nack.seqs, now, spacing);
  };
  const auto on_pli = [&](const Pli& pli) {
    StreamTx* tx = streams_.tx_by_ssrc(pli.media_ssrc);
    if (!tx) return;
    tx->count_pli();
    events_.push_back(KeyframeRequest{tx->mid(), tx->rid(), KeyframeKind::Pli});
  };
  const auto on_fir = [&](const Fir& fir) {
    for (const auto& e : fir.entries) {
      StreamTx* tx = streams_.tx_by_ssrc(e.ssrc);
      if (tx && tx->fir_is_new(fir.sender_ssrc, e.seq)) {
        // Counted with PLIs, as the receiving side counts the requests it sends.
        tx->count_pli();
        events_.push_back(KeyframeRequest{tx->mid(), tx->rid(), KeyframeKind::Fir});
      }
    }
  };
  const auto on_extended_report = [&](const ExtendedReport& xr) {
    if (xr.rrtr_ntp) rtcp_.on_rrtr(xr.ssrc, *xr.rrtr_ntp, now);
    for (const auto& d : xr.dlrr) {
      if (d.ssrc != rtcp_ssrc()) continue;
      if (auto rtt = rtt_from_echo(now, d.lrr, d.dlrr))
        for (const auto& rx : streams_.rx())
          rx->set_rtt(*rtt);
    }
  };
  const auto on_transport_feedback = [&](const TwccFeedback& fb) {
    if (!bwe_) return;
    bwe_->on_feedback(now, fb);
    if (auto bps = bwe_->take_estimate()) events_.push_back(EgressBitrateEstimate{BitrateEstimateKind::Twcc, *bps});
  };
  for (const auto& packet : *packets) {
    std::visit(
        overloaded{
            on_sender_report,
            [&](const ReceiverReport& rr) { on_report_blocks(now, rr.reports); },
            [](const Sdes&) {},
            [](const Bye&) {},
            on_nack,
            on_pli,
            on_fir,
            [&](const Remb& remb) {
              events_.push_back(EgressBitrateEstimate{BitrateEstimateKind::Remb, static_cast<double>(remb.bitrate)});
            },
            on_extended_report,
            on_transport_feedback,
        },
        packet);
  }
}

Result<void> EngineState::handle_timeout(Instant now) {
  now_ = std::max(now_, now);
  dirty_ = true;
  if (!alive_) return {};
  ice_.handle_timeout(now);
  if (dtls_) dtls_->handle_timeout(now);
  channels_.handle_timeout(now);
  process(now);
  return {};
}

void EngineState::emit_stats(Instant now) {
  if (!next_stats_ || now < *next_stats_) return;
  const Duration interval = *config_.stats_interval();
  next_stats_ = *next_stats_ + interval;
  if (*next_stats_ <= now) next_stats_ = now + interval;
  events_.push_back(PeerStats{bytes_tx_, bytes_rx_, ice_.rtt()});
  for (const auto& tx : streams_.tx()) {
    MediaEgressStats e;
    e.mid = tx->mid();
    e.rid = tx->rid();
    if (const auto& r = tx->remote_report()) {
      e.rtt = r->rtt;
      e.loss = r->loss;
    }
    e.packets = tx->packets_sent();
    e.bytes = tx->bytes_sent();
    e.nacks_received = tx->nacks_received();
    e.plis_received = tx->plis_received();
    events_.push_back(e);
  }
  for (const auto& rx : streams_.rx()) {
    MediaIngressStats i;
    i.mid = rx->mid();
    i.rid = rx->rid();
    i.loss = rx->take_interval_loss();
    i.rtt = path_rtt(*rx, egress_rtt_);
    i.jitter = rx->jitter();
    i.nacks_sent = rx->nacks_sent();
    i.plis_sent = rx->plis_sent();
    i.packets = rx->packets();
    i.bytes = rx->bytes();
    events_.push_back(i);
  }
}

std::optional<Transmit> EngineState::next_rtcp() {
  const auto& sel = ice_.selected();
  if (!srtp_ || !sel) return std::nullopt;
  if (rtcp_out_.empty()) {
    const bool regular = next_report_ && now_ >= *next_report_;
    if (!regular && !rtcp_.feedback_due(now_, streams_, twcc_rx_ ? &*twcc_rx_ : nullptr, egress_rtt_))
      return std::nullopt;
    if (regular) next_report_ = now_ + kReportInterval;
    rtcp_.build(now_, regular, rtcp_ssrc(), streams_, twcc_rx_ ? &*twcc_rx_ : nullptr, media_, egress_rtt_, rtcp_out_);
  }
  while (!rtcp_out_.empty()) {
    auto out = std::move(rtcp_out_.front());
    rtcp_out_.pop_front();
    out.reserve(out.size() + SrtpSession::kMaxTrailer);
    if (!srtp_->protect_rtcp(out)) continue;
    bytes_tx_ += out.size();
    return Transmit{sel->local, sel->remote, std::move(out)};
  }
  return std::nullopt;
}

void EngineState::start_dtls(Instant now) {
  if (dtls_ && dtls_->state() == DtlsEndpoint::State::Idle && ice_.selected()) dtls_->start(now);
}

void EngineState::process(Instant now) {
  // A run at an earlier instant than the engine's may leave statistics due at `now_`.
  dirty_ = now < now_;
  process_state(now);
  // ICE, DTLS and SCTP move their timers only on the input that leads here, so the wake-up takes them from here.
  Timer t;
  t.consider(ice_.next_timeout(), WakeReason::Ice);
  if (dtls_) t.consider(dtls_->next_timeout(), WakeReason::Dtls);
  t.consider(channels_.next_timeout(), WakeReason::Sctp);
  transport_wake_ = t;
}

void EngineState::process_state(Instant now) {
  emit_stats(now);
  while (auto ev = ice_.poll_event()) {
    std::visit(overloaded{
                   [&](const IceStateChanged& s) { events_.push_back(IceConnectionStateChange{s.state}); },
                   // The selected pair is read where it is used.
                   [](const IceSelectedPairChanged&) {},
               },
               *ev);
  }
  if (ice_.consent_expired() && alive_) {
    alive_ = false;
    pending_error_ = Error{Error::Kind::Ice, "ICE consent expired"};
  }
  start_dtls(now);
  if (!dtls_) return;
  switch (dtls_->state()) {
    case DtlsEndpoint::State::Connected:
      if (!srtp_ && dtls_->srtp_keying()) {
        auto s = SrtpSession::create(*dtls_->srtp_keying());
        if (!s) {
          pending_error_ = s.error();
          alive_ = false;
          return;
        }
        srtp_ = std::move(*s);
        *keyed_ = true;
        next_report_ = now + kReportInterval / 2;
        events_.push_back(Connected{});
      }
      pump_channels(now);
      break;
    case DtlsEndpoint::State::Failed:
    case DtlsEndpoint::State::Closed:
      if (alive_) {
        alive_ = false;
        pending_error_ = Error{Error::Kind::Dtls, dtls_->reason()};
      }
      pump_channels(now);
      break;
    default:
      break;
  }
}

bool EngineState::seal(std::vector<std::uint8_t>& out, const Media& m, bool marker, std::uint8_t pt, std::uint16_t seq,
                       std::uint32_t ts, std::uint32_t ssrc, ExtensionValues& ext, std::span<const std::uint8_t> prefix,
                       std::span<const std::uint8_t> payload, std::optional<PacketClass> paced) {
  const auto& map = m.extensions();
  if (map.id_of(Extension::AbsSendTime)) ext.abs_send_time = abs_send_time_of(now_ - start_);
  const bool numbered = map.id_of(Extension::TransportCc).has_value();
  // The register numbers what leaves, once the packet's size is known; the number it will give is known before.
  if (numbered) ext.transport_cc = paced ? bwe_->next_seq() : twcc_seq_;
  auto write = [&] {
    out.clear();
    out.reserve(12 + 64 + prefix.size() + payload.size() + SrtpSession::kMaxTrailer);
    write_rtp_header(out, marker, pt, seq, ts, ssrc, ext, map, two_byte_extensions_);
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), payload.begin(), payload.end());
  };
  write();
  if (paced) {
    const std::uint16_t n = bwe_->on_send(now_, *paced, out.size() + srtp_overhead_);
    if (numbered && n != *ext.transport_cc) {
      ext.transport_cc = n;
      write();
    }
  } else if (numbered) {
    ++twcc_seq_;
  }
  const std::size_t plain = out.size();
  if (!srtp_->protect_rtp(out)) return false;
  srtp_overhead_ = out.size() - plain;
  return true;
}

std::optional<Transmit> EngineState::send_retransmission(StreamTx& s, const SelectedPair& sel,
                                                         std::optional<PacketClass> paced) {
  while (auto r = s.pop_retransmission()) {
    const Media* m = media(s.mid());
    if (!m) continue;
    const auto& q = r->packet;
    ExtensionValues ext = q.ext;
    ext.mid = s.mid();
    std::vector<std::uint8_t> out;
    bool ok = false;
    if (s.rtx_ssrc()) {
      const auto* p = m->payload(q.pt);
      if (!p || !p->rtx) continue;
      // RTX (RFC 4588): the original sequence number ahead of the payload; the layer named by repaired-rid.
      if (s.rid()) ext.repaired_rid = s.rid();
      const std::uint8_t osn[2] = {static_cast<std::uint8_t>(q.seq >> 8), static_cast<std::uint8_t>(q.seq)};
      ok = seal(out, *m, q.marker, *p->rtx, s.next_rtx_seq(), q.timestamp, *s.rtx_ssrc(), ext, osn, q.payload.span(),
                paced);
    } else {
      if (s.rid()) ext.rid = s.rid();
      ok = seal(out, *m, q.marker, q.pt, q.seq, q.timestamp, s.ssrc(), ext, {}, q.payload.span(), paced);
    }
    if (!ok) continue;
    s.on_retransmitted(q.payload.size());
    bytes_tx_ += out.size();
    return Transmit{sel.local, sel.remote, std::move(out)};
  }
  return std::nullopt;
}

std::optional<Transmit> EngineState::send_media(StreamTx& s, const SelectedPair& sel,
                                                std::optional<PacketClass> paced) {
  auto q = s.pop();
  if (!q) return std::nullopt;
  const Media* m = media(s.mid());
  if (!m) return std::nullopt;
  ExtensionValues ext = q->ext;
  ext.mid = s.mid();
  if (s.rid()) ext.rid = s.rid();
  std::vector<std::uint8_t> out;
  if (!seal(out, *m, q->marker, q->pt, q->seq, q->timestamp, s.ssrc(), ext, {}, q->payload.span(), paced))
    return std::nullopt;
  s.on_sent(std::move(*q), now_);
  bytes_tx_ += out.size();
  return Transmit{sel.local, sel.remote, std::move(out)};
}

PacketClass EngineState::class_of(const StreamTx& s) const {
  const Media* m = media(s.mid());
  return m && m->kind() == MediaKind::Audio ? PacketClass::Audio : PacketClass::Video;
}

PacerBacklog EngineState::backlog() const {
  // Sizes are averages of what waits: the pacer only needs to know that a class waits and how much in all.
  PacerBacklog b;
  for (const auto& s : streams_.tx()) {
    if (s->has_retransmission()) b.set(PacketClass::Retransmission, 1);
    const auto q = s->queue();
    if (q.packets == 0) continue;
    const PacketClass c = class_of(*s);
    b.set(c, std::max(b.of(c), q.queued_bytes / q.packets + 1));
    if (c == PacketClass::Audio) continue;  // never held back, so never late
    b.queued_bytes += q.queued_bytes;
    if (q.oldest_unsent && (!b.oldest || *q.oldest_unsent < *b.oldest)) b.oldest = q.oldest_unsent;
  }
  return b;
}

std::optional<Transmit> EngineState::next_paced_rtp(const SelectedPair& sel) {
  const PacerBacklog b = backlog();
  const auto cls = bwe_->next(now_, b);
  if (!cls) {
    // Nothing left the queues, so the wake-up that follows this poll holds the same backlog.
    idle_backlog_ = b;
    return std::nullopt;
  }
  if (*cls == PacketClass::Retransmission) {
    for (const auto& s : streams_.tx())
      if (auto t = send_retransmission(*s, sel, cls)) return t;
    return std::nullopt;
  }
  return send_next_media(sel, cls);
}

std::optional<Transmit> EngineState::send_next_media(const SelectedPair& sel, std::optional<PacketClass> paced) {
  const auto tx = streams_.tx();
  for (std::size_t n = 0; n < tx.size(); ++n) {
    const std::size_t i = (next_tx_ + n) % tx.size();
    auto& s = *tx[i];
    if (s.queue().packets == 0 || (paced && class_of(s) != *paced)) continue;
    next_tx_ = (i + 1) % tx.size();
    if (auto t = send_media(s, sel, paced)) return t;
  }
  return std::nullopt;
}

std::optional<Transmit> EngineState::next_rtp() {
  const auto& sel = ice_.selected();
  if (!srtp_ || !sel || streams_.tx().empty()) return std::nullopt;
  if (bwe_) return next_paced_rtp(*sel);
  // Retransmissions go ahead of new media.
  for (const auto& s : streams_.tx())
    if (s->has_retransmission())
      if (auto t = send_retransmission(*s, *sel, std::nullopt)) return t;
  return send_next_media(*sel, std::nullopt);
}

Result<Output> EngineState::poll_output(bool with_media) {
  if (pending_error_ && !error_reported_) {
    error_reported_ = true;
    return std::unexpected(*pending_error_);
  }
  // Only input changes what process() looks at; the outputs handed out since its last run do not. SCTP is the
  // exception: its own processing, or another association's tick, may leave packets and reports to pass on.
  if (dirty_ || channels_.has_work()) process(now_);
  if (!events_.empty()) {
    // Built where it is returned: an event (a received packet, say) is moved once.
    Result<Output> e(std::in_place, std::in_place_type<Event>, std::move(events_.front()));
    events_.pop_front();
    return e;
  }
  if (auto t = ice_.poll_transmit()) return std::move(*t);
  if (dtls_) {
    while (auto d = dtls_->poll_datagram()) {
      std::optional<std::pair<SocketAddr, SocketAddr>> route = dtls_route_;
      if (const auto& sel = ice_.selected()) route = std::pair{sel->local, sel->remote};
      if (!route) continue;  // nowhere to send it yet; DTLS retransmits
      bytes_tx_ += d->size();
      return Transmit{route->first, route->second, std::move(*d)};
    }
  }
  idle_backlog_.reset();
  if (alive_ && with_media) {
    if (auto t = next_rtcp()) return std::move(*t);
    if (auto t = next_rtp()) return std::move(*t);
  }
  const Wake w = next_wake();
  idle_backlog_.reset();
  return w;
}

Wake EngineState::next_wake() const {
  Timer t;
  if (alive_) {
    t = transport_wake_;
    t.consider(next_stats_, WakeReason::Stats);
    if (srtp_) {
      t.consider(next_report_, WakeReason::Report);
      for (const auto& rx : streams_.rx())
        t.consider(rx->next_nack(path_rtt(*rx, egress_rtt_)), WakeReason::Nack);
      if (twcc_rx_) t.consider(twcc_rx_->next_timeout(), WakeReason::Twcc);
      if (bwe_ && ice_.selected())
        t.consider(bwe_->next_timeout(now_, idle_backlog_ ? *idle_backlog_ : backlog()), WakeReason::Pacer);
    }
  }
  if (!t.at) return Wake{now_ + std::chrono::seconds(1), WakeReason::Idle};
  return Wake{*t.at, t.why};
}

void EngineState::close() {
  // The ABORT leaves before close_notify, so the other side's channels close at once.
  channels_.close();
  pump_channels(now_);
  if (dtls_) dtls_->close();
  alive_ = false;
  dirty_ = true;
}

Engine::Engine(Config config, Instant start) : s_(std::make_unique<EngineState>(std::move(config), start)) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

bool Engine::accepts(const Receive& r) const {
  return s_->accepts(r);
}
Result<void> Engine::handle_receive(Instant now, Receive&& r) {
  return s_->handle_receive(now, std::move(r));
}
Result<void> Engine::handle_timeout(Instant now) {
  return s_->handle_timeout(now);
}
Result<Output> Engine::poll_output() {
  return s_->poll_output();
}
Result<Output> Engine::poll_output_except_media() {
  return s_->poll_output(false);
}
bool Engine::is_alive() const {
  return s_->is_alive();
}
void Engine::close() {
  s_->close();
}
void Engine::add_local_candidate(Candidate c) {
  s_->add_local_candidate(std::move(c));
}
void Engine::add_remote_candidate(Candidate c) {
  s_->add_remote_candidate(std::move(c));
}
Result<SdpAnswer> Engine::accept_offer(const SdpOffer& offer) {
  return s_->accept_offer(offer);
}
Result<void> Engine::accept_answer(PendingOffer&& pending, const SdpAnswer& answer) {
  return s_->accept_answer(std::move(pending), answer);
}
const Media* Engine::media(const Mid& mid) const {
  return s_->media(mid);
}
std::vector<const Media*> Engine::all_media() const {
  return s_->all_media();
}
StreamTx* Engine::stream_tx(const Mid& mid, std::optional<Rid> rid) {
  return s_->stream_tx(mid, rid);
}
StreamRx* Engine::stream_rx(const Mid& mid, std::optional<Rid> rid) {
  return s_->stream_rx(mid, rid);
}
Channel* Engine::channel(ChannelId id) {
  return s_->channel(id);
}
std::span<const PayloadParams> Engine::codec_config() const {
  return s_->codec_config();
}
std::span<const PayloadParams> Engine::negotiated() const {
  return s_->negotiated();
}
const IceCredentials& Engine::local_ice_credentials() const {
  return s_->local_ice_credentials();
}
const std::string& Engine::local_fingerprint() const {
  return s_->local_fingerprint();
}
std::optional<SelectedPair> Engine::selected_pair() const {
  return s_->selected_pair();
}
IceConnectionState Engine::ice_state() const {
  return s_->ice_state();
}
bool Engine::ice_controlling() const {
  return s_->ice_controlling();
}
std::optional<DtlsRole> Engine::dtls_role() const {
  return s_->dtls_role();
}
std::optional<SrtpProfile> Engine::srtp_profile() const {
  return s_->srtp_profile();
}
bool Engine::holds_inbound_ssrc(std::uint32_t ssrc) const {
  return s_->holds_inbound_ssrc(ssrc);
}
const SendSideBwe* Engine::bwe() const {
  return s_->bwe();
}
void Engine::send_remb(std::uint64_t bits_per_second, std::vector<std::uint32_t> ssrcs) {
  s_->send_remb(bits_per_second, std::move(ssrcs));
}

}  // namespace zorvane::rtc
