#include "relay/relay_core.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "relay/control_frames.hpp"
#include "relay/up_probe.hpp"
#include "rtc/cc/receive_side_bwe.hpp"
#include "rtc/cc/send_side_bwe.hpp"
#include "rtc/format/keyframe.hpp"
#include "rtc/streams/streams.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::roomserver::relay {
namespace {

// The m-line of a kind that carries media, if the negotiation kept one.
const rtc::Media* media_of(const rtc::Engine& engine, rtc::MediaKind kind) {
  for (const rtc::Media* m : engine.all_media())
    if (!m->application() && !m->spec().rejected && m->kind() == kind && !m->spec().payloads.empty()) return m;
  return nullptr;
}

std::vector<Rung> rungs_of(const std::vector<protocol::Layer>& layers) {
  std::vector<Rung> out;
  for (const auto& l : layers)
    out.push_back(Rung{l.height, l.kbps});
  if (out.empty()) out.push_back(Rung{0, 0});
  return out;
}

std::vector<std::uint32_t> rates_of(const std::vector<protocol::Layer>& layers) {
  std::vector<std::uint32_t> out;
  for (const auto& l : layers)
    out.push_back(l.kbps);
  return out;
}

// What a downlink must carry for the top rung: where a viewer's estimate starts.
double top_rate_bps(const std::vector<protocol::Layer>& layers) {
  const double top = layers.empty() ? 2500 : layers.front().kbps;
  return (top + kAudioKbps) * 1000.0;
}

bool is_stun(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] < 4;
}

// What went out to one viewer lately, in bit/s, over windows of half a second.
class RateMeter {
 public:
  void add(rtc::Instant now, std::size_t bytes) {
    if (!start_) start_ = now;
    if (now - *start_ >= std::chrono::milliseconds(500)) {
      bps_ = bytes_ * 8.0 / std::chrono::duration<double>(now - *start_).count();
      start_ = now;
      bytes_ = 0;
    }
    bytes_ += static_cast<double>(bytes);
  }
  std::optional<double> bps() const { return bps_; }

 private:
  std::optional<rtc::Instant> start_;
  double bytes_ = 0;
  std::optional<double> bps_;
};

}  // namespace

struct RelayCore::Leg {
  Leg(SessionId s, SessionId m, client::Peer p) : stream(s), member(m), peer(std::move(p)) {}
  SessionId stream;
  SessionId member;  // == stream for the publishing leg
  client::Peer peer;
  std::string ufrag;
  std::vector<rtc::SocketAddr> sources;
  rtc::Instant answered_at{};
  std::optional<rtc::Instant> wake;
  std::optional<rtc::Instant> disconnected_since;
  bool connected = false;
  bool marked = false;
  bool lost = false;
  // A viewer's own payload types and send streams, known once it connects.
  std::optional<std::uint8_t> video_pt;
  std::optional<std::uint8_t> audio_pt;
  rtc::StreamTx* video_tx = nullptr;
  rtc::StreamTx* audio_tx = nullptr;
  std::optional<std::uint32_t> max_height;
  // Finding room for a higher rung: the probe, the media sent, and the padding owed.
  UpProbe probe;
  RateMeter sent;
  double pad_budget = 0;
  std::optional<rtc::Instant> padded_at;
  std::optional<std::uint64_t> last_video_seq;
  std::uint32_t pad_cursor = 0;
  bool publishing() const { return stream == member; }
};

struct RelayCore::Stream {
  Stream(SessionId s, const std::vector<protocol::Layer>& l, bool low_latency, std::optional<std::uint32_t> cap)
      : id(s),
        layers(l),
        forwarder(rungs_of(l), kAudioKbps,
                  low_latency ? Forwarder::kLowLatencyRequestSpacing : Forwarder::kViewerRequestSpacing),
        remb(rates_of(l), kAudioKbps, cap) {}
  SessionId id;
  std::vector<protocol::Layer> layers;
  std::unique_ptr<Leg> host;
  std::map<SessionId, std::unique_ptr<Leg>> viewers;
  Forwarder forwarder;
  RembPolicy remb;
  SenderClock clock;
  // The host's negotiated video, what each viewer's leg carries.
  std::optional<rtc::PayloadParams> video;
  std::optional<rtc::Mid> video_mid;
  std::optional<rtc::Mid> audio_mid;
  std::vector<std::pair<rtc::Rid, std::size_t>> rung_of_rid;
  float loss = 0;  // the host's uplink, the latest statistics
  // What the host's uplink carries, from its packets' send times and arrivals here.
  rtc::ReceiveSideBwe uplink;
};

