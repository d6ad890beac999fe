// The frame loop: every frame the window draws, in one fixed order.
#include <SDL2/SDL_keyboard.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/cli/invite_link.hpp"
#include "app/desktop/tray.hpp"
#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/clipboard.hpp"
#include "app/ui/host_panel/host_panel.hpp"
#include "app/ui/mixer/window.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/shown_texts.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/visuals.hpp"
#include "app/ui/transmit/dialog.hpp"
#include "app/ui/widgets.hpp"
#include "base/overloaded.hpp"
#include "protocol/ascii.hpp"
#include "protocol/ids.hpp"

namespace zorvane::ui {

namespace {

constexpr std::string_view kTarget = "zorvane_app::ui";
using spdlog::level::info;
using spdlog::level::warn;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

ToastKind notice_kind(std::string_view t) {
  if (t.starts_with("erro") || contains(t, "removido da sala pela moderação") || contains(t, "não foi possível") ||
      contains(t, "Não foi possível") || contains(t, "falhou")) {
    return ToastKind::Error;
  }
  if (contains(t, "encerrad") || contains(t, "saiu") || t.starts_with("conexão perdida")) return ToastKind::Warning;
  if (contains(t, "conectada") || t.starts_with("transmitindo")) return ToastKind::Success;
  return ToastKind::Info;
}

void expire_toasts(std::vector<Toast>& toasts, std::chrono::steady_clock::time_point now) {
  std::erase_if(toasts, [&](const Toast& t) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - t.created).count() >= 5;
  });
}

void App::notices_to_toasts(const session::SharedSessionState& copy) {
  // The running count tells new notices apart also once the ring is full and its length stays 20.
  if (copy.notice_count < notices_consumed) notices_consumed = 0;
  const std::uint64_t fresh = std::min<std::uint64_t>(copy.notice_count - notices_consumed, copy.notices.size());
  for (std::size_t i = copy.notices.size() - fresh; i < copy.notices.size(); ++i) {
    push_toast(copy.notices[i], notice_kind(copy.notices[i]));
  }
  notices_consumed = copy.notice_count;
  expire_toasts(toasts, now());
  if (toasts.size() > 4) toasts.erase(toasts.begin(), toasts.end() - 4);
}

void App::keep_room_audio(const session::SharedSessionState& copy) {
  // Streams watched after the switch went off are silenced too, each remembering its own wish.
  if (room_audio_muted) {
    for (const auto& view : copy.member_views) {
      if (room_audio_saved.contains(view.member)) continue;
      room_audio_saved[view.member] = view.muted;
      send_session_command(session::command::SetStreamMuted{view.member, true});
    }
  }
  // A stream no longer watched is new again when it comes back.
  std::erase_if(room_audio_saved, [&](const auto& entry) {
    return std::none_of(copy.member_views.begin(), copy.member_views.end(),
                        [&](const session::MemberView& v) { return v.member == entry.first; });
  });
  if (copy.phase == session::SessionPhase::Idle) {
    room_audio_muted = false;
    room_audio_saved.clear();
  }
}

void App::settle_pending_start(const session::SharedSessionState& copy) {
  if (!pending_start || !copy.start_result || copy.start_result->request != *pending_start) return;
  pending_start.reset();
  // A refused start leaves the settings as they were and the form open with its choices.
  if (copy.start_result->error) return;
  if (copy.live_config) {
    const auto& live = *copy.live_config;
    const bool camera = std::holds_alternative<capture::source::Camera>(live.source);
    selected_source = live.source;
    source_kind = camera ? 2 : std::holds_alternative<capture::source::Window>(live.source) ? 1 : 0;
    auto preset = live.preset;
    // A camera is sent at its own format and without sound; the screen's choices stay for the next time.
    if (camera) {
      preset.height = settings.preset.height;
      preset.audio = settings.preset.audio;
    }
    settings.preset = std::move(preset);
    // A camera transmission carries no overlay; the overlay chosen for screens is kept.
    if (!camera) settings.camera_overlay = live.overlay;
    settings.show_cursor = live.show_pointer;
    settings.source_label = capture::source_label(live.source);
  }
  transmit_window.open = false;
  transmit_window.form.reset();
}

