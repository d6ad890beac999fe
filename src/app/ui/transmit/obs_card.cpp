// The OBS card and the profile written when the WHIP token arrives.
#include "app/ui/transmit/obs_card.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/ui/app.hpp"
#include "app/ui/framework/clipboard.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/visuals.hpp"
#include "app/ui/transmit/widgets.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::transmit {

using theme::Palette;

ObsHooks desktop_obs_hooks(const runtime::DesktopEnv& desktop) {
  obs::ObsRoots roots;
  roots.desktop = desktop;
  ObsHooks hooks;
  hooks.installed = [roots] { return obs::linux::find_install(roots).has_value(); };
  hooks.running = [roots] { return obs::linux::running_obs(roots).has_value(); };
  hooks.status_line = [roots] { return obs::status_line(roots); };
  hooks.write_profile = [roots](const obs::WhipGrant& grant, const obs::ObsProfile& profile) {
    return obs::write_profile(grant, profile, roots);
  };
  return hooks;
}

protocol::ColorSpec plain_color_spec() {
  return {};
}

std::uint32_t hdr_peak_nits(std::optional<double> peak) {
  if (!peak || std::isnan(*peak) || *peak <= 0) return 1000;
  const double rounded = std::round(*peak);
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

protocol::ColorSpec profile_color_spec(const obs::ObsProfile& profile) {
  using namespace protocol;
  ColorSpec spec;
  spec.range = ColorRange::Limited;
  spec.chroma = ChromaSubsampling::C420;
  if (!profile.hdr) {
    spec.depth = BitDepth::Eight;
    spec.primaries = ColorPrimaries::Bt709;
    spec.transfer = TransferFunction::Bt709;
    spec.matrix = MatrixCoefficients::Bt709;
    return spec;
  }
  spec.depth = BitDepth::Ten;
  spec.primaries = ColorPrimaries::Bt2020;
  spec.transfer = TransferFunction::Pq;
  spec.matrix = MatrixCoefficients::Bt2020;
  const std::uint32_t peak =
      hdr_peak_nits(profile.display ? std::optional<double>(profile.display->peak) : std::nullopt);
  // In units of 0.0001 cd/m², which a bright peak overflows: it stops at the largest value.
  const std::uint64_t luminance = static_cast<std::uint64_t>(peak) * 10000;
  MasteringDisplay mastering;
  mastering.red = {34000, 16000};
  mastering.green = {13250, 34500};
  mastering.blue = {7500, 3000};
  mastering.white = {15635, 16450};
  mastering.max_luminance =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(luminance, std::numeric_limits<std::uint32_t>::max()));
  mastering.min_luminance = 0;
  spec.mastering = mastering;
  const auto light = static_cast<std::uint16_t>(std::min<std::uint32_t>(peak, 65535));
  spec.light = ContentLight{light, light};
  return spec;
}

std::optional<std::string> expiry_text(std::chrono::nanoseconds left) {
  if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  return fmt::format("Expira em {}:{:02} se não for usado.", secs / 60, secs % 60);
}

namespace {

std::vector<std::string> card_notes(App& app, const obs::ObsProfile& profile) {
  std::vector<std::string> notes;
  auto add = [&](std::string note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
  };
  for (auto& note : obs::profile_notes(profile))
    add(std::move(note));
  if (app.obs_hooks.extra_notes) {
    for (auto& note : app.obs_hooks.extra_notes(profile))
      add(std::move(note));
  } else {
    if (auto note = obs::webrtc_missing_note()) add(std::move(*note));
    if (auto note =
            obs::version_gate_note(obs::linux::installed_version(), profile.family == obs::ObsEncoderFamily::Nvenc,
                                   profile.codec == settings::VideoCodec::H265)) {
      add(std::move(*note));
    }
  }
  return notes;
}

}  // namespace

ObsCardCache& obs_card_state(App& app, TransmitForm& form) {
  const auto now = app.now();
  auto& cache = form.obs_card;
  if (!cache || cache->source != form.source || cache->preset != form.preset) {
    ObsCardCache fresh;
    fresh.profile = obs::build_profile(form.source, form.preset, app.encoders);
    fresh.summary = obs::profile_summary(fresh.profile);
    fresh.notes = card_notes(app, fresh.profile);
    fresh.status = app.obs_hooks.status_line ? app.obs_hooks.status_line() : std::string();
    fresh.source = form.source;
    fresh.preset = form.preset;
    fresh.probed = now;
    cache = std::move(fresh);
  } else if (now - cache->probed >= std::chrono::seconds(5)) {
    cache->notes = card_notes(app, cache->profile);
    cache->status = app.obs_hooks.status_line ? app.obs_hooks.status_line() : std::string();
    cache->probed = now;
  }
  return *cache;
}