RelayCore::RelayCore(CoreSettings settings, Send send) : settings_(std::move(settings)), send_(std::move(send)) {
  if (!settings_.certificate) {
    if (auto cert = rtc::Certificate::generate()) settings_.certificate = *cert;
  }
}

RelayCore::~RelayCore() = default;

RelayCore::Stream* RelayCore::find(SessionId stream) {
  auto it = streams_.find(stream);
  return it == streams_.end() ? nullptr : it->second.get();
}

const RelayCore::Stream* RelayCore::find(SessionId stream) const {
  auto it = streams_.find(stream);
  return it == streams_.end() ? nullptr : it->second.get();
}

std::unique_ptr<RelayCore::Leg> RelayCore::new_leg(SessionId stream, SessionId member, rtc::Config config,
                                                   const rtc::SocketAddr& candidate, rtc::Instant now) {
  if (settings_.certificate) config.dtls_cert(settings_.certificate);
  rtc::Engine engine = config.build(now);
  if (auto host = rtc::Candidate::host(candidate, "udp")) engine.add_local_candidate(std::move(*host));
  auto leg = std::make_unique<Leg>(stream, member, client::Peer(std::move(engine), nullptr, candidate));
  leg->ufrag = leg->peer.engine.local_ice_credentials().ufrag;
  leg->answered_at = now;
  return leg;
}

std::expected<std::string, OfferRefusal> RelayCore::open_publishing(SessionId stream, std::string_view offer,
                                                                    const std::vector<protocol::Layer>& layers,
                                                                    bool low_latency, const rtc::SocketAddr& candidate,
                                                                    rtc::Instant now) {
  // The program's own table, with every kind of feedback: the host sends what it negotiates here.
  auto leg = new_leg(stream, stream, client::build_rtc(true), candidate, now);
  auto answer = client::accept_offer(leg->peer, offer);
  if (!answer) {
    spdlog::info("oferta da transmissão {} recusada: {}", stream, answer.error());
    return std::unexpected(OfferRefusal::Unreadable);
  }
  const rtc::Media* video = media_of(leg->peer.engine, rtc::MediaKind::Video);
  if (video == nullptr) {
    spdlog::info("oferta da transmissão {} sem vídeo que o servidor aceite", stream);
    return std::unexpected(OfferRefusal::Unreadable);
  }
  Stream* s = find(stream);
  if (s == nullptr) {
    s = streams_.emplace(stream, std::make_unique<Stream>(stream, layers, low_latency, settings_.max_uplink_kbps))
            .first->second.get();
  } else {
    // A host's new leg replaces its old one; its viewers wait for a keyframe of the new one.
    if (s->host) close_leg(std::move(s->host));
    s->forwarder.replace_source(now);
  }
  s->video = video->spec().payloads.front();
  s->video_mid = video->mid();
  const rtc::Media* audio = media_of(leg->peer.engine, rtc::MediaKind::Audio);
  s->audio_mid = audio ? std::optional(audio->mid()) : std::nullopt;
  s->rung_of_rid.clear();
  for (const auto& rid : video->rids()) {
    for (std::size_t i = 0; i < layers.size(); ++i)
      if (rid.view() == layers[i].rid) s->rung_of_rid.emplace_back(rid, i);
  }
  s->clock = SenderClock{};
  s->uplink = rtc::ReceiveSideBwe{};
  by_ufrag_[leg->ufrag] = leg.get();
  s->host = std::move(leg);
  mark(*s->host);
  drive_marked(now);
  return *answer;
}

