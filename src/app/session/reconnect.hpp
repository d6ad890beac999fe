#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/clock.hpp"
#include "app/session/commands.hpp"
#include "app/session/shared_state.hpp"

// What survives a lost connection and how long the session waits before each new attempt.
namespace zorvane::session {

// One watched stream to restore after the rejoin.
struct ResumeWatch {
  // The member's identity key and display name, when the watch knew the member.
  std::optional<std::pair<std::string, std::string>> identity;
  std::optional<std::uint32_t> max_height;
  MonoTime since;
  SessionId member = 0;
  float volume = 1.0F;
  bool low_latency = false;
  bool muted = false;
};

// The transmission that ran when the connection was lost, to start again after the rejoin.
struct SavedTransmission {
  LiveDescription description;
  bool audio_muted = false;
  // The user's pointer choice, not what a controller's grant made of it.
  bool show_pointer = true;
};

// How long the reconnection keeps trying after the loss.
inline constexpr std::chrono::seconds kReconnectWindow{120};

// The wait before attempt `attempt` (from 1): 1, 2, 4, 8, then 15 s, stretched by `jitter` (clamped to 0..0.25).
std::chrono::nanoseconds reconnect_delay(std::uint32_t attempt, double jitter);

// A fresh jitter fraction, 0 to 0.24975 in steps of 0.00025, from a keyed hash of the wall clock.
double reconnect_jitter(const runtime::Clock& clock);

// The view of a watch waiting to be restored.
MemberView resume_view(const ResumeWatch& entry);

// Applies one command taken while reconnecting (none: the queue closed) to what will be restored; true when the
// session must end now.
bool command_while_reconnecting(std::vector<ResumeWatch>& resume, std::optional<SavedTransmission>& saved,
                                const std::optional<SessionCommand>& command, MonoTime now);

}  // namespace zorvane::session
