#pragma once
// Whether the per-application mix can run here: its GStreamer elements and PipeWire's `pw-dump`.
#include <array>
#include <expected>
#include <string>

namespace zorvane::audio_mixer::runtime {

// The element factories the mix needs, in the order they are checked.
inline constexpr std::array<const char*, 13> kMixerElements{
    "appsrc", "appsink",      "audiomixer", "audiotestsrc", "audioconvert", "audioresample", "volume",
    "level",  "audiodynamic", "opusenc",    "rtpopuspay",   "pipewiresrc",  "pulsesrc"};

// Success, or the text naming the first missing element or what is wrong with `pw-dump` (found on the search
// path and run to its end). GStreamer must be initialised. Blocks while `pw-dump` runs. The answer becomes the
// process's cached one.
std::expected<void, std::string> check_prerequisites();

// The answer of the latest `check_prerequisites`, run once on first use; what the session and the screens ask
// between mixer starts, so that a resent configuration spawns no process. A mixer start checks again, so a sound
// server that came up after the first check is seen from then on.
std::expected<void, std::string> cached_prerequisites();

// The cached answer was success.
bool mixer_available();

}  // namespace zorvane::audio_mixer::runtime
