#include "app/session/publish_legs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/logging.hpp"
#include "app/session/bitrate.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/host_control.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "app/session/transmission_commands.hpp"
#include "base/overloaded.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;

constexpr rtc::Duration kSendTimeout = std::chrono::milliseconds(50);

struct PublishPass {
  std::optional<MonoTime> deadline;
  std::uint64_t keyframe_requests = 0;
  ControlPass control;
  std::vector<std::pair<std::uint64_t, SessionId>> direct_connected;
  std::vector<std::pair<std::uint64_t, std::string>> legs_to_close;
  std::vector<std::pair<std::string, LayerSendStats>> egress_stats;
  std::optional<LayerSendStats> chosen_stats;
  float highest_loss = 0;
  std::optional<std::pair<bool, std::uint32_t>> bitrate_change;
  bool sfu_connected = false;
  bool sfu_closed = false;
};

// Which leg an event came from.
struct LegRef {
  ViewerLeg* viewer = nullptr;  // none: the media relay's leg
  client::Peer& peer;
};

std::optional<float> ms_of(const std::optional<rtc::Duration>& d) {
  if (!d) return std::nullopt;
  return static_cast<float>(std::chrono::duration<double, std::milli>(*d).count());
}

void on_event(SessionContext& ctx, PublishPass& pass, LegRef leg, rtc::Event& event) {
  auto& live = *ctx.live;
  const SessionId own = ctx.joined_info ? ctx.joined_info->own_session : 0;
  const auto reply = [&](SessionId to, std::vector<std::uint8_t> bytes, std::string_view what) {
    auto written = write_control(live, to, client::ChannelSlot::Control, bytes);
    if (!written) runtime::log_event(kLogTarget, debug, what, kv("err", client::peer_error_display(written.error())));
  };
  std::visit(overloaded{
                 [&](const rtc::Connected&) {
                   if (leg.viewer == nullptr) {
                     pass.sfu_connected = true;
                   } else {
                     pass.direct_connected.emplace_back(leg.viewer->epoch, leg.viewer->session);
                   }
                 },
                 [&](const rtc::IceConnectionStateChange& change) {
                   if (leg.viewer == nullptr || change.state != rtc::IceConnectionState::Disconnected) return;
                   if (!leg.viewer->media_reported || leg.viewer->no_response_reported) return;
                   leg.viewer->no_response_reported = true;
                   pass.legs_to_close.emplace_back(leg.viewer->epoch, "sem resposta do par");
                 },
                 [&](const rtc::ChannelOpen&) { pass.control.channel_opened = true; },
                 [&](const rtc::ChannelData& data) {
                   if (!client::channel_role(leg.peer, data.id)) return;
                   FrameOrigin origin{leg.viewer ? std::optional<SessionId>(leg.viewer->session) : std::nullopt, own};
                   handle_control_frame(live, pass.control, origin, data.bytes, ctx.clock.now(), ctx.clock.wall_now(),
                                        reply);
                 },
                 [&](const rtc::MediaEgressStats& stats) {
                   if (!leg.peer.video_mid || stats.mid != *leg.peer.video_mid) return;
                   LayerSendStats record{
                       ms_of(stats.rtt),     stats.loss ? std::optional<float>(*stats.loss * 100.0F) : std::nullopt,
                       stats.packets,        stats.bytes,
                       stats.nacks_received, stats.plis_received};
                   const std::string rid = stats.rid ? std::string(stats.rid->view()) : std::string();
                   pass.egress_stats.emplace_back(rid, record);
                   if (leg.viewer != nullptr) {
                     const float loss = stats.loss.value_or(0.0F);
                     if (loss >= pass.highest_loss) {
                       pass.highest_loss = loss;
                       pass.chosen_stats = record;
                     }
                   } else if (live.rids.size() < 2 || (stats.rid && rid == live.rids.front())) {
                     pass.chosen_stats = record;
                   }
                 },
                 [&](const rtc::EgressBitrateEstimate& estimate) {
                   if (auto change = on_bitrate_estimate(live, estimate)) pass.bitrate_change = change;
                 },
                 [&](const rtc::KeyframeRequest& request) {
                   ++pass.keyframe_requests;
                   keyframe_rule(live, leg.viewer, request, ctx.clock.now());
                 },
                 [](const rtc::MediaAdded&) {},
                 [](const rtc::MediaChanged&) {},
                 [](const rtc::ChannelClose&) {},
                 [](const rtc::ChannelBufferedAmountLow&) {},
                 [](const rtc::PeerStats&) {},
                 [](const rtc::MediaIngressStats&) {},
                 [](const rtc::RtpPacket&) {},
             },
             event);
}