void obs_card(App& app, const session::SharedSessionState& copy, TransmitForm& form) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  text("Transmissão Profissional via OBS Studio", 12, &Palette::text, true);
  text("Use cenas, sobreposições e câmeras do OBS com o seu nome na sala.", 12, &Palette::text_muted);
  const bool requesting = copy.whip_answers < copy.whip_requests;
  const float w = ImGui::GetContentRegionAvail().x;
  if (icon_button_here("key", "Gerar configurações para OBS via WHIP", "Gerar token WHIP", theme::kPlainButton,
                       !requesting, ImVec2(w, 36))
          .clicked) {
    app.obs_token_revealed = false;
    app.send_session_command(session::command::RequestWhipToken{plain_color_spec()});
  }
  if (icon_button_here("obs", "Configurar OBS e transmitir", "Configurar OBS e transmitir", theme::kPlainButton,
                       !requesting && !app.pending_obs_launch, ImVec2(w, 36))
          .clicked) {
    const obs::ObsProfile profile = obs_card_state(app, form).profile;
    if (!app.obs_hooks.installed()) {
      app.push_toast("OBS Studio não encontrado neste computador", ToastKind::Error);
    } else if (app.obs_hooks.running()) {
      app.push_toast("feche o OBS antes: ele regrava o perfil ao sair", ToastKind::Error);
    } else {
      std::optional<std::string> held;
      if (copy.whip_token) held = copy.whip_token->token;
      // Stored only once the request is queued: a dropped request must not leave a launch that a later plain
      // token would start.
      if (app.send_session_command(session::command::RequestWhipToken{profile_color_spec(profile)})) {
        app.pending_obs_launch = PendingObsLaunch{profile, held, copy.whip_answers};
      }
    }
  }
  const auto& cache = obs_card_state(app, form);
  if (!cache.status.empty()) text(cache.status, 11, &Palette::text_muted);
  text(cache.summary, 11, &Palette::text_muted);
  for (const auto& note : cache.notes)
    text(note, 11, &Palette::error);
  if (copy.whip_token) {
    const auto left = copy.whip_token->expires_at - app.now();
    if (auto countdown = expiry_text(left)) {
      const auto& token = *copy.whip_token;
      text("Endpoint WHIP", 11, &Palette::text_muted);
      text(token.endpoint, 11, &Palette::text, false, true);
      if (theme::widgets::button(theme::widgets::ButtonVariant::Secondary, true, "Copiar URL").clicked) {
        if (auto* ctx = framework::Context::current()) framework::copy_to_clipboard(*ctx, token.endpoint);
      }
      text("Token WHIP", 11, &Palette::text_muted);
      if (theme::widgets::button(theme::widgets::ButtonVariant::Secondary, true, "Copiar").clicked) {
        if (auto* ctx = framework::Context::current()) framework::copy_to_clipboard(*ctx, token.token);
      }
      ImGui::SameLine();
      if (theme::widgets::button(theme::widgets::ButtonVariant::Secondary, true,
                                 app.obs_token_revealed ? "Ocultar" : "Mostrar")
              .clicked) {
        app.obs_token_revealed = !app.obs_token_revealed;
      }
      ImGui::SameLine();
      std::string masked;
      for (int i = 0; i < 16; ++i)
        masked += "•";
      text(app.obs_token_revealed ? token.token : masked, 11, &Palette::text, false, true);
      text(*countdown, 11, &Palette::text_muted);
      if (auto* ctx = framework::Context::current()) ctx->repaint->request_after(std::chrono::seconds(1));
    }
  }
  ImGui::PopStyleVar();
}

void obs_card_frame(App& app, const session::SharedSessionState& copy, TransmitForm& form) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::Palette::current().inset.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::BeginChild(
      "obs-card", ImVec2(0, 0), false,
      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
  obs_card(app, copy, form);
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void launch_on_grant(App& app, const session::SharedSessionState& copy) {
  if (!app.pending_obs_launch) return;
  // The token held when the launch was asked for is not its grant.
  if (!copy.whip_token || app.pending_obs_launch->token == copy.whip_token->token) {
    // Answered without a new token: the server refused it, and the button is usable again.
    if (copy.whip_answers > app.pending_obs_launch->answers) app.pending_obs_launch.reset();
    return;
  }
  const auto launch = std::move(*app.pending_obs_launch);
  app.pending_obs_launch.reset();
  const obs::WhipGrant grant{copy.whip_token->endpoint, copy.whip_token->token};
  auto written = app.obs_hooks.write_profile(grant, launch.profile);
  if (!written) {
    app.push_toast(fmt::format("{}", written.error()), ToastKind::Error);
  } else {
    app.push_toast(fmt::format("OBS aberto, já transmitindo para esta sala. {}", obs::profile_summary(launch.profile)),
                   ToastKind::Success);
  }
}

}  // namespace zorvane::ui::transmit