void App::presence(const session::SharedSessionState& copy) {
  std::optional<PresenceView> value;
  using P = session::SessionPhase;
  const bool in_room = copy.phase == P::InRoom || copy.phase == P::Reconnecting || copy.phase == P::Live;
  if (in_room && !presence_room_start_) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() >= 0) presence_room_start_ = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  } else if (!in_room) {
    presence_room_start_.reset();
  }
  if (settings.discord_presence) {
    PresenceView v;
    v.room_start = presence_room_start_;
    std::optional<std::uint64_t> watched;
    if (focused_member && std::any_of(copy.member_views.begin(), copy.member_views.end(),
                                      [&](const auto& m) { return m.member == *focused_member; })) {
      watched = focused_member;
    } else if (!copy.member_views.empty()) {
      watched = copy.member_views.front().member;
    }
    if (watched) {
      auto it =
          std::find_if(copy.members.begin(), copy.members.end(), [&](const auto& m) { return m.session == *watched; });
      v.watched = it != copy.members.end() ? it->name : fmt::format("membro {}", *watched);
    }
    if (in_room) v.room_page = cli::room_page_url(settings.url, settings.room);
    v.members = copy.members.size();
    if (copy.own_session) {
      for (const auto& w : copy.watchers) {
        if (w.stream == *copy.own_session) v.watchers = w.sessions.size();
      }
    }
    v.transmitting = copy.phase == P::Live;
    value = std::move(v);
  }
  if (last_presence_ && *last_presence_ == value) return;
  if (options_.services.presence_send(value)) last_presence_ = value;
}

void App::apply_pending_link(framework::Context& ctx, const session::SharedSessionState& copy) {
  if (!options_.pending) return;
  auto text = options_.pending->link.take();
  if (!text) return;
  if (*text == "show") {
    show_window(ctx);
    return;
  }
  if (hidden_in_tray) show_window(ctx);
  auto link = cli::invite_link_parse(*text);
  if (!link) {
    push_toast(fmt::format("link ignorado: {}", link.error()), ToastKind::Error);
    return;
  }
  settings.url = link->server;
  settings.room = link->room;
  if (link->token) {
    settings.token = *link->token;
    auto claims = protocol::parse_dotted_token(*link->token);
    invited_name = claims ? std::optional<std::string>(claims->name) : std::nullopt;
  } else {
    settings.token.clear();
    invited_name.reset();
  }
  transmit_window.open = false;
  prefs_window.open = false;
  focused_member.reset();
  if (copy.phase != session::SessionPhase::Idle) {
    send_session_command(session::command::Leave{});
    join_after_leave = true;
  } else {
    join_room();
  }
}

bool App::tray_available() {
  return tray_ && *tray_ && (*tray_)->poll_host();
}

void App::rekey_and_prune(const session::SharedSessionState& copy) {
  for (const auto& entry : copy.watch_renames) {
    if (entry.serial <= last_rekey_sequence) continue;
    last_rekey_sequence = entry.serial;
    if (focused_member == entry.old_stream) focused_member = entry.new_stream;
    if (focus_to_restore && *focus_to_restore == entry.old_stream) focus_to_restore = entry.new_stream;
    stream_videos.rekey(entry.old_stream, entry.new_stream);
    remote_cursors.erase(entry.old_stream);
  }
  stream_videos.prune([&](std::uint64_t member) {
    return std::any_of(copy.member_views.begin(), copy.member_views.end(),
                       [member](const session::MemberView& v) { return v.member == member; });
  });
}