std::expected<ViewerAnswer, OfferRefusal> RelayCore::open_viewer(SessionId stream, SessionId viewer,
                                                                 std::string_view offer,
                                                                 std::optional<std::uint32_t> max_height,
                                                                 const rtc::SocketAddr& candidate, rtc::Instant now) {
  Stream* s = find(stream);
  if (s == nullptr || !s->video) return std::unexpected(OfferRefusal::Unreadable);
  // Only the host's video as it was negotiated, and Opus (which the viewer's offer always carries: an m-line
  // our engine cannot answer would refuse the whole offer).
  // A viewer's leg only sends: whatever its offer says, nothing it sends as media is unprotected here.
  rtc::Config config;
  config.rtp_mode(true).clear_codecs().receive_media(false);
  config.codecs().add_config(*s->video);
  config = client::build_rtc_with_opus(std::move(config));
  config.extensions().set(5, rtc::Extension::AbsCaptureTime);
  config.send_buffer_video(4096);
  config.enable_bwe(static_cast<std::uint64_t>(top_rate_bps(s->layers)));
  // The host paced its media on its own uplink already; pacing it again here would spread each key frame a second
  // time. The estimate still chooses the viewer's rung, and the relay's own repairs and probes keep the pacer.
  config.pace_media(false);
  auto leg = new_leg(stream, viewer, std::move(config), candidate, now);
  auto answer = client::accept_offer(leg->peer, offer);
  if (!answer) {
    spdlog::info("oferta de {} para a transmissão {} recusada: {}", viewer, stream, answer.error());
    return std::unexpected(OfferRefusal::Unreadable);
  }
  const rtc::Media* video = media_of(leg->peer.engine, rtc::MediaKind::Video);
  if (video == nullptr) return std::unexpected(OfferRefusal::CodecUnsupported);
  leg->video_pt = video->spec().payloads.front().pt;
  if (const rtc::Media* audio = media_of(leg->peer.engine, rtc::MediaKind::Audio))
    leg->audio_pt = audio->spec().payloads.front().pt;
  leg->max_height = max_height;
  if (auto old = s->viewers.find(viewer); old != s->viewers.end()) {
    s->forwarder.remove_viewer(viewer);
    close_leg(std::move(old->second));
    s->viewers.erase(old);
  }
  const std::size_t rung = LayerChoice::ideal(s->forwarder.rungs(), kAudioKbps, max_height, top_rate_bps(s->layers));
  by_ufrag_[leg->ufrag] = leg.get();
  Leg& added = *s->viewers.emplace(viewer, std::move(leg)).first->second;
  mark(added);
  drive_marked(now);
  return ViewerAnswer{.sdp = *answer, .rung = rung};
}

void RelayCore::forget(Leg& leg) {
  for (const auto& source : leg.sources)
    if (auto it = by_source_.find(source); it != by_source_.end() && it->second == &leg) by_source_.erase(it);
  if (auto it = by_ufrag_.find(leg.ufrag); it != by_ufrag_.end() && it->second == &leg) by_ufrag_.erase(it);
  std::erase(marked_, &leg);
}

void RelayCore::close_leg(std::unique_ptr<Leg> leg) {
  if (!leg) return;
  forget(*leg);
  if (leg->lost) return;
  // The other side learns at once: DTLS close and the data channels' abort go out now.
  leg->peer.engine.close();
  for (int guard = 0; guard < 64; ++guard) {
    auto out = leg->peer.engine.poll_output();
    if (!out) break;
    if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
      send_(*t);
      continue;
    }
    if (std::holds_alternative<rtc::Event>(*out)) continue;
    break;
  }
}

void RelayCore::close_publishing(SessionId stream) {
  auto it = streams_.find(stream);
  if (it == streams_.end()) return;
  auto s = std::move(it->second);
  streams_.erase(it);
  close_leg(std::move(s->host));
  for (auto& [viewer, leg] : s->viewers)
    close_leg(std::move(leg));
}

void RelayCore::close_viewer(SessionId stream, SessionId viewer) {
  Stream* s = find(stream);
  if (s == nullptr) return;
  auto it = s->viewers.find(viewer);
  if (it == s->viewers.end()) return;
  s->forwarder.remove_viewer(viewer);
  auto leg = std::move(it->second);
  s->viewers.erase(it);
  close_leg(std::move(leg));
}

void RelayCore::close_all() {
  std::vector<SessionId> ids;
  for (const auto& [id, s] : streams_)
    ids.push_back(id);
  for (SessionId id : ids)
    close_publishing(id);
}

void RelayCore::drop_all() {
  for (auto& [id, s] : streams_) {
    if (s->host) s->host->lost = true;
    for (auto& [viewer, leg] : s->viewers)
      if (leg) leg->lost = true;
  }
  close_all();
}

