#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/settings/settings.hpp"
#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// What the window, the global hotkeys and the headless drivers ask of the session.
namespace zorvane::session {

using protocol::SessionId;

// The remote-control messages captured in one UI frame (or one game-pad message) for one watched member.
struct InputBatch {
  std::vector<protocol::ControlMessage> messages;
  SessionId member = 0;
};

// The transmission a StartLive or UpdateLive asks for.
struct LiveDescription {
  capture::CaptureSource source;
  settings::Preset preset;
  std::optional<settings::CameraOverlay> overlay;
  friend bool operator==(const LiveDescription&, const LiveDescription&) = default;
};

namespace command {
struct Join {
  std::string server;
  std::string room;
  std::optional<std::string> token;
  std::optional<std::string> name;
  std::optional<std::string> device;
};
struct StartLive {
  capture::CaptureSource source;
  settings::Preset preset;
  std::optional<settings::CameraOverlay> overlay;
  // The form's "Mostrar cursor".
  bool show_pointer = true;
  // Names the start in the session's answer (the state's start result).
  std::uint64_t request = 0;
};
struct UpdateLive {
  LiveDescription change;
  bool show_pointer = true;
  std::uint64_t publication = 0;
  std::uint64_t request = 0;
};
struct CloseTransmitPreview {};
struct SwitchMonitor {
  std::int8_t step = 1;
};
// A new configuration for the running transmission's mixer `instance`; `revision` orders them.
struct UpdateMixer {
  audio_mixer::Config config;
  std::uint64_t instance = 0;
  std::uint64_t revision = 0;
};
struct StopLive {};
struct RevokeAllControl {};
// Lets the virtual game pads be tried again, after the user gave this host access to /dev/uinput.
struct RetryVirtualPads {};
struct RestartCapture {};
struct SetCaptureAudioMuted {
  bool muted = false;
};
struct RetryStream {
  SessionId member = 0;
};
struct WatchMember {
  SessionId member = 0;
  bool low_latency = false;
};
struct UnwatchMember {
  SessionId member = 0;
};
struct SetStreamMuted {
  SessionId member = 0;
  bool muted = false;
};
struct SetStreamVolume {
  SessionId member = 0;
  float volume = 1.0F;
};
struct SetStreamQuality {
  std::optional<std::uint32_t> max_height;
  SessionId member = 0;
};
struct RequestWhipToken {
  protocol::ColorSpec color;
};
struct RequestShareToken {
  SessionId member = 0;
};
struct SetClipOptions {
  std::string folder;
  std::uint32_t length = 30;
};
// A watched member's stream, or the own transmission when empty.
struct SaveClip {
  std::optional<SessionId> member;
};
struct RequestControl {
  SessionId member = 0;
  bool gamepad_only = false;
};
struct GrantControl {
  SessionId session = 0;
  protocol::ControlPermissions permissions;
};
struct SetControlPermissions {
  SessionId session = 0;
  protocol::ControlPermissions permissions;
};
struct SetControlIdleLimit {
  std::uint32_t seconds = 600;
};
struct DenyControl {
  SessionId session = 0;
};
struct RevokeControl {
  std::optional<SessionId> controller;
  SessionId stream = 0;
};
struct Leave {};
}  // namespace command

// One command; the alternatives are in declaration order.
using SessionCommand =
    std::variant<command::Join, command::StartLive, command::UpdateLive, command::CloseTransmitPreview,
                 command::SwitchMonitor, command::UpdateMixer, command::StopLive, command::RevokeAllControl,
                 command::RetryVirtualPads, command::RestartCapture, command::SetCaptureAudioMuted,
                 command::RetryStream, command::WatchMember, command::UnwatchMember, command::SetStreamMuted,
                 command::SetStreamVolume, command::SetStreamQuality, command::RequestWhipToken,
                 command::RequestShareToken, command::SetClipOptions, command::SaveClip, command::RequestControl,
                 command::GrantControl, command::SetControlPermissions, command::SetControlIdleLimit,
                 command::DenyControl, command::RevokeControl, command::Leave>;

}  // namespace zorvane::session