void App::control_grants(framework::Context& ctx, const session::SharedSessionState& copy) {
  std::set<std::uint64_t> now_controlled;
  for (const auto& view : copy.member_views) {
    if (view.control) now_controlled.insert(view.member);
  }
  for (const auto member : now_controlled) {
    if (controlled_members.contains(member)) continue;
    runtime::log_event(kTarget, info, "controle recebido", runtime::kv("stream", member));
    const auto view = std::find_if(copy.member_views.begin(), copy.member_views.end(),
                                   [member](const session::MemberView& v) { return v.member == member; });
    const auto& grant = *view->control;
    // Only a grant that answers this viewer's own request takes the window.
    if (settings.auto_fullscreen_on_control && grant.asked) {
      enter_fullscreen(ctx, member, true);
      if (settings.capture_on_fullscreen && (grant.keyboard || grant.mouse)) pending_capture = member;
    }
  }
  for (const auto member : controlled_members) {
    if (now_controlled.contains(member)) continue;
    runtime::log_event(kTarget, info, "controle encerrado", runtime::kv("stream", member));
    if (pending_capture == member) pending_capture.reset();
    if (auto_fullscreen_member == member && fullscreen) leave_fullscreen(&ctx);
  }
  controlled_members = std::move(now_controlled);
}

void App::show_window(framework::Context& ctx) {
  hidden_in_tray = false;
  shown_at_ = now();
  was_minimized_ = false;
  pending_viewport.push_back(framework::viewport::Visible{true});
  pending_viewport.push_back(framework::viewport::Minimized{false});
  pending_viewport.push_back(framework::viewport::Focus{});
  // Some window managers ignore the first focus request of a window just mapped.
  focus_nudges_ = 3;
  ctx.repaint->request();
}

void App::hide_to_tray(framework::Context& ctx) {
  if (hidden_in_tray) return;
  hidden_in_tray = true;
  transmit_window.open = false;
  prefs_window.open = false;
  // Sent now, ahead of the hiding: a hidden window's frames end before the queued commands go out.
  if (fullscreen || ctx.viewport.fullscreen.value_or(false)) leave_fullscreen(&ctx);
  focused_member.reset();
  // Hiding ends input capture with a release, so no key stays down on the host.
  input_capture_release(ctx);
  if (settings.tray_stop_watching) {
    const auto members = session_.state.read([](const session::SharedSessionState& s) {
      std::vector<std::uint64_t> ids;
      for (const auto& view : s.member_views)
        ids.push_back(view.member);
      return ids;
    });
    for (const auto member : members)
      send_session_command(session::command::UnwatchMember{member});
  }
  stream_videos.release_all();
  ctx.send_viewport_command(framework::viewport::Visible{false});
  runtime::log_event(kTarget, info, "janela na bandeja");
}

void App::quit() {
  quitting = true;
  on_exit();
  options_.exit_process();
}

bool App::window_visibility(framework::Context& ctx) {
  // 1. Tray menu.
  if (tray_ && *tray_) {
    if (const auto event = tray::event_of((*tray_)->poll())) {
      switch (*event) {
        case tray::TrayEvent::Show:
          show_window(ctx);
          break;
        case tray::TrayEvent::RevokeControl:
          send_session_command(session::command::RevokeAllControl{});
          break;
        case tray::TrayEvent::Quit:
          quit();
          return false;
      }
    }
  }
  // 2–3. A hidden window whose tray can no longer bring it back.
  const bool available = tray_available();
  if (!available && hidden_in_tray) {
    runtime::log_event(kTarget, warn, "bandeja indisponível com a janela escondida: reabrindo");
    show_window(ctx);
  }
  // 4. The first frame sets the window up (it was created hidden); later frames nudge the focus.
  if (first_frame_) {
    first_frame_ = false;
    pending_viewport.push_back(framework::viewport::Fullscreen{false});
    pending_viewport.push_back(framework::viewport::Maximized{false});
    const float ppp = ctx.pixels_per_point();
    pending_viewport.push_back(framework::viewport::InnerSize{1280.0f / ppp, 720.0f / ppp});
    if (settings.start_minimized && available && !options_.updated) {
      hide_to_tray(ctx);
    } else {
      show_window(ctx);
    }
  } else if (focus_nudges_ > 0 && !hidden_in_tray) {
    --focus_nudges_;
    pending_viewport.push_back(framework::viewport::Focus{});
    ctx.repaint->request();
  }
  // 5. Viewport state; an unknown minimised state counts as not minimised.
  const bool close_requested = ctx.viewport.close_requested;
  const bool minimized = ctx.viewport.minimized.value_or(false);
  if (frame_number <= 10) {
    runtime::log_event(kTarget, spdlog::level::debug, "viewport", runtime::kv("frame", frame_number),
                       runtime::kv("minimized", minimized), runtime::kv("hidden", hidden_in_tray));
  }
  // 6. Close and minimise into the tray. A minimise right after showing stays in the task bar: the window
  // manager minimises a window it maps while another has the focus.
  const bool hiding = available && settings.close_to_tray;
  if (close_requested && hiding && !quitting) {
    ctx.send_viewport_command(framework::viewport::CancelClose{});
    hide_to_tray(ctx);
  } else if (shown_at_ && minimized && !was_minimized_ && hiding && now() - *shown_at_ > std::chrono::seconds(2) &&
             !hidden_in_tray) {
    hide_to_tray(ctx);
  }
  was_minimized_ = minimized;
  return true;
}