std::optional<std::size_t> RelayCore::set_max_height(SessionId stream, SessionId viewer,
                                                     std::optional<std::uint32_t> max_height, rtc::Instant now) {
  Stream* s = find(stream);
  if (s == nullptr) return std::nullopt;
  auto it = s->viewers.find(viewer);
  if (it == s->viewers.end()) return std::nullopt;
  Leg& leg = *it->second;
  if (!s->forwarder.has_viewer(viewer)) {
    // Not connected yet: the cap applies when it does.
    const auto before = LayerChoice::ideal(s->forwarder.rungs(), kAudioKbps, leg.max_height, top_rate_bps(s->layers));
    leg.max_height = max_height;
    const auto after = LayerChoice::ideal(s->forwarder.rungs(), kAudioKbps, max_height, top_rate_bps(s->layers));
    return after != before ? std::optional(after) : std::nullopt;
  }
  leg.max_height = max_height;
  const bool changed = s->forwarder.set_max_height(viewer, max_height, now);
  settle(*s, now);
  drive_marked(now);
  return changed ? s->forwarder.target(viewer) : std::nullopt;
}

std::vector<std::pair<SessionId, std::size_t>> RelayCore::set_layers(SessionId stream,
                                                                     const std::vector<protocol::Layer>& layers,
                                                                     rtc::Instant now) {
  std::vector<std::pair<SessionId, std::size_t>> out;
  Stream* s = find(stream);
  if (s == nullptr) return out;
  s->layers = layers;
  s->forwarder.set_rungs(rungs_of(layers), now);
  s->remb.set_rungs(rates_of(layers));
  if (s->host && s->video_mid) {
    s->rung_of_rid.clear();
    if (const rtc::Media* video = s->host->peer.engine.media(*s->video_mid)) {
      for (const auto& rid : video->rids())
        for (std::size_t i = 0; i < layers.size(); ++i)
          if (rid.view() == layers[i].rid) s->rung_of_rid.emplace_back(rid, i);
    }
  }
  for (const auto& [viewer, leg] : s->viewers) {
    auto rung = s->forwarder.target(viewer);
    out.emplace_back(
        viewer,
        rung ? *rung : LayerChoice::ideal(s->forwarder.rungs(), kAudioKbps, leg->max_height, top_rate_bps(s->layers)));
  }
  settle(*s, now);
  drive_marked(now);
  return out;
}

bool RelayCore::rekey(SessionId stream, SessionId viewer, rtc::Instant now) {
  Stream* s = find(stream);
  if (s == nullptr || !s->forwarder.has_viewer(viewer)) return false;
  s->forwarder.on_keyframe_request(viewer, now);
  settle(*s, now);
  drive_marked(now);
  return true;
}

std::optional<protocol::SafeCodecSpec> RelayCore::stream_codec(SessionId stream) const {
  const Stream* s = find(stream);
  if (s == nullptr || !s->video) return std::nullopt;
  return protocol::SafeCodecSpec{.name = std::string(rtc::codec_name(s->video->codec)),
                                 .clock_rate = s->video->clock,
                                 .fmtp = s->video->fmtp.to_fmtp()};
}

// ---- datagrams and timers ----

void RelayCore::receive(const rtc::SocketAddr& source, std::vector<std::uint8_t> bytes, rtc::Instant arrival) {
  Leg* leg = nullptr;
  bool learn = false;
  const auto known = by_source_.find(source);
  if (is_stun(bytes)) {
    // A check names its leg in its username: our fragment before the colon. Anyone may read a fragment off the
    // wire, so only a check that carries the leg's password proves that the source speaks for the leg.
    auto message = rtc::stun::Message::parse(bytes);
    if (message && message->message_class() == rtc::stun::Class::Request && message->username()) {
      const std::string_view username = *message->username();
      if (auto it = by_ufrag_.find(username.substr(0, username.find(':'))); it != by_ufrag_.end()) {
        leg = it->second;
        if (known == by_source_.end() || known->second != leg) {
          const auto& pwd = leg->peer.engine.local_ice_credentials().pwd;
          if (leg->lost || leg->sources.size() >= kMaxSourcesPerLeg ||
              !message->check_integrity(rtc::stun::as_bytes(pwd)))
            return;
          learn = true;
        }
      }
    }
  }
  if (leg == nullptr && known != by_source_.end()) leg = known->second;
  if (leg == nullptr || leg->lost) return;
  auto datagram = rtc::Datagram::parse(std::move(bytes));
  if (!datagram) return;
  rtc::Receive r{source, leg->peer.local_addr, std::move(*datagram)};
  if (!leg->peer.engine.accepts(r)) return;
  if (learn) bind(source, *leg);
  if (auto handled = leg->peer.engine.handle_receive(arrival, std::move(r)); !handled) {
    spdlog::debug("perna {}/{}: {}", leg->stream, leg->member, handled.error().text);
    lose(*leg);
  }
  mark(*leg);
  drive_marked(arrival);
}

