#include "app/session/start_preparation.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>

#include "app/media/gst_ref.hpp"
#include "app/media/pipeline_checks.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"
#include "app/runtime/worker.hpp"
#include "app/session/live_prepare.hpp"
#include "app/session/state_writers.hpp"

namespace zorvane::session {
namespace {

std::string interrupted(std::string_view why) {
  return fmt::format("Preparação interrompida: {}", why);
}

// Waits until the session drops its end of `stop`.
asio::awaitable<void> stopped(runtime::Receiver<bool>& stop) {
  for (;;) {
    auto sent = co_await stop.async_receive();
    if (!sent) co_return;
  }
}

struct Preparation {
  capture::TransmissionInputs inputs;
  capture::StartHooks hooks;
  runtime::Sender<PreparedStart> done;
  runtime::Receiver<bool> stop;
};

void run_preparation(Preparation& p) {
  using namespace asio::experimental::awaitable_operators;
  runtime::RuntimeFailure failure{
      spdlog::level::warn, std::string(kLogTarget), "a preparação da transmissão não conseguiu montar o runtime", {}};
  bool answered = false;
  try {
    runtime::run_runtime(failure, [&](asio::io_context&) -> asio::awaitable<void> {
      auto preparing = capture::prepare_capture_start(std::move(p.inputs), p.hooks);
      // Its wake-up is bound to this runtime: it must end with the task, before the runtime does.
      auto stop = std::move(p.stop);
      auto stopping = stopped(stop);
      auto outcome = co_await (std::move(preparing) || std::move(stopping));
      if (outcome.index() != 0) co_return;
      answered = true;
      (void)p.done.try_send(std::move(std::get<0>(outcome)));
    });
  } catch (const std::exception& e) {
    if (!answered) (void)p.done.try_send(std::unexpected(capture::start_error::Gst{interrupted(e.what())}));
    return;
  }
  if (!answered) (void)p.done.try_send(std::unexpected(capture::start_error::Gst{interrupted("sem runtime")}));
}

}  // namespace

std::expected<PendingStart, std::string> spawn_start_preparation(
    capture::TransmissionInputs inputs, const std::function<capture::StartHooks(Notice)>& make_hooks,
    StateSender state) {
  auto [done, task] = runtime::bounded<PreparedStart>(1);
  auto [stop, stop_rx] = runtime::bounded<bool>(1);
  // A notice of a start nobody waits for any more would speak of a transmission the user gave up.
  Notice notice = [state = std::make_shared<StateSender>(std::move(state)), done](std::string text) {
    if (!done.is_closed()) push_notice(*state, std::move(text));
  };
  capture::StartHooks hooks = make_hooks(notice);
  hooks.notice = std::move(notice);
  auto preparation = std::make_shared<Preparation>(
      Preparation{std::move(inputs), std::move(hooks), std::move(done), std::move(stop_rx)});
  auto spawned = runtime::spawn_detached("capture-start", [preparation]() mutable {
    run_preparation(*preparation);
    // What the preparation built and nobody took is released here, on this thread.
    preparation.reset();
  });
  if (!spawned) return std::unexpected(interrupted(fmt::format("{}", spawned.error())));
  PendingStart pending;
  pending.task = std::move(task);
  pending.stop = std::move(stop);
  return pending;
}

PendingStart::~PendingStart() {
  if (result && *result) live::release_in_background(std::move((*result)->capture), std::move((*result)->portal));
}

bool take_prepared_start(PendingStart& pending) {
  if (pending.result) return true;
  auto taken = pending.task.try_receive();
  if (taken) {
    pending.result.emplace(std::move(*taken));
  } else if (taken.error() == runtime::ReceiveFailure::Closed) {
    pending.result.emplace(std::unexpected(capture::start_error::Gst{interrupted("a tarefa terminou sem resultado")}));
  }
  return pending.result.has_value();
}

runtime::Receiver<StateChangeResult> start_pipeline_in_background(GstElement* pipeline) {
  auto [done, result] = runtime::bounded<StateChangeResult>(1);
  auto held = media::GstRef<GstElement>::share(pipeline);
  auto spawned = runtime::spawn_detached("pipeline-start", [held, done]() mutable {
    (void)done.try_send(capture::set_pipeline_state_checked(held.get(), GST_STATE_PLAYING));
    held = {};
  });
  if (!spawned) (void)done.try_send(std::unexpected(fmt::format("{}", spawned.error())));
  return std::move(result);
}

}  // namespace zorvane::session