void App::hide_while_controlled(framework::Context& ctx, const session::SharedSessionState& copy) {
  const bool controlled =
      copy.phase == session::SessionPhase::Live && copy.own_session &&
      std::any_of(copy.control_players.begin(), copy.control_players.end(),
                  [&](const session::StreamPlayers& p) { return p.stream == *copy.own_session && !p.players.empty(); });
  if (controlled) {
    if (!hidden_for_remote_control && !hidden_in_tray && tray_available()) {
      hide_to_tray(ctx);
      hidden_for_remote_control = true;
      runtime::log_event(kTarget, info, "janela oculta durante o controle remoto (bandeja)");
    }
  } else if (hidden_for_remote_control) {
    hidden_for_remote_control = false;
    if (hidden_in_tray) show_window(ctx);
  }
}

bool App::update_duties(framework::Context& ctx) {
  const bool self_install = settings.check_updates && options_.services.can_replace_appimage();
  // 1. Automatic check every 6 h.
  if (settings.check_updates && (!last_update_check || now() - *last_update_check >= std::chrono::seconds(21600))) {
    request_update_check();
  }
  // 2. This frame's copy.
  update_status = update_.status.copy();
  // 3. Automatic staging, only outside a room (the phase read from the channel now, not the frame's copy).
  if (self_install && update_check_requested && std::holds_alternative<update::status::Available>(update_status) &&
      session_.state.read([](const session::SharedSessionState& s) { return s.phase; }) ==
          session::SessionPhase::Idle) {
    update_check_requested = false;
    if (!update_.commands.try_send(update::UpdateCommand::Stage)) {
      runtime::log_event(kTarget, warn, "atualização ocupada: o download automático fica para a próxima verificação");
    }
  }
  // 4. Announcements, once per distinct status.
  const bool announced = last_announced_update_ == update_status;
  bool ends = false;
  std::visit(
      overloaded{
          [](const update::status::Idle&) {},
          [](const update::status::Checking&) {},
          [](const update::status::UpToDate&) {},
          [&](const update::status::Available& a) {
            if (self_install || announced) return;
            push_toast(fmt::format("Versão {} disponível: atualize em Configurações", a.offer.version),
                       ToastKind::Info);
            last_announced_update_ = update_status;
          },
          [](const update::status::Downloading&) {},
          [&](const update::status::Installing&) {
            if (update_exit_started_) return;
            update_exit_started_ = true;
            ctx.send_viewport_command(framework::viewport::Close{});
            quit();
            ends = true;
          },
          [&](const update::status::Downloaded& d) {
            if (announced) return;
            last_announced_update_ = update_status;
            push_toast(
                fmt::format("Versão {}, baixada e conferida: feche este app e abra {}", d.version, d.path.string()),
                ToastKind::Success);
            if (!d.path.has_parent_path()) return;
            if (auto opened = options_.services.open_folder(d.path.parent_path()); !opened) {
              runtime::log_event(kTarget, warn, "não abriu a pasta da atualização",
                                 runtime::kv("err", opened.error().message()));
            }
          },
          [&](const update::status::Staged& st) {
            if (announced) return;
            push_toast(fmt::format("Versão {} instalada: vale quando o app reabrir", st.version), ToastKind::Success);
            last_announced_update_ = update_status;
          },
          [](const update::status::Failed&) {},
      },
      update_status);
  return !ends;
}