void RelayCore::bind(const rtc::SocketAddr& source, Leg& leg) {
  // A source proven for another leg moves: the newest proof wins, so nobody keeps an address it squatted.
  if (auto it = by_source_.find(source); it != by_source_.end()) std::erase(it->second->sources, source);
  by_source_[source] = &leg;
  leg.sources.push_back(source);
}

std::size_t RelayCore::source_count() const {
  return by_source_.size();
}

void RelayCore::timeout(rtc::Instant now) {
  for (auto& [id, s] : streams_) {
    auto each = [&](Leg& leg) {
      if (leg.lost) return;
      if (!leg.connected && now - leg.answered_at >= settings_.connect_limit) {
        spdlog::info("perna {}/{} não conectou em {} s", leg.stream, leg.member,
                     std::chrono::duration_cast<std::chrono::seconds>(settings_.connect_limit).count());
        lose(leg);
        return;
      }
      if (leg.disconnected_since && now - *leg.disconnected_since >= settings_.disconnected_limit) {
        spdlog::info("perna {}/{} perdeu o ICE", leg.stream, leg.member);
        lose(leg);
        return;
      }
      if (leg.wake && *leg.wake <= now) {
        if (auto r = leg.peer.engine.handle_timeout(now); !r) lose(leg);
        mark(leg);
      }
    };
    if (s->host) each(*s->host);
    for (auto& [viewer, leg] : s->viewers) {
      each(*leg);
      if (!leg->lost) probe_up(*s, *leg, now);
    }
    s->forwarder.tick(now);
    settle(*s, now);
    if (s->host && s->host->connected && !s->host->lost) send_remb(*s, now);
  }
  drive_marked(now);
}

std::optional<rtc::Instant> RelayCore::next_wake() const {
  std::optional<rtc::Instant> out;
  auto consider = [&](std::optional<rtc::Instant> t) {
    if (t && (!out || *t < *out)) out = t;
  };
  auto each = [&](const Leg& leg) {
    if (leg.lost) return;
    consider(leg.wake);
    if (!leg.publishing()) consider(leg.probe.next_check());
    if (!leg.connected) consider(leg.answered_at + settings_.connect_limit);
    if (leg.disconnected_since) consider(*leg.disconnected_since + settings_.disconnected_limit);
  };
  for (const auto& [id, s] : streams_) {
    if (s->host) each(*s->host);
    for (const auto& [viewer, leg] : s->viewers)
      each(*leg);
    consider(s->forwarder.next_timer());
    if (s->host && s->host->connected) consider(s->remb.next_due());
  }
  return out;
}

std::size_t RelayCore::leg_count() const {
  std::size_t n = 0;
  for (const auto& [id, s] : streams_)
    n += (s->host ? 1 : 0) + s->viewers.size();
  return n;
}

rtc::Engine* RelayCore::publishing_engine(SessionId stream) {
  Stream* s = find(stream);
  return s && s->host ? &s->host->peer.engine : nullptr;
}

rtc::Engine* RelayCore::viewer_engine(SessionId stream, SessionId viewer) {
  Stream* s = find(stream);
  if (s == nullptr) return nullptr;
  auto it = s->viewers.find(viewer);
  return it == s->viewers.end() ? nullptr : &it->second->peer.engine;
}

// ---- driving the legs ----

void RelayCore::mark(Leg& leg) {
  if (leg.marked) return;
  leg.marked = true;
  marked_.push_back(&leg);
}

void RelayCore::lose(Leg& leg) {
  if (leg.lost) return;
  leg.lost = true;
  reports_.push_back(LegLost{leg.stream, leg.member});
}

void RelayCore::drive_marked(rtc::Instant now) {
  // A leg's events mark others (a packet marks the viewers it goes to, a viewer's request marks the host);
  // the nested call leaves them to the outer loop.
  if (driving_) return;
  driving_ = true;
  while (!marked_.empty()) {
    Leg* leg = marked_.back();
    marked_.pop_back();
    leg->marked = false;
    if (!leg->lost) drive(*leg, now);
  }
  driving_ = false;
  sweep();
}

void RelayCore::drive(Leg& leg, rtc::Instant now) {
  auto& engine = leg.peer.engine;
  for (;;) {
    auto out = engine.poll_output();
    if (!out) {
      spdlog::debug("perna {}/{}: {}", leg.stream, leg.member, out.error().text);
      lose(leg);
      return;
    }
    if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
      send_(*t);
      continue;
    }
    if (auto* ev = std::get_if<rtc::Event>(&*out)) {
      on_event(leg, std::move(*ev), now);
      if (leg.lost) return;
      continue;
    }
    leg.wake = std::get<rtc::Wake>(*out).at;
    break;
  }
  if (!engine.is_alive()) lose(leg);
}

