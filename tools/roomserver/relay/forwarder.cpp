#include "relay/forwarder.hpp"

#include <algorithm>

namespace zorvane::roomserver::relay {

bool KeyframeThrottle::allow(std::size_t rung, rtc::Instant now) {
  auto it = last_.find(rung);
  if (it != last_.end() && now - it->second < kInterval) return false;
  last_[rung] = now;
  return true;
}

void Forwarder::add_viewer(ViewerId viewer, std::optional<std::uint32_t> max_height, double estimate_bps,
                           rtc::Instant now) {
  auto [it, added] =
      viewers_.insert_or_assign(viewer, Viewer{.choice = LayerChoice(rungs_, audio_kbps_, max_height, estimate_bps),
                                               .flowing = std::nullopt,
                                               .video = {},
                                               .audio = {},
                                               .audio_rebase = false,
                                               .asked_at = std::nullopt,
                                               .requested_at = std::nullopt});
  ask_for(it->second, now);
}

void Forwarder::remove_viewer(ViewerId viewer) {
  viewers_.erase(viewer);
}

std::optional<std::size_t> Forwarder::target(ViewerId viewer) const {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end()) return std::nullopt;
  return it->second.choice.rung();
}

std::optional<std::size_t> Forwarder::flowing(ViewerId viewer) const {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end()) return std::nullopt;
  return it->second.flowing;
}

void Forwarder::rebase(Numbering& n, const Incoming& packet, std::uint32_t clock) {
  if (n.started && n.placed) {
    // Numbers go on without a gap; time goes on by what elapsed, and at least one tick, so the new rung's first
    // picture is never taken for the last one of the old rung.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(packet.arrival - n.last_arrival);
    const auto ticks = std::max<std::int64_t>(1, elapsed.count() * static_cast<std::int64_t>(clock) / 1'000'000);
    n.offset = n.highest + 1 - packet.seq;
    n.ts_offset = n.last_ts + static_cast<std::uint32_t>(ticks) - packet.timestamp;
  } else {
    n.started = true;
    n.offset = 0;
    n.ts_offset = 0;
  }
  n.floor = packet.seq;
}

std::optional<Delivery> Forwarder::place(Numbering& n, ViewerId viewer, const Incoming& packet) {
  // Reordered packets from before the switch would land on numbers already used.
  if (packet.seq < n.floor) return std::nullopt;
  const std::uint64_t seq = packet.seq + n.offset;
  const std::uint32_t ts = packet.timestamp + n.ts_offset;
  if (!n.placed || seq > n.highest) {
    n.placed = true;
    n.highest = seq;
    n.last_ts = ts;
    n.last_arrival = packet.arrival;
  }
  return Delivery{viewer, seq, ts};
}

std::span<const Delivery> Forwarder::on_packet(const Incoming& packet) {
  out_.clear();
  for (auto& [id, v] : viewers_) {
    if (packet.track == Track::Audio) {
      if (!v.audio.started || v.audio_rebase) {
        rebase(v.audio, packet, kAudioClock);
        v.audio_rebase = false;
      }
      if (auto d = place(v.audio, id, packet)) out_.push_back(*d);
      continue;
    }
    const std::size_t target = v.choice.rung();
    if (v.flowing != target && packet.rung == target && packet.keyframe_start) {
      rebase(v.video, packet, kVideoClock);
      v.flowing = target;
      v.asked_at.reset();
    }
    // Until the target's keyframe comes the old rung goes on; nothing else reaches the viewer.
    if (v.flowing != packet.rung) continue;
    if (auto d = place(v.video, id, packet)) out_.push_back(*d);
  }
  return out_;
}

void Forwarder::replace_source(rtc::Instant now) {
  for (auto& [id, v] : viewers_) {
    v.flowing.reset();
    v.audio_rebase = true;
    ask_for(v, now);
  }
}

bool Forwarder::set_max_height(ViewerId viewer, std::optional<std::uint32_t> max_height, rtc::Instant now) {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end() || !it->second.choice.set_max_height(max_height)) return false;
  ask_for(it->second, now);
  return true;
}

bool Forwarder::on_estimate(ViewerId viewer, double bps, rtc::Instant now) {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end() || !it->second.choice.on_estimate(bps, now)) return false;
  rung_changes_.emplace_back(viewer, it->second.choice.rung());
  ask_for(it->second, now);
  return true;
}

void Forwarder::set_rungs(std::vector<Rung> rungs, rtc::Instant now) {
  rungs_ = std::move(rungs);
  for (auto& [id, v] : viewers_) {
    v.choice.set_rungs(rungs_);
    // An index of the old ladder names another layer on the new one.
    v.flowing.reset();
    ask_for(v, now);
  }
}

void Forwarder::on_keyframe_request(ViewerId viewer, rtc::Instant now) {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end()) return;
  Viewer& v = it->second;
  // Every viewer's picture follows the host's keyframes, so one viewer's requests must not set their pace.
  if (v.requested_at && now - *v.requested_at < request_spacing_) return;
  v.requested_at = now;
  ask_keyframe(v.flowing.value_or(v.choice.rung()), now);
}

void Forwarder::tick(rtc::Instant now) {
  for (auto& [id, v] : viewers_) {
    if (v.choice.tick(now)) {
      rung_changes_.emplace_back(id, v.choice.rung());
      ask_for(v, now);
    } else if (v.flowing != v.choice.rung() && v.asked_at && now - *v.asked_at >= kRekeyAfter) {
      ask_for(v, now);
    }
  }
}

std::optional<rtc::Instant> Forwarder::next_timer() const {
  std::optional<rtc::Instant> out;
  auto consider = [&](std::optional<rtc::Instant> t) {
    if (t && (!out || *t < *out)) out = t;
  };
  for (const auto& [id, v] : viewers_) {
    consider(v.choice.next_check());
    if (v.flowing != v.choice.rung() && v.asked_at) consider(*v.asked_at + kRekeyAfter);
  }
  return out;
}

void Forwarder::ask_keyframe(std::size_t rung, rtc::Instant now) {
  if (throttle_.allow(rung, now)) keyframe_requests_.push_back(rung);
}

void Forwarder::ask_for(Viewer& v, rtc::Instant now) {
  v.asked_at = now;
  ask_keyframe(v.choice.rung(), now);
}

}  // namespace zorvane::roomserver::relay