void App::display_bookkeeping(framework::Context& ctx) {
  // 2. The SDR white scale, only while drawing to the scRGB surface. This platform reports no displays.
  if (hdr_surface) {
    const auto at = now();
    if (!last_display_refresh_ || at - *last_display_refresh_ >= std::chrono::seconds(5)) {
      last_display_refresh_ = at;
      hdr_displays_.clear();
    }
    // The framework does not track the window's outer rectangle, so the HDR fallback decides (with an empty list
    // here, the window is SDR).
    const HdrDisplay* display = window_display(hdr_displays_, std::nullopt, ctx.pixels_per_point());
    const bool on_hdr = display != nullptr && display->hdr;
    const float scale = sdr_white_scale(display);
    if (on_hdr != window_on_hdr_display) {
      runtime::log_event(kTarget, info, "janela em tela HDR ou SDR (superfície scRGB)",
                         runtime::kv("display", display ? display->name : std::string("none")),
                         runtime::kv("window_hdr", on_hdr), runtime::kv("sdr_white_scale", scale));
      window_on_hdr_display = on_hdr;
    }
    if (!last_white_scale_ || *last_white_scale_ != scale) {
      last_white_scale_ = scale;
      if (render_state_) render_state_->renderer->write()->sdr_white_scale = renderer_white_scale(scale);
    }
  }
  // 3. Pacing without vsync; only a window drawn by the GPU has frames to space out.
  if (render_state_) {
    if (const auto delay = pacing_delay(watchdog_, now()); delay > std::chrono::nanoseconds::zero())
      std::this_thread::sleep_for(delay);
  }
  // 4. The repaint watchdog.
  float video_fps = 0;
  session_.state.read([&](const session::SharedSessionState& s) {
    for (const auto& view : s.member_views) {
      if (!std::isnan(view.fps)) video_fps = std::max(video_fps, view.fps);
    }
  });
  const auto& io = ImGui::GetIO();
  bool input = io.MouseDelta.x != 0 || io.MouseDelta.y != 0 || io.MouseWheel != 0 || io.MouseWheelH != 0 ||
               io.InputQueueCharacters.Size > 0 || !ctx.key_presses.empty();
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown) && !input; ++b)
    input = io.MouseClicked[b] || io.MouseReleased[b];
  std::vector<RepaintCause> causes;
  if (auto cause = ctx.repaint->last_cause(); !cause.empty()) {
    RepaintCause c{cause, 0, {}};
    if (const auto colon = cause.rfind(':'); colon != std::string::npos) {
      if (auto line = protocol::parse_decimal(std::string_view(cause).substr(colon + 1), 0xFFFFFFFFu))
        c = {cause.substr(0, colon), static_cast<std::uint32_t>(*line), {}};
    }
    causes.push_back(std::move(c));
  }
  if (auto report = repaint_watchdog(watchdog_, now(), input, causes, video_fps)) {
    std::string listed = "[";
    for (const auto& [key, count] : report->causes)
      listed += fmt::format("{}(\"{}\", {})", listed.size() > 1 ? ", " : "", key, count);
    listed += "]";
    runtime::log_event(kTarget, warn, "interface redesenhando muito acima do vídeo: quem pede está em `causas`",
                       runtime::kv("fps", report->fps), runtime::kv("quiet_fps", report->quiet_fps),
                       runtime::kv("video_fps", video_fps), runtime::kv("causas", listed));
  }
}