void RelayCore::on_event(Leg& leg, rtc::Event&& event, rtc::Instant now) {
  Stream* s = find(leg.stream);
  if (s == nullptr) return;
  if (auto* p = std::get_if<rtc::RtpPacket>(&event)) {
    if (leg.publishing()) on_host_packet(*s, std::move(*p));
    return;
  }
  if (std::holds_alternative<rtc::Connected>(event)) {
    leg.peer.connected = true;
    leg.connected = true;
    if (leg.publishing()) {
      spdlog::info("transmissão {} conectada ao servidor de mídia", leg.stream);
      reports_.push_back(PublishingConnected{leg.stream});
    } else {
      on_viewer_connected(*s, leg, now);
    }
    return;
  }
  if (auto* state = std::get_if<rtc::IceConnectionStateChange>(&event)) {
    using S = rtc::IceConnectionState;
    if (state->state == S::Failed) {
      lose(leg);
    } else if (state->state == S::Disconnected) {
      if (!leg.disconnected_since) leg.disconnected_since = now;
    } else {
      leg.disconnected_since.reset();
    }
    return;
  }
  if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
    auto& mid = added->kind == rtc::MediaKind::Video ? leg.peer.video_mid : leg.peer.audio_mid;
    if (!mid) mid = added->mid;
    return;
  }
  if (auto* open = std::get_if<rtc::ChannelOpen>(&event)) {
    client::note_channel_open(leg.peer, open->id, open->label);
    return;
  }
  if (auto* closed = std::get_if<rtc::ChannelClose>(&event)) {
    client::note_channel_closed(leg.peer, closed->id);
    return;
  }
  if (auto* data = std::get_if<rtc::ChannelData>(&event)) {
    const auto slot = client::channel_role(leg.peer, data->id);
    if (!slot || !data->binary) return;
    if (leg.publishing()) {
      on_host_frame(*s, *slot, data->bytes);
    } else {
      on_viewer_frame(*s, leg, *slot, data->bytes);
    }
    return;
  }
  if (auto* request = std::get_if<rtc::KeyframeRequest>(&event)) {
    (void)request;
    if (!leg.publishing()) {
      s->forwarder.on_keyframe_request(leg.member, now);
      settle(*s, now);
    }
    return;
  }
  if (auto* estimate = std::get_if<rtc::EgressBitrateEstimate>(&event)) {
    if (!leg.publishing() && estimate->kind == rtc::BitrateEstimateKind::Twcc) {
      leg.probe.on_engine_estimate(estimate->bits_per_second, now);
      s->forwarder.on_estimate(leg.member, leg.probe.estimate(), now);
      settle(*s, now);
    }
    return;
  }
  if (auto* ingress = std::get_if<rtc::MediaIngressStats>(&event)) {
    if (leg.publishing() && s->video_mid && ingress->mid == *s->video_mid && ingress->loss)
      s->loss = std::max(s->loss * 0.5f, *ingress->loss);
    return;
  }
  if (auto* stats = std::get_if<rtc::PeerStats>(&event)) {
    leg.peer.bytes_sent = stats->bytes_tx;
    leg.peer.bytes_received = stats->bytes_rx;
    return;
  }
}

void RelayCore::on_viewer_connected(Stream& s, Leg& viewer, rtc::Instant now) {
  auto& engine = viewer.peer.engine;
  if (const rtc::Media* video = media_of(engine, rtc::MediaKind::Video))
    viewer.video_tx = engine.stream_tx(video->mid(), std::nullopt);
  if (const rtc::Media* audio = media_of(engine, rtc::MediaKind::Audio))
    viewer.audio_tx = engine.stream_tx(audio->mid(), std::nullopt);
  // The viewer joins the forwarding only now: a keyframe asked for earlier would reach a leg that cannot
  // send it yet.
  s.forwarder.add_viewer(viewer.member, viewer.max_height, top_rate_bps(s.layers), now);
  settle(s, now);
}