// Drives one leg until it yields a deadline or closes; an error of the relay leg is returned.
asio::awaitable<std::expected<void, client::PeerError>> drive_leg(SessionContext& ctx, PublishPass& pass,
                                                                  ViewerLeg* viewer, client::Peer& peer) {
  if (auto timed = client::handle_timeout(peer, ctx.clock.now()); !timed) co_return std::unexpected(timed.error());
  for (;;) {
    auto out = co_await client::drive_peer(peer, ctx.clock.now(), kSendTimeout);
    if (!out) co_return std::unexpected(std::move(out.error()));
    bool done = false;
    std::visit(overloaded{
                   [&](client::DriveOutcome::WaitUntil& w) {
                     if (!pass.deadline || w.at < *pass.deadline) pass.deadline = w.at;
                     done = true;
                   },
                   [&](client::DriveOutcome::Event& e) {
                     on_event(ctx, pass, LegRef{viewer, peer}, e.event);
                   },
                   [&](client::DriveOutcome::SendFailed& f) {
                     runtime::log_event(kLogTarget, debug, "envio na perna de transmitir", kv("err", f.error.message()),
                                        kv("to", fmt::format("{}", f.destination)));
                   },
                   [&](client::DriveOutcome::Closed&) {
                     if (viewer == nullptr) {
                       pass.sfu_closed = true;
                     } else {
                       pass.legs_to_close.emplace_back(viewer->epoch, "conexão encerrada");
                     }
                     done = true;
                   },
               },
               out->value);
    if (done || !ctx.live) co_return std::expected<void, client::PeerError>{};
  }
}

}  // namespace