void App::update(framework::Context& ctx) {
  ++frame_number;
  // 2–4. White scale, pacing, repaint watchdog.
  display_bookkeeping(ctx);
  // 5. A finished camera scan.
  camera_list(ctx);
  // 7–8. Theme and scale.
  if (system_theme_) ctx.system_dark = system_theme_->dark();
  if (settings.theme != applied_theme_) {
    theme::visuals_setup(ctx, settings.theme);
    applied_theme_ = settings.theme;
  } else {
    theme::visuals_refresh(ctx);
  }
  apply_ui_scale(ctx, settings.ui_scale);

  // 9. Tray, window visibility, close and minimise to tray.
  if (!window_visibility(ctx)) return;

  // 10. One copy of the session state for the whole frame. While nothing was written since the last frame's copy
  // (only this reader's copies fill `last_copy`), that copy still is the state: it is taken over instead of cloned
  // again, which the room's stream histories make dear.
  auto copy = last_copy && !session_.state.has_changed() ? std::move(*last_copy) : session_.state.copy();
  last_copy.reset();
  stats_history_update(stats_history, copy, now());
  want_shown_glyphs(*this, copy);

  // 13. Live since and the room audio.
  if (copy.phase == session::SessionPhase::Live) {
    if (!live_since) live_since = now();
  } else if (!copy.reconnect) {
    live_since.reset();
  }
  keep_room_audio(copy);

  // 11. Hidden while this member's screen is controlled.
  hide_while_controlled(ctx, copy);

  // 14. Notices.
  notices_to_toasts(copy);

  // 15. Control requests open the host panel, and a desktop notification tells a host that is not looking.
  host_panel::open_on_new_requests(*this, ctx, copy);

  // 16. An OBS launch waiting for its token.
  if (copy.phase == session::SessionPhase::Idle) pending_obs_launch.reset();
  transmit::launch_on_grant(*this, copy);

  // 17. A new share link goes to the clipboard.
  if (copy.share_token && copy.share_token_serial != last_share_link_sequence) {
    last_share_link_sequence = copy.share_token_serial;
    framework::copy_to_clipboard(ctx, *copy.share_token);
    push_toast("Link do OBS copiado: cole numa Fonte de navegador", ToastKind::Success);
  }

  // 18. A start the session has answered.
  settle_pending_start(copy);

  // 19. The update worker's status.
  if (!update_duties(ctx)) {
    last_copy = std::move(copy);
    return;
  }

  // 20–21. Presence and the pending link.
  presence(copy);
  apply_pending_link(ctx, copy);
  // 23. Control grants: full screen for a granted request, and back when that control ends.
  control_grants(ctx, copy);
  // 24. The game-pad flag and the session's direct-route preference, also while hidden in the tray (where the
  // window has no focus).
  const bool focused = !hidden_in_tray && ctx.viewport.focused.value_or(true);
  // A paused capture holds the pads back too; the reader then releases what they held on the host.
  const bool capture_paused = input_capture && input_capture->paused;
  session::set_gamepads_forwarded(session_, settings.send_gamepad && focused && !capture_paused);
  session::set_p2p_direct(session_, settings.p2p_direct);

  if (hidden_in_tray) {
    ctx.repaint->request_after(std::chrono::milliseconds(250));
    last_copy = std::move(copy);
    return;
  }

  // 22. A join waiting for the last room to end.
  if (join_after_leave && copy.phase == session::SessionPhase::Idle) {
    join_after_leave = false;
    join_room();
  }

  // 25. Streams that continue under a new id, and textures of streams no longer shown.
  rekey_and_prune(copy);

  // 26. Video keeps a cadence.
  if (!copy.member_views.empty()) ctx.repaint->request_after(std::chrono::milliseconds(250));

  // 27. Screens.
  const auto* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::Palette::for_dark(ctx.dark_theme()).background.vec4());
  ImGui::Begin("central", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  using P = session::SessionPhase;
  if (copy.phase == P::Idle || copy.phase == P::Connecting) {
    join::screen(*this, copy);
  } else {
    room::room_screen(*this, ctx, copy);
  }
  ImGui::End();

  // 28. Keyboard shortcuts, after the screens.
  if (ctx.consume_key(SDL_SCANCODE_0, KMOD_CTRL) || ctx.consume_key(SDL_SCANCODE_KP_0, KMOD_CTRL)) {
    settings.ui_scale = 100;
  }
  const bool typing = ImGui::GetIO().WantTextInput;
  if (!transmit_window.open && !typing && (copy.phase == P::InRoom || copy.phase == P::Live)) {
    if (ctx.consume_key(SDL_SCANCODE_S, KMOD_ALT)) transmit_window.open = true;
    if (ctx.consume_key(SDL_SCANCODE_M, KMOD_ALT)) room::toggle_room_audio(*this, copy);
    if (copy.phase == P::Live && ctx.consume_key(SDL_SCANCODE_E, KMOD_ALT))
      send_session_command(session::command::StopLive{});
    // A console switch on Linux; Shift is not examined, so Ctrl+Alt+Shift+F8 does the same.
    if (ctx.consume_key(SDL_SCANCODE_F8, KMOD_CTRL | KMOD_ALT, true)) {
      using O = settings::Overlay;
      settings.stats_overlay = settings.stats_overlay == O::Off       ? O::Compact
                               : settings.stats_overlay == O::Compact ? O::Detailed
                                                                      : O::Off;
    }
  }
  // 29. The windows over the screens (the room screen's own, the diagnostics sheet and the host panel, go with it):
  // the preferences while open, the transmit form, and the mixer, which runs every frame because a pending live
  // change is resent while it is closed too.
  if (prefs_window.open) prefs::window(*this, ctx);
  transmit::transmit_window(*this, ctx, copy);
  mixer::window(*this, ctx, copy);

  const bool escape = ctx.key_pressed(SDL_SCANCODE_ESCAPE);
  if (!transmit_window.open && escape) {
    stats_sheet.open = false;
    prefs_window.open = false;
    prefs_window.query.clear();
    prefs_window.hotkey_editing.reset();
  }

  // 31. Toasts.
  if (!toasts.empty()) {
    toast_panel(*this, ctx);
    ctx.repaint->request_after(std::chrono::milliseconds(500));
  }
  toast_obstacles.clear();

  // 32. Input capture upkeep.
  input_capture_upkeep(ctx, copy);

  // 33. Cursor textures only for members this viewer controls.
  remote_cursors.prune([&](std::uint64_t member) {
    return std::any_of(copy.member_views.begin(), copy.member_views.end(),
                       [member](const session::MemberView& v) { return v.member == member && v.control; });
  });

  // 34. Viewport commands.
  for (auto& command : std::exchange(pending_viewport, {})) {
    runtime::log_event(kTarget, info, "viewport command",
                       runtime::kv("cmd", framework::viewport_command_text(command)));
    ctx.send_viewport_command(std::move(command));
  }

  // 35. Escape leaves full screen.
  if (escape) {
    const bool os_fullscreen = ctx.viewport.fullscreen.value_or(false);
    runtime::log_event(kTarget, info, "esc", runtime::kv("app", fullscreen),
                       runtime::kv("os_fullscreen", os_fullscreen));
    // During active capture Escape belongs to the host.
    if ((!input_capture || input_capture->paused) && (fullscreen || os_fullscreen)) leave_fullscreen(&ctx);
  }
  last_copy = std::move(copy);
}