void RelayCore::on_host_packet(Stream& s, rtc::RtpPacket&& p) {
  const bool audio = s.audio_mid && p.mid == *s.audio_mid;
  if (!audio && (!s.video_mid || p.mid != *s.video_mid)) return;
  if (p.ext.abs_send_time) {
    s.uplink.on_packet(*p.ext.abs_send_time, p.arrival, p.payload.size() + kRtpOverhead);
    // A fall goes out at once, not at the next regular report.
    if (s.uplink.usage() == rtc::BandwidthUsage::Overusing && s.host && s.host->connected) send_remb(s, p.arrival);
  }
  Incoming in{.track = audio ? Track::Audio : Track::Video,
              .rung = 0,
              .seq = p.seq_ext,
              .timestamp = p.timestamp,
              .keyframe_start = false,
              .arrival = p.arrival};
  if (!audio) {
    if (!s.rung_of_rid.empty()) {
      if (!p.rid) return;
      auto it = std::ranges::find_if(s.rung_of_rid, [&](const auto& e) { return e.first == *p.rid; });
      if (it == s.rung_of_rid.end()) return;
      in.rung = it->second;
    }
    in.keyframe_start = s.video && rtc::payload_starts_keyframe(s.video->codec, p.payload.span());
  }
  const std::uint32_t clock = audio ? Forwarder::kAudioClock : Forwarder::kVideoClock;
  const rtc::Instant wallclock = s.clock.place(p.last_sr, p.timestamp, clock, p.arrival);
  // Only what describes the media itself carries over; the rest is the viewer leg's own.
  rtc::ExtensionValues ext;
  ext.audio_level = p.ext.audio_level;
  ext.abs_capture_time = p.ext.abs_capture_time;
  for (const Delivery& d : s.forwarder.on_packet(in)) {
    auto it = s.viewers.find(d.viewer);
    if (it == s.viewers.end() || it->second->lost) continue;
    Leg& v = *it->second;
    rtc::StreamTx* tx = audio ? v.audio_tx : v.video_tx;
    const auto pt = audio ? v.audio_pt : v.video_pt;
    if (tx == nullptr || !pt) continue;
    if (!tx->write_rtp(*pt, d.seq, d.timestamp, wallclock, p.marker, ext, true, p.payload)) continue;
    v.sent.add(p.arrival, p.payload.size() + kRtpOverhead);
    if (!audio) {
      pad(s, v, p.arrival, p.payload.size());
      v.last_video_seq = d.seq;
    }
    mark(v);
  }
  settle(s, p.arrival);
}

std::optional<double> RelayCore::next_rung_needs(const Stream& s, const Leg& viewer) const {
  const auto target = s.forwarder.target(viewer.member);
  if (!target || *target == 0) return std::nullopt;
  const auto& rungs = s.forwarder.rungs();
  const auto highest = LayerChoice::ideal(rungs, kAudioKbps, viewer.max_height, INFINITY);
  if (*target <= highest || *target >= rungs.size()) return std::nullopt;
  return (static_cast<double>(rungs[*target - 1].kbps) + kAudioKbps) * 1000.0;
}

void RelayCore::probe_up(Stream& s, Leg& viewer, rtc::Instant now) {
  if (!s.forwarder.has_viewer(viewer.member)) return;
  std::optional<double> acked;
  if (const rtc::SendSideBwe* bwe = viewer.peer.engine.bwe()) acked = bwe->gcc().acked_bps();
  if (viewer.probe.update(next_rung_needs(s, viewer), acked, now))
    s.forwarder.on_estimate(viewer.member, viewer.probe.estimate(), now);
  if (!viewer.probe.probing_bps()) {
    viewer.padded_at.reset();
    viewer.pad_budget = 0;
  }
}

