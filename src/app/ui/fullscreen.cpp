// Full screen on one watched member: the monitor it goes to, the window state it remembers, and the way back.
#include <fmt/format.h>

#include <algorithm>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui {

namespace {

constexpr std::string_view kTarget = "zorvane_app::ui";

std::string monitor_text(const settings::FullscreenMonitor& setting) {
  return std::visit(overloaded{
                        [](const settings::fullscreen::Primary&) { return std::string("Primary"); },
                        [](const settings::fullscreen::Window&) { return std::string("Window"); },
                        [](const settings::fullscreen::Chosen& c) {
                          return fmt::format("Chosen(\"{}\", \"{}\", {}x{})", c.device, c.name, c.width, c.height);
                        },
                    },
                    setting);
}

}  // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> fullscreen_target(
    const settings::FullscreenMonitor& setting, const std::vector<capture::MonitorInfo>& monitors) {
  using Found = std::optional<const capture::MonitorInfo*>;
  const auto first = [&](auto pred) -> const capture::MonitorInfo* {
    auto it = std::find_if(monitors.begin(), monitors.end(), pred);
    return it == monitors.end() ? nullptr : &*it;
  };
  const auto primary = [&] { return first([](const auto& m) { return m.primary; }); };
  // None: the window's own monitor; a null monitor: the fallback point.
  const Found chosen = std::visit(overloaded{
                                      [&](const settings::fullscreen::Primary&) -> Found { return primary(); },
                                      [](const settings::fullscreen::Window&) -> Found { return std::nullopt; },
                                      [&](const settings::fullscreen::Chosen& c) -> Found {
                                        if (const auto* m = first([&](const auto& m) {
                                              return m.device == c.device && m.width == c.width && m.height == c.height;
                                            }))
                                          return m;
                                        if (const auto* m = first([&](const auto& m) { return m.name == c.name; }))
                                          return m;
                                        return primary();
                                      },
                                  },
                                  setting);
  if (!chosen) return std::nullopt;
  if (*chosen != nullptr) return std::pair{(*chosen)->x + 32, (*chosen)->y + 32};
  // A point inside the monitor at the desktop's origin, away from its edge; else the origin itself.
  const bool at_origin =
      std::any_of(monitors.begin(), monitors.end(), [](const auto& m) { return m.x == 0 && m.y == 0; });
  return at_origin ? std::pair{32, 32} : std::pair{0, 0};
}

void App::enter_fullscreen(framework::Context& ctx, std::uint64_t member, bool automatic) {
  if (fullscreen) {
    // The window state and focus saved at the first entry are the ones leaving restores.
    if (!focus_to_restore) focus_to_restore = focused_member;
    focused_member = member;
    return;
  }
  const auto target = fullscreen_target(settings.fullscreen_monitor, options_.services.list_monitors());
  const SavedWindow state{ctx.viewport.outer_rect, ctx.viewport.maximized.value_or(false)};
  if (!focus_to_restore) focus_to_restore = focused_member;
  focused_member = member;
  fullscreen = true;
  if (target) {
    saved_window = state;
    const float ppp = ctx.pixels_per_point();
    pending_viewport.push_back(framework::viewport::OuterPosition{static_cast<float>(target->first) / ppp,
                                                                  static_cast<float>(target->second) / ppp});
  }
  pending_viewport.push_back(framework::viewport::Fullscreen{true});
  if (automatic) {
    auto_fullscreen_member = member;
  } else if (settings.capture_on_fullscreen && controlled_members.contains(member)) {
    pending_capture = member;
  }
  runtime::log_event(
      kTarget, spdlog::level::info, "tela cheia", runtime::kv("stream", member), runtime::kv("auto", automatic),
      runtime::kv("target", target ? fmt::format("({}, {})", target->first, target->second) : std::string("none")),
      runtime::kv("monitor", monitor_text(settings.fullscreen_monitor)),
      runtime::kv("outer", state.outer ? fmt::format("[{}, {}, {}, {}]", state.outer->x, state.outer->y, state.outer->z,
                                                     state.outer->w)
                                       : std::string("none")),
      runtime::kv("maximized", state.maximized));
}

void App::leave_fullscreen(framework::Context* ctx) {
  fullscreen = false;
  auto_fullscreen_member.reset();
  pending_capture.reset();
  if (focus_to_restore) focused_member = *std::exchange(focus_to_restore, std::nullopt);
  std::vector<framework::ViewportCommand> commands{framework::viewport::Fullscreen{false}};
  if (const auto saved = std::exchange(saved_window, std::nullopt)) {
    if (saved->outer) commands.push_back(framework::viewport::OuterPosition{saved->outer->x, saved->outer->y});
    if (saved->maximized) commands.push_back(framework::viewport::Maximized{true});
  }
  for (auto& command : commands) {
    if (ctx != nullptr) {
      ctx->send_viewport_command(std::move(command));
    } else {
      pending_viewport.push_back(std::move(command));
    }
  }
}

}  // namespace zorvane::ui
