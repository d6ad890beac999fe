#pragma once
// The session's side of the audio mixer that carries a transmission's sound: the mixer follows the
// transmission's source, audio switch and capture start, and its published state reaches the screens.
#include "app/audio_mixer/mixer_link.hpp"
#include "app/session/context.hpp"

namespace zorvane::session {

// Makes `mixer` the running transmission's mixer and publishes its identity; called once the transmission has
// started (its start writes the state the mixer fields are reset in). Without a transmission the handle is dropped.
void attach_mixer(SessionContext& ctx, audio_mixer::runtime::MixerHandle mixer);

// Once per pass of the room loop: writes the transmission's source, audio switch and capture start into the
// mixer's request when one differs (waking the mixer), and copies a new status of the mixer into the shared
// state. A closed status is no longer read. Nothing without a transmission with a mixer.
void sync_mixer_link(SessionContext& ctx);

}  // namespace zorvane::session
