#pragma once
// Test code: an App in a headless window with a stand-in session (a real state channel the test writes and a
// command queue it reads), virtual time for toasts, and lookups in the accessibility output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/session/state_channel.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/frame_core.hpp"
#include "app/ui/theme/fonts.hpp"

namespace zorvane::ui::test {

// The items of kind T among `items` (the session commands the window sent, its viewport commands), in order.
template <class T, class Variant>
std::vector<T> of_kind(const std::vector<Variant>& items) {
  std::vector<T> out;
  for (const auto& item : items) {
    if (const auto* t = std::get_if<T>(&item)) out.push_back(*t);
  }
  return out;
}

// Runs a function inside one full-window area every frame.
class FuncApp final : public framework::AppInterface {
 public:
  std::function<void(framework::Context&)> body;
  void update(framework::Context& ctx) override {
    const auto* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    if (body) body(ctx);
    ImGui::End();
  }
};

// A headless window with the program's fonts and the accessibility output on, drawing `app->body`.
struct Bench {
  explicit Bench(renderer::Extent size = {800, 600}) : window(size) {
    auto made = std::make_unique<FuncApp>();
    app = made.get();
    window.set_app(std::move(made));
    theme::font_families_setup(window.context(), runtime::desktop_env_from_environment());
    window.context().access.set_enabled(true);
  }
  const AccessFrame& access() { return window.context().access.last(); }
  framework::HeadlessWindow window;
  FuncApp* app = nullptr;
};

struct FakeSession {
  std::optional<session::StateSender> state;
  runtime::Receiver<session::SessionCommand> commands;
  runtime::Receiver<session::InputBatch> input;

  std::vector<session::SessionCommand> drain() {
    std::vector<session::SessionCommand> out;
    while (auto c = commands.try_receive())
      out.push_back(std::move(*c));
    return out;
  }
};

// The update worker's two channels, held by the test: it reads the commands and publishes the statuses.
struct FakeUpdate {
  std::optional<runtime::Receiver<update::UpdateCommand>> commands;
  std::optional<runtime::BroadcastWriter<update::UpdateStatus>> status;

  std::vector<update::UpdateCommand> drain() {
    std::vector<update::UpdateCommand> out;
    while (auto c = commands->try_receive())
      out.push_back(*c);
    return out;
  }
  void publish(update::UpdateStatus s) { status->send(std::move(s)); }
};

class AppHarness {
 public:
  explicit AppHarness(renderer::Extent size = {1280, 720}, std::function<void(AppOptions&)> tweak = {})
      : window_(size), now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {
    window_.context().access.set_enabled(true);
    AppOptions options;
    options.pending = pending;
    options.now = [this] { return now_; };
    options.storage_dir = dir;
    options.services.session_spawn = [this](session::WakeHook repaint, session::WakeHook, bool) {
      auto [commands_tx, commands_rx] = runtime::bounded<session::SessionCommand>(session::kCommandQueue);
      auto [input_tx, input_rx] = runtime::bounded<session::InputBatch>(session::kInputQueue);
      auto [state_tx, state_rx] = session::make_state_channel(std::move(repaint));
      fake.state.emplace(std::move(state_tx));
      fake.commands = std::move(commands_rx);
      fake.input = std::move(input_rx);
      return session::SessionHandle{std::move(commands_tx), std::move(input_tx), std::move(state_rx)};
    };
    options.services.update_spawn = [this](std::function<void()>) {
      auto [commands_tx, commands_rx] = runtime::bounded<update::UpdateCommand>(4);
      auto [writer, reader] = runtime::make_broadcast<update::UpdateStatus>(update::status::Idle{});
      update.commands.emplace(std::move(commands_rx));
      update.status.emplace(std::move(writer));
      return update::UpdateHandle{std::move(commands_tx), std::move(reader)};
    };
    // Never the real process exit inside a test.
    options.exit_process = [this] { ++exits; };
    options.services.presence_send = [this](std::optional<PresenceView> v) {
      presence.push_back(std::move(v));
      return true;
    };
    // No display and no cameras: the test gives the lists and sends each scan's result itself.
    options.services.list_sources = [this] { return sources; };
    options.services.max_monitor_refresh = [] { return std::optional<std::uint32_t>(); };
    options.services.camera_scan = [this](runtime::Sender<std::vector<capture::CaptureSource>> result) {
      scans.push_back(std::move(result));
    };
    if (tweak) tweak(options);
    framework::CreationContext creation{window_.context(), nullptr, std::nullopt, std::nullopt};
    auto app = std::make_unique<App>(creation, std::move(options));
    app_ = app.get();
    window_.set_app(std::move(app));
  }

  App& app() { return *app_; }
  framework::HeadlessWindow& window() { return window_; }
  framework::Context& ctx() { return window_.context(); }
  const AccessFrame& access() { return ctx().access.last(); }
  void frame() { window_.frames_until_idle(); }
  void advance(std::chrono::nanoseconds d) { now_ += d; }
  void write_state(const std::function<void(session::SharedSessionState&)>& f) { fake.state->modify(f); }

  // Clicks the centre of the control, then lets the frames settle.
  void click(ControlRole role, std::string_view label) {
    const auto* node = access().find(role, label);
    ASSERT_NE(node, nullptr) << "no " << control_role_name(role) << " \"" << label << "\" in\n"
                             << a11y::to_json(access());
    window_.click(node->centre());
    frame();
  }

  std::shared_ptr<cli::PendingLink> pending = std::make_shared<cli::PendingLink>();
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("ui-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  FakeSession fake;
  FakeUpdate update;
  int exits = 0;
  // What the next listing of the sources answers, and the senders of the camera scans started so far.
  std::vector<capture::CaptureSource> sources;
  std::vector<runtime::Sender<std::vector<capture::CaptureSource>>> scans;
  std::vector<std::optional<PresenceView>> presence;

 private:
  framework::HeadlessWindow window_;
  App* app_ = nullptr;
  std::chrono::steady_clock::time_point now_;
};

}  // namespace zorvane::ui::test