void RelayCore::pad(const Stream& s, Leg& viewer, rtc::Instant now, std::size_t packet_bytes) {
  const auto rate = viewer.probe.probing_bps();
  if (!rate || viewer.video_tx == nullptr || !viewer.last_video_seq || packet_bytes == 0) return;
  // What the media leaves of the probed rate; the configured rate until the media's own is known.
  double media = 0;
  if (auto measured = viewer.sent.bps()) {
    media = *measured;
  } else if (auto target = s.forwarder.target(viewer.member); target && *target < s.forwarder.rungs().size()) {
    media = (static_cast<double>(s.forwarder.rungs()[*target].kbps) + kAudioKbps) * 1000.0;
  }
  const double padding = *rate - media;
  if (viewer.padded_at && padding > 0) {
    viewer.pad_budget += padding * std::chrono::duration<double>(now - *viewer.padded_at).count() / 8.0;
    viewer.pad_budget = std::min(viewer.pad_budget, 20'000.0);
  }
  viewer.padded_at = now;
  // Repeats of the newest packets: the viewer already has them and drops them, its feedback counts them.
  std::array<std::uint16_t, 16> seqs{};
  std::size_t n = 0;
  while (viewer.pad_budget >= static_cast<double>(packet_bytes) && n < seqs.size()) {
    seqs[n++] = static_cast<std::uint16_t>(*viewer.last_video_seq - (viewer.pad_cursor++ % 32));
    viewer.pad_budget -= static_cast<double>(packet_bytes + kRtpOverhead);
  }
  if (n > 0) (void)viewer.video_tx->on_nack(std::span(seqs.data(), n), now, rtc::Duration::zero());
}

void RelayCore::on_host_frame(Stream& s, client::ChannelSlot slot, std::span<const std::uint8_t> frame) {
  auto host_frame = read_host_frame(frame);
  if (!host_frame) return;
  auto write = [&](Leg& v) {
    if (v.lost) return;
    if (auto written = client::write_channel(v.peer, slot, host_frame->message); written && *written) mark(v);
  };
  if (host_frame->to == 0) {
    for (auto& [viewer, leg] : s.viewers)
      write(*leg);
    return;
  }
  // Only a viewer of this stream on the relay; any other id is nobody the host may reach here.
  if (auto it = s.viewers.find(host_frame->to); it != s.viewers.end()) write(*it->second);
}

void RelayCore::on_viewer_frame(Stream& s, Leg& viewer, client::ChannelSlot slot, std::span<const std::uint8_t> frame) {
  if (!s.host || s.host->lost) return;
  auto stamped = stamp_viewer_frame(viewer.member, frame);
  if (!stamped) return;
  if (auto written = client::write_channel(s.host->peer, slot, *stamped); written && *written) mark(*s.host);
}

void RelayCore::settle(Stream& s, rtc::Instant now) {
  for (std::size_t rung : s.forwarder.take_keyframe_requests()) {
    if (!s.host || s.host->lost || !s.video_mid) continue;
    std::optional<rtc::Rid> rid;
    for (const auto& [r, i] : s.rung_of_rid)
      if (i == rung) rid = r;
    if (!s.rung_of_rid.empty() && !rid) continue;
    if (rtc::StreamRx* rx = s.host->peer.engine.stream_rx(*s.video_mid, rid)) {
      rx->request_keyframe(rtc::KeyframeKind::Pli);
      mark(*s.host);
    }
  }
  for (const auto& [viewer, rung] : s.forwarder.take_rung_changes())
    reports_.push_back(RungChanged{s.id, viewer, rung});
  (void)now;
}

void RelayCore::send_remb(Stream& s, rtc::Instant now) {
  // Without configured rates there are no terms to put a rate in.
  if (!s.video_mid || s.layers.empty()) return;
  // The streams named, gathered only when a report goes out: this runs at every timer of the relay.
  auto each_ssrc = [&](auto&& f) {
    auto one = [&](std::optional<rtc::Rid> rid) {
      if (const rtc::StreamRx* rx = s.host->peer.engine.stream_rx(*s.video_mid, rid)) f(rx->ssrc());
    };
    if (s.rung_of_rid.empty()) one(std::nullopt);
    for (const auto& [rid, rung] : s.rung_of_rid)
      one(rid);
  };
  bool named = false;
  each_ssrc([&](std::uint32_t) { named = true; });
  // Until the host's video arrives there is nothing to name.
  if (!named) return;
  const bool overusing = s.uplink.usage() == rtc::BandwidthUsage::Overusing;
  const auto bps = s.remb.update(now, s.uplink.estimate(), overusing, s.loss, s.uplink.incoming_bps());
  if (!bps) return;
  std::vector<std::uint32_t> ssrcs;
  each_ssrc([&](std::uint32_t ssrc) { ssrcs.push_back(ssrc); });
  s.host->peer.engine.send_remb(*bps, std::move(ssrcs));
  mark(*s.host);
}

void RelayCore::sweep() {
  for (auto& [id, s] : streams_) {
    if (s->host && s->host->lost) close_leg(std::move(s->host));
    for (auto it = s->viewers.begin(); it != s->viewers.end();) {
      if (!it->second->lost) {
        ++it;
        continue;
      }
      s->forwarder.remove_viewer(it->first);
      close_leg(std::move(it->second));
      it = s->viewers.erase(it);
    }
  }
}

}  // namespace zorvane::roomserver::relay
