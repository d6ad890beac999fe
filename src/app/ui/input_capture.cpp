// The viewer's side of remote control: the frame's SDL events become control messages for the controlled host,
// handed to the session once per frame, with the in-window combinations and the pointer grab kept in step.
#include <cmath>
#include <limits>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"

namespace zorvane::ui {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui";
using input::capture::InputCapture;
using input::capture::PointerMode;

std::string_view mode_name(PointerMode mode) {
  switch (mode) {
    case PointerMode::Relative:
      return "Relative";
    case PointerMode::Absolute:
      return "Absolute";
    default:
      return "Auto";
  }
}

// `capturing`: the guest grab holds the keyboard (and the pointer in absolute mode) while input goes to a host.
framework::viewport::Grab grab_for(bool capturing, bool locked) {
  return framework::viewport::Grab{locked ? framework::CursorGrab::Locked : framework::CursorGrab::None, capturing};
}

settings::Overlay next_overlay(settings::Overlay o) {
  using O = settings::Overlay;
  return o == O::Off ? O::Compact : o == O::Compact ? O::Detailed : O::Off;
}
}  // namespace

void App::send_input_batch(std::uint64_t member, std::vector<protocol::ControlMessage> messages) {
  if (!messages.empty()) {
    // A waiting batch keeps its member: later input joins it only when meant for the same one.
    if (!waiting_batches.empty() && waiting_batches.back().member == member) {
      auto& back = waiting_batches.back().messages;
      back.insert(back.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
    } else {
      waiting_batches.push_back(session::InputBatch{std::move(messages), member});
    }
  }
  while (!waiting_batches.empty()) {
    auto sent = session_.input.try_send(std::move(waiting_batches.front()));
    if (sent) {
      waiting_batches.pop_front();
      continue;
    }
    if (sent.error().why == runtime::SendFailure::Full) {
      waiting_batches.front() = std::move(sent.error().value);
      return;
    }
    // The session has ended: nobody will take input any more.
    waiting_batches.clear();
    return;
  }
}

void App::release_all_step(framework::Context&) {
  auto& c = *input_capture;
  const auto member = c.target;
  send_input_batch(member, input::capture::release_batch(c));
}

void App::input_capture_start(framework::Context& ctx, std::uint64_t member, input::capture::PointRect video,
                              input::capture::TextureRect visible, bool auto_relative) {
  auto found = pointer_modes.find(member);
  const PointerMode mode = found == pointer_modes.end() ? PointerMode::Auto : found->second;
  // A capture that is replaced lets go of its host first, so no key or button stays down there.
  if (input_capture) release_all_step(ctx);
  InputCapture c;
  c.target = member;
  c.video = video;
  c.texture = visible;
  c.auto_relative = auto_relative;
  c.pointer_mode = mode;
  c.start_time = -std::numeric_limits<double>::infinity();
  input_capture = std::move(c);
  const bool relative = input::capture::effective_relative(*input_capture);
  ctx.send_viewport_command(grab_for(true, relative));
  if (relative || settings.host_cursor == settings::HostCursor::Hidden) ctx.cursor_icon = ImGuiMouseCursor_None;
  const double now = ImGui::GetTime();
  input_capture->start_time = now;
  control_button_activity = now;
  runtime::log_event(kTarget, spdlog::level::info, "captura de entrada ligada", runtime::kv("stream", member),
                     runtime::kv("mode", mode_name(mode)));
}

void App::input_capture_pause(framework::Context& ctx) {
  if (!input_capture || input_capture->paused) return;
  input_capture->paused = true;
  release_all_step(ctx);
  ctx.send_viewport_command(grab_for(false, false));
  control_button_activity = ImGui::GetTime();
  runtime::log_event(kTarget, spdlog::level::info, "captura de entrada pausada",
                     runtime::kv("stream", input_capture->target));
}

void App::input_capture_resume(framework::Context& ctx) {
  if (!input_capture || !input_capture->paused) return;
  input_capture->paused = false;
  input_capture->start_time = ImGui::GetTime();
  const bool relative = input::capture::effective_relative(*input_capture);
  ctx.send_viewport_command(grab_for(true, relative));
  if (relative || settings.host_cursor == settings::HostCursor::Hidden || input_capture->cursor_drawn)
    ctx.cursor_icon = ImGuiMouseCursor_None;
  runtime::log_event(kTarget, spdlog::level::info, "captura de entrada retomada",
                     runtime::kv("stream", input_capture->target));
}

void App::input_capture_release(framework::Context& ctx) {
  if (!input_capture) return;
  release_all_step(ctx);
  input_capture_stop(ctx);
}

void App::input_capture_stop(framework::Context& ctx) {
  if (!input_capture) return;
  const auto member = input_capture->target;
  input_capture.reset();
  ctx.send_viewport_command(grab_for(false, false));
  runtime::log_event(kTarget, spdlog::level::info, "captura de entrada desligada", runtime::kv("stream", member));
}

void App::raw_input_hook(framework::Context& ctx, std::vector<SDL_Event>& events) {
  if (!input_capture) return;
  input_capture->cursor_drawn = false;
  using input::capture::CaptureRequest;
  const auto request = input::capture::translate_events(*input_capture, events, ctx.pixels_per_point());
  switch (request) {
    case CaptureRequest::None:
    case CaptureRequest::CycleStats: {
      const auto member = input_capture->target;
      send_input_batch(member, input::capture::flush_motion(*input_capture));
      if (request == CaptureRequest::CycleStats) settings.stats_overlay = next_overlay(settings.stats_overlay);
      break;
    }
    case CaptureRequest::Stop:
      release_all_step(ctx);
      input_capture_stop(ctx);
      break;
    case CaptureRequest::Pause:
      input_capture_pause(ctx);
      break;
    case CaptureRequest::Resume:
      input_capture_resume(ctx);
      break;
  }
}

void App::input_capture_upkeep(framework::Context& ctx, const session::SharedSessionState& copy) {
  // Batches for members this viewer no longer controls are dropped.
  std::erase_if(waiting_batches, [&](const session::InputBatch& b) {
    return std::none_of(copy.member_views.begin(), copy.member_views.end(),
                        [&](const session::MemberView& v) { return v.member == b.member && v.control; });
  });
  if (!input_capture) return;
  const auto member = input_capture->target;
  const bool controlled = std::any_of(copy.member_views.begin(), copy.member_views.end(),
                                      [&](const session::MemberView& v) { return v.member == member && v.control; });
  if (!controlled) {
    input_capture_stop(ctx);
    return;
  }
  const bool relative = input::capture::effective_relative(*input_capture);
  const bool paused = input_capture->paused;
  ctx.send_viewport_command(grab_for(!paused, relative && !paused));
  if (!paused && (relative || settings.host_cursor == settings::HostCursor::Hidden || input_capture->cursor_drawn))
    ctx.cursor_icon = ImGuiMouseCursor_None;
  // Over the control button an absolute or paused capture shows the pointer, so the button is used with it.
  const auto& at = input_capture->last_pointer;
  const auto& button = input_capture->ui_rect;
  if (at && button && at->x >= button->min_x && at->x <= button->max_x && at->y >= button->min_y &&
      at->y <= button->max_y && (!relative || paused) && ctx.cursor_icon == ImGuiMouseCursor_None) {
    ctx.cursor_icon = ImGuiMouseCursor_Arrow;
  }
}

}  // namespace zorvane::ui