std::uint64_t estimate_bits(double bits_per_second) {
  if (std::isnan(bits_per_second) || bits_per_second <= 0) return 0;
  const double up = std::ceil(bits_per_second);
  if (up >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(up);
}

std::optional<std::pair<bool, std::uint32_t>> on_bitrate_estimate(LiveTransmission& live,
                                                                  const rtc::EgressBitrateEstimate& estimate) {
  if (estimate.kind != rtc::BitrateEstimateKind::Remb || live.viewer_legs.size() > 1) return std::nullopt;
  return apply_bitrate_estimate(live, estimate_bits(estimate.bits_per_second));
}

void keyframe_rule(LiveTransmission& live, const ViewerLeg* viewer, const rtc::KeyframeRequest& request, MonoTime now) {
  GstElement* pipeline = live.capture.pipeline.get();
  std::optional<std::string> rid;
  if (request.rid) rid = std::string(request.rid->view());
  if (viewer == nullptr && live.viewer_legs.empty()) {
    force_keyframe(pipeline, live.rids.size(), rid);
    return;
  }
  const auto gap = live.control_mode ? rtc::Duration(std::chrono::milliseconds(100)) : std::chrono::seconds(1);
  if (live.last_forced_keyframe && now - *live.last_forced_keyframe < gap) return;
  live.last_forced_keyframe = now;
  if (viewer != nullptr) {
    force_layer_keyframe(pipeline, live.rids, viewer->current_layer);
  } else {
    force_keyframe(pipeline, live.rids.size(), rid);
  }
}

asio::awaitable<std::expected<std::optional<MonoTime>, SessionError>> poll_publish_legs(SessionContext& ctx) {
  using Result = std::expected<std::optional<MonoTime>, SessionError>;
  if (!ctx.live) co_return Result(std::nullopt);
  PublishPass pass;
  pass.control.controllers = own_controllers(ctx);
  // Every leg that exists is driven: a relay leg left alone beside direct viewers would freeze its viewers.
  if (ctx.live->sfu_peer) {
    auto driven = co_await drive_leg(ctx, pass, nullptr, *ctx.live->sfu_peer);
    if (!driven) co_return std::unexpected(error::Leg{std::move(driven.error())});
  }
  for (std::size_t i = 0; ctx.live && i < ctx.live->viewer_legs.size(); ++i) {
    auto& leg = ctx.live->viewer_legs[i];
    auto driven = co_await drive_leg(ctx, pass, &leg, leg.peer);
    if (!driven && ctx.live && i < ctx.live->viewer_legs.size())
      pass.legs_to_close.emplace_back(ctx.live->viewer_legs[i].epoch, client::peer_error_display(driven.error()));
  }
  if (!ctx.live) co_return Result(pass.deadline);

  if (pass.control.control_frames > 0) add_control_frames(ctx.state, pass.control.control_frames);
  for (auto& text : control_pass_notices(pass.control, [&](SessionId id) { return member_label(ctx.room, id); }))
    push_notice(ctx.state, std::move(text));
  // A viewer that just opened its channel gets the pointer's position and shape from the start.
  if (pass.control.channel_opened &&
      std::any_of(pass.control.controllers.begin(), pass.control.controllers.end(),
                  [](const host_input::ControllerEntry& c) { return c.permissions.keyboard || c.permissions.mouse; })) {
    stop_cursor_reader(ctx);
    ensure_cursor_reader(ctx);
  }
  if (!pass.egress_stats.empty()) store_layer_send_stats(ctx.state, pass.egress_stats);
  if (pass.chosen_stats) {
    const MonoTime now = ctx.clock.now();
    if (ctx.live) {
      ctx.live->send_stats = *pass.chosen_stats;
      ctx.live->send_stats_at = now;
    }
    store_send_stats(ctx.state, *pass.chosen_stats, now);
  }
  if (!pass.legs_to_close.empty()) {
    if (auto reported = co_await report_direct_route_failures(ctx, std::move(pass.legs_to_close)); !reported)
      co_return std::unexpected(std::move(reported.error()));
  }
  if (pass.sfu_connected) {
    mark_live_connected(ctx.state);
    push_notice(ctx.state, "mídia conectada ao SFU");
  }
  if (!pass.direct_connected.empty()) {
    mark_live_connected(ctx.state);
    for (const auto& [epoch, viewer] : pass.direct_connected)
      push_notice(ctx.state,
                  fmt::format("mídia conectada direto a {} (p2p, época {})", member_label(ctx.room, viewer), epoch));
  }
  if (pass.keyframe_requests > 0) {
    if (ctx.live) ctx.live->keyframe_requests += pass.keyframe_requests;
    add_keyframe_requests(ctx.state, pass.keyframe_requests);
  }
  if (pass.bitrate_change) {
    const auto [reduced, kbps] = *pass.bitrate_change;
    set_uplink_limit(ctx.state, reduced, kbps);
    push_notice(ctx.state, reduced ? fmt::format("servidor pediu menos banda: camada alta a {:.1f} Mb/s", kbps / 1000.0)
                                   : std::string("banda liberada: camada alta na taxa configurada"));
  }
  if (pass.sfu_closed) {
    push_notice(ctx.state, "conexão de mídia encerrada");
    co_await stop_live(ctx, true);
    co_return Result(ctx.clock.now() + std::chrono::seconds(1));
  }
  if (pass.control.switch_monitor) switch_monitor(ctx, *pass.control.switch_monitor);
  co_return Result(pass.deadline);
}

}  // namespace zorvane::session
