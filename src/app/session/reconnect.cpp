#include "app/session/reconnect.hpp"

#include <algorithm>
#include <random>

#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"
#include "base/overloaded.hpp"

namespace zorvane::session {

std::chrono::nanoseconds reconnect_delay(std::uint32_t attempt, double jitter) {
  const std::uint32_t n = std::max<std::uint32_t>(attempt, 1);
  const std::uint64_t base = std::min<std::uint64_t>(std::uint64_t{1} << std::min<std::uint32_t>(n - 1, 8), 15);
  const double j = std::clamp(jitter, 0.0, 0.25);
  const double ns = static_cast<double>(base) * 1e9 * (1.0 + j);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

double reconnect_jitter(const runtime::Clock& clock) {
  // A hasher keyed afresh for every call, as the standard library offers no keyed hash.
  static thread_local std::mt19937_64 keys{std::random_device{}()};
  const auto ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch()).count());
  std::uint64_t r = ns ^ keys();
  // splitmix64 finaliser
  r += 0x9E3779B97F4A7C15ULL;
  r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ULL;
  r = (r ^ (r >> 27)) * 0x94D049BB133111EBULL;
  r ^= r >> 31;
  return static_cast<double>(r % 1000) / 4000.0;
}

MemberView resume_view(const ResumeWatch& entry) {
  MemberView view;
  view.member = entry.member;
  view.state = playback::Connecting{};
  view.max_height = entry.max_height;
  view.volume = entry.volume;
  view.low_latency = entry.low_latency;
  view.muted = entry.muted;
  return view;
}

bool command_while_reconnecting(std::vector<ResumeWatch>& resume, std::optional<SavedTransmission>& saved,
                                const std::optional<SessionCommand>& command, MonoTime now) {
  if (!command) return true;
  auto entry_of = [&](SessionId member) -> ResumeWatch* {
    for (auto& e : resume) {
      if (e.member == member) return &e;
    }
    return nullptr;
  };
  auto control_ignored = [] {
    runtime::log_event(kLogTarget, spdlog::level::debug, "comando de controle sem conexão: ignorado");
    return false;
  };
  // Commands that change nothing to restore are dropped without a word.
  auto dropped = [] { return false; };
  return std::visit(
      overloaded{
          [&](const command::Join&) { return dropped(); },
          [&](const command::StartLive& c) {
            const bool muted = saved ? saved->audio_muted : false;
            saved = SavedTransmission{LiveDescription{c.source, c.preset, c.overlay}, muted, c.show_pointer};
            return false;
          },
          [&](const command::UpdateLive&) { return dropped(); },
          [&](const command::CloseTransmitPreview&) { return dropped(); },
          [&](const command::SwitchMonitor&) { return dropped(); },
          [&](const command::UpdateMixer&) { return dropped(); },
          [&](const command::StopLive&) {
            saved.reset();
            return false;
          },
          [&](const command::RevokeAllControl&) { return control_ignored(); },
          [&](const command::RetryVirtualPads&) { return dropped(); },
          [&](const command::RestartCapture&) { return dropped(); },
          [&](const command::SetCaptureAudioMuted& c) {
            if (saved) saved->audio_muted = c.muted;
            return false;
          },
          [&](const command::RetryStream&) { return dropped(); },
          [&](const command::WatchMember& c) {
            if (entry_of(c.member) == nullptr)
              resume.push_back(ResumeWatch{std::nullopt, std::nullopt, now, c.member, 1.0F, c.low_latency, false});
            return false;
          },
          [&](const command::UnwatchMember& c) {
            std::erase_if(resume, [&](const auto& e) { return e.member == c.member; });
            return false;
          },
          [&](const command::SetStreamMuted& c) {
            if (auto* e = entry_of(c.member)) e->muted = c.muted;
            return false;
          },
          [&](const command::SetStreamVolume& c) {
            if (auto* e = entry_of(c.member)) e->volume = std::clamp(c.volume, 0.0F, 1.0F);
            return false;
          },
          [&](const command::SetStreamQuality& c) {
            if (auto* e = entry_of(c.member)) e->max_height = c.max_height;
            return false;
          },
          [&](const command::RequestWhipToken&) { return dropped(); },
          [&](const command::RequestShareToken&) { return dropped(); },
          [&](const command::SetClipOptions&) { return dropped(); },
          [&](const command::SaveClip&) { return dropped(); },
          [&](const command::RequestControl&) { return control_ignored(); },
          [&](const command::GrantControl&) { return control_ignored(); },
          [&](const command::SetControlPermissions&) { return control_ignored(); },
          [&](const command::SetControlIdleLimit&) { return dropped(); },
          [&](const command::DenyControl&) { return control_ignored(); },
          [&](const command::RevokeControl&) { return control_ignored(); },
          [&](const command::Leave&) { return true; },
      },
      *command);
}

}  // namespace zorvane::session
