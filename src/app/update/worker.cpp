#include "app/update/worker.hpp"

#include <unistd.h>

#include "app/runtime/logging.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"
#include "app/runtime/worker.hpp"
#include "app/update/install.hpp"

namespace zorvane::update {
namespace {

constexpr std::string_view kTarget = "zorvane_app::update";
using spdlog::level::info;
using spdlog::level::warn;

class Worker {
 public:
  Worker(UpdateConfig config, runtime::BroadcastWriter<UpdateStatus>& writer, Repaint repaint, HttpClient client)
      : config_(std::move(config)), writer_(writer), repaint_(std::move(repaint)), client_(std::move(client)) {}

  void handle(UpdateCommand command) {
    switch (command) {
      case UpdateCommand::Check:
        check();
        return;
      case UpdateCommand::Install:
      case UpdateCommand::Stage:
        if (auto done = install(command == UpdateCommand::Install); !done) failed(command, done.error());
        return;
      case UpdateCommand::Restart:
        if (auto done = restart(); !done) failed(command, done.error());
        return;
    }
  }

 private:
  void publish(UpdateStatus status) { publish_update_status(writer_, repaint_, std::move(status)); }

  void check() {
    publish(status::Checking{});
    auto manifest = fetch_manifest(client_, config_.manifest_url);
    if (!manifest) {
      std::string text = fmt::format("{}", manifest.error());
      runtime::log_event(kTarget, warn, "verificação de atualização falhou", runtime::kv("err", text),
                         runtime::kv("url", runtime::loggable_url(config_.manifest_url)));
      publish(status::Failed{std::move(text)});
      return;
    }
    auto status = apply_manifest(state_, update_check(*manifest), runtime::system_clock().now());
    if (const auto* available = std::get_if<status::Available>(&status)) {
      runtime::log_event(kTarget, info, "atualização disponível", runtime::kv("version", available->offer.version),
                         runtime::kv("kind", kind_name(available->offer.kind)));
    }
    publish(std::move(status));
  }

  std::expected<void, UpdateError> install(bool relaunch) {
    if (!state_.offer) return std::unexpected(UpdateError::no_update());
    const UpdateOffer offer = *state_.offer;
    publish(status::Downloading{0, offer.artifact.size});
    auto download =
        download_appimage(client_, offer.artifact, config_.updates_dir, [&](std::uint64_t done, std::uint64_t total) {
          publish(status::Downloading{done, total});
        });
    if (!download) return std::unexpected(download.error());
    auto result = appimage_install(*download, config_.running_appimage, offer.version, relaunch);
    if (!result) return std::unexpected(result.error());
    if (const auto* staged = std::get_if<status::Staged>(&*result); staged != nullptr && !relaunch) {
      state_.staged = Staging{staged->version, staged->path};
    }
    publish(std::move(*result));
    return {};
  }

  std::expected<void, UpdateError> restart() {
    if (!state_.staged) return std::unexpected(UpdateError::no_update());
    runtime::log_event(kTarget, info, "reabrindo na versão já instalada", runtime::kv("appimage", state_.staged->path),
                       runtime::kv("version", state_.staged->version));
    auto child = relaunch_after_exit(state_.staged->path, ::getpid()).spawn();
    if (!child) return std::unexpected(UpdateError::io(child.error().message()));
    publish(status::Installing{});
    return {};
  }

  void failed(UpdateCommand command, const UpdateError& error) {
    std::string text = fmt::format("{}", error);
    runtime::log_event(kTarget, warn, "atualização falhou", runtime::kv("err", text),
                       runtime::kv("command", command_name(command)));
    publish(status::Failed{std::move(text)});
  }

  UpdateConfig config_;
  runtime::BroadcastWriter<UpdateStatus>& writer_;
  Repaint repaint_;
  HttpClient client_;
  WorkerState state_;
};

}  // namespace

std::string_view command_name(UpdateCommand command) {
  switch (command) {
    case UpdateCommand::Check:
      return "Check";
    case UpdateCommand::Install:
      return "Install";
    case UpdateCommand::Stage:
      return "Stage";
    case UpdateCommand::Restart:
      return "Restart";
  }
  return "Check";
}

void publish_update_status(runtime::BroadcastWriter<UpdateStatus>& writer, const Repaint& repaint,
                           UpdateStatus status) {
  writer.send(std::move(status));
  if (repaint) repaint();
}

UpdateStatus apply_manifest(WorkerState& state, std::optional<UpdateOffer> offer, runtime::MonoTime now) {
  state.offer = std::move(offer);
  if (!state.offer) {
    if (!state.staged) return status::UpToDate{now};
    return status::Staged{state.staged->version, state.staged->path};
  }
  if (!state.staged || state.staged->version != state.offer->version) return status::Available{*state.offer};
  return status::Staged{state.staged->version, state.staged->path};
}

asio::awaitable<void> worker(UpdateConfig config, runtime::Receiver<UpdateCommand> commands,
                             runtime::BroadcastWriter<UpdateStatus>& writer, Repaint repaint, HttpOptions http) {
  auto client = HttpClient::create(http);
  if (!client) {
    publish_update_status(writer, repaint, status::Failed{fmt::format("{}", client.error())});
    co_return;
  }
  Worker state(std::move(config), writer, std::move(repaint), std::move(*client));
  // A command runs to its end before the next is read, also when the UI has gone meanwhile.
  while (auto command = co_await commands.async_receive())
    state.handle(*command);
}

UpdateHandle spawn_worker(Repaint repaint, WorkerOptions options) {
  auto [sender, receiver] = runtime::bounded<UpdateCommand>(4);
  auto [writer, reader] = runtime::make_broadcast<UpdateStatus>(status::Idle{});
  auto body = [receiver = std::move(receiver), writer = std::move(writer), repaint = std::move(repaint),
               options = std::move(options)]() mutable {
    runtime::run_runtime(
        runtime::RuntimeFailure{spdlog::level::err, std::string(kTarget), "runtime do atualizador", {}},
        [&](asio::io_context&) -> asio::awaitable<void> {
          std::optional<UpdateConfig> config = options.config;
          if (!config) {
            auto made = update_manifest_url(options.desktop);
            if (!made) {
              publish_update_status(writer, repaint,
                                    status::Failed{fmt::format("{}", UpdateError::io(made.error().message()))});
              co_return;
            }
            config = std::move(*made);
          }
          co_await worker(std::move(*config), std::move(receiver), writer, repaint, options.http);
        });
  };
  (void)runtime::spawn_detached("update", std::move(body));
  return UpdateHandle{std::move(sender), std::move(reader)};
}

}  // namespace zorvane::update