// The column's bottom edge: 80 points above the window's, raised above whatever it would cover there (its height
// is last frame's).
static float toast_bottom(const App& app, ImVec2 display) {
  const ImGuiWindow* last = ImGui::FindWindowByName("toasts");
  const float height = last != nullptr ? last->Size.y : 0;
  const float right = display.x - 16;
  const float left = right - 420;
  std::vector<ImRect> obstacles = app.toast_obstacles;
  std::sort(obstacles.begin(), obstacles.end(), [](const ImRect& a, const ImRect& b) { return a.Max.y > b.Max.y; });
  float bottom = display.y - 80;
  for (const ImRect& o : obstacles) {
    if (o.Max.x <= left || o.Min.x >= right) continue;
    if (o.Max.y > bottom - height && o.Min.y < bottom) bottom = o.Min.y - 8;
  }
  return bottom;
}

void toast_panel(App& app, framework::Context& ctx) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x - 16, toast_bottom(app, display)), ImGuiCond_Always, ImVec2(1, 1));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::fixed::kClear.vec4());
  ImGui::Begin("toasts", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  // Over every panel, also those made after the first toast.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  int n = 0;
  for (const auto& toast : app.toasts) {
    ImGui::PushID(n++);
    theme::widgets::callout(static_cast<theme::widgets::CalloutTone>(toast.kind), toast.text);
    ImGui::PopID();
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  (void)ctx;
}

}  // namespace zorvane::ui
