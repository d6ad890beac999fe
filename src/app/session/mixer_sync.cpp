#include "app/session/mixer_sync.hpp"

#include <utility>

namespace zorvane::session {

using audio_mixer::runtime::MixerRequest;
using audio_mixer::runtime::MixerStatus;

void attach_mixer(SessionContext& ctx, audio_mixer::runtime::MixerHandle mixer) {
  if (!ctx.live) return;
  const std::uint64_t instance = mixer.instance;
  ctx.live->mixer.emplace(std::move(mixer));
  ctx.state.modify([&](SharedSessionState& s) { s.mixer_instance = instance; });
}

void sync_mixer_link(SessionContext& ctx) {
  if (!ctx.live || !ctx.live->mixer) return;
  auto& live = *ctx.live;
  auto& mixer = *live.mixer;
  const capture::CaptureSource& source = live.description.source;
  const bool audio = live.description.preset.audio;
  const bool started = live.pipeline_started;
  mixer.request.modify_if([&](MixerRequest& r) {
    if (r.source == source && r.audio == audio && r.live == started) return false;
    r.source = source;
    r.audio = audio;
    r.live = started;
    return true;
  });

  if (mixer.status.is_closed() || !mixer.status.has_changed()) return;
  MixerStatus status = mixer.status.copy();
  std::optional<std::pair<float, float>> level;
  if (status.total_level) level = std::pair{status.total_level->rms, status.total_level->peak};
  ctx.state.modify([&](SharedSessionState& s) {
    s.mixer_status = std::move(status.error);
    s.mixer_tables =
        MixerTables{std::move(status.applications), std::move(status.levels), std::move(status.ended), status.revision};
    s.mixer_level = level;
    s.live_audio_level = level;
  });
}

}  // namespace zorvane::session
