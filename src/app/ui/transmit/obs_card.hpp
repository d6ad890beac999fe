#pragma once
// The OBS card of the transmit form: a WHIP token for manual use, or an OBS profile matching the form that the
// frame loop writes (and OBS starts with) once the token arrives.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/desktop/obs.hpp"
#include "app/desktop/obs_profile.hpp"
#include "app/ui/transmit/form.hpp"
#include "protocol/stream_records.hpp"

namespace zorvane::ui::transmit {

// What the card asks of the OBS installation; tests replace them.
struct ObsHooks {
  std::function<bool()> installed = [] { return obs::linux::find_install().has_value(); };
  std::function<bool()> running = [] { return obs::linux::running_obs().has_value(); };
  std::function<std::string()> status_line = [] { return obs::status_line(); };
  std::function<std::vector<std::string>(const obs::ObsProfile&)> extra_notes;
  std::function<std::expected<void, obs::ObsError>(const obs::WhipGrant&, const obs::ObsProfile&)> write_profile =
      [](const obs::WhipGrant& grant, const obs::ObsProfile& profile) { return obs::write_profile(grant, profile); };
};

// The hooks of a window: OBS looked for and started in the folders of `desktop`.
ObsHooks desktop_obs_hooks(const runtime::DesktopEnv& desktop);

// The launch waiting for its token: the profile, the token held when it was asked for, and how many token
// requests the session had seen answered then (a later answer without a new token is a refusal).
struct PendingObsLaunch {
  obs::ObsProfile profile;
  std::optional<std::string> token;
  std::uint64_t answers = 0;
};

// The colour description of a plain token request: every field unknown.
protocol::ColorSpec plain_color_spec();
// The SDR or HDR description of a profile (HDR with the profile's display peak, 1000 nits when none).
protocol::ColorSpec profile_color_spec(const obs::ObsProfile& profile);
// The profile's peak in whole nits (halves away from zero, saturated); 1000 when absent or not above 0.
std::uint32_t hdr_peak_nits(std::optional<double> peak);
// "59:07" for the time left; none once it is not in the future.
std::optional<std::string> expiry_text(std::chrono::nanoseconds left);

// The card's cache, rebuilt when the source or preset changed, its notes and status looked at again every 5 s.
ObsCardCache& obs_card_state(App& app, TransmitForm& form);
void obs_card(App& app, const session::SharedSessionState& copy, TransmitForm& form);
void obs_card_frame(App& app, const session::SharedSessionState& copy, TransmitForm& form);

// The frame loop's part: a token newer than the one held at the request, with a launch pending, writes the
// profile and starts OBS; the outcome becomes a toast. A launch whose request was refused is dropped.
void launch_on_grant(App& app, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::transmit
