// SaveClip: the snapshot is taken here, on the session thread; the file is written on a thread of its own so the
// session never waits on the disk.
#include <fmt/format.h>

#include "app/media/clip.hpp"
#include "app/runtime/thread.hpp"
#include "app/session/context.hpp"
#include "app/session/state_writers.hpp"

namespace zorvane::session {

namespace {

constexpr std::string_view kNoKeyframe = "Ainda não chegou um quadro-chave";

std::expected<clip::ClipSnapshot, std::string> snapshot_of(const clip::ReplayBuffer& buffer, MonoTime now,
                                                           std::chrono::seconds length) {
  if (auto snap = buffer.snapshot(now, length)) return std::move(*snap);
  return std::unexpected(std::string(kNoKeyframe));
}

}  // namespace

void save_clip(SessionContext& ctx, const command::SaveClip& clip) {
  const MonoTime now = ctx.clock.now();
  ClipJob job;
  if (!clip.member) {
    job.label = "minha-transmissao";
    if (!ctx.live) {
      job.content = std::unexpected(std::string("Você não está transmitindo"));
    } else {
      job.content = snapshot_of(ctx.live->replay, now, ctx.clip_length);
    }
  } else if (auto leg = ctx.watch_legs.find(*clip.member); leg == ctx.watch_legs.end()) {
    job.content = std::unexpected(std::string("Nenhuma transmissão assistida"));
  } else {
    const SessionId member = *clip.member;
    job.label = member_name(ctx.room, member);
    job.content = snapshot_of(leg->second.replay, now, ctx.clip_length);
  }
  job.folder = ctx.clip_dir.value_or(std::string());

  auto spawned = runtime::spawn_detached(
      "clip-writer", [job = std::move(job), state = ctx.state.clone(), notifier = ctx.options.clip_notifier]() mutable {
        run_clip_job(std::move(job), std::move(state), notifier);
      });
  if (!spawned)
    push_notice(ctx.state, fmt::format("não foi possível salvar o clipe: {}", spawned.error().code.message()));
}

void run_clip_job(ClipJob job, StateSender state, const ClipNotifier& notifier) {
  std::expected<std::filesystem::path, std::string> result = std::unexpected(std::string());
  if (job.content) {
    result = clip::write_clip(clip::ClipRequest{std::move(*job.content), job.folder, job.label});
  } else {
    result = std::unexpected(std::move(job.content.error()));
  }
  if (result) {
    if (notifier.saved) notifier.saved(*result);
    push_notice(state, fmt::format("clipe salvo: {}", result->string()));
  } else {
    if (notifier.not_saved) notifier.not_saved(result.error());
    push_notice(state, fmt::format("não foi possível salvar o clipe: {}", result.error()));
  }
}

}  // namespace zorvane::session
