#include "app/ui/stats/history.hpp"

#include <algorithm>
#include <vector>

#include "base/overloaded.hpp"

namespace zorvane::ui {

namespace {

float mbits(std::uint64_t bps) {
  return static_cast<float>(bps) / 1'000'000.0f;
}

// The rate of the key in this copy. The session reports a rate as a plain number: it stands for a measured rate
// only while the picture flows (a member's playing view, the own transmission once connected).
RateSample sample_of(const StreamKey& key, const session::SharedSessionState& copy) {
  return std::visit(
      overloaded{
          [&](const OwnStream&) {
            if (copy.phase == session::SessionPhase::Live && copy.live_connected)
              return RateSample{1, mbits(copy.live_bitrate_bps)};
            return RateSample{};
          },
          [&](std::uint64_t member) {
            const auto view = std::find_if(copy.member_views.begin(), copy.member_views.end(),
                                           [member](const session::MemberView& v) { return v.member == member; });
            if (view == copy.member_views.end() || !std::holds_alternative<session::playback::Playing>(view->state))
              return RateSample{};
            return RateSample{1, mbits(view->bitrate_bps)};
          },
      },
      key);
}

}  // namespace

void stats_history_update(StatsHistory& cache, const session::SharedSessionState& copy,
                          std::chrono::steady_clock::time_point now) {
  if (copy.phase == session::SessionPhase::Idle || copy.own_session != cache.own_id) {
    cache = StatsHistory{};
    cache.own_id = copy.own_session;
  }
  std::vector<StreamKey> keys;
  if (copy.phase == session::SessionPhase::Live || (copy.reconnect && copy.reconnect->resume_live))
    keys.emplace_back(OwnStream{});
  for (const auto member : copy.streams)
    keys.emplace_back(member);
  const auto listed = [&](const StreamKey& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  std::erase_if(cache.histories, [&](const auto& entry) { return !listed(entry.first); });
  if (!cache.selected || !listed(*cache.selected)) {
    cache.selected = keys.empty() ? std::nullopt : std::optional<StreamKey>(keys.front());
  }

  std::int64_t missed = 0;
  if (cache.last_sample) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - *cache.last_sample).count();
    if (whole < 1) return;
    missed = std::min<std::int64_t>(whole - 1, kStatsHistoryLength);
  }
  cache.last_sample = now;
  for (const auto& key : keys) {
    auto& history = cache.histories[key];
    for (std::int64_t i = 0; i < missed; ++i)
      history.push_back(RateSample{});
    history.push_back(sample_of(key, copy));
    while (history.size() > kStatsHistoryLength)
      history.pop_front();
  }
}

}  // namespace zorvane::ui
