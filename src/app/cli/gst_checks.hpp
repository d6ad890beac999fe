#pragma once
#include <cstdio>
#include <string_view>

// GStreamer element checks and the reports of the start-up sub-commands that need nothing but GStreamer.
namespace zorvane::cli {

inline constexpr std::string_view kAppVersion = "0.8.4";

// True when an element factory of that name exists.
bool has_gst_element(std::string_view name);

// True when the element exists and one of its source pad templates lists the raw format "P010_10LE".
bool decoder_outputs_p010(std::string_view name);

// True when every element of the audio playout branch exists, checked in order up to the first missing one.
bool audio_playout_available();

// "zorvane-app 0.8.4".
void print_version(std::FILE* out);

// The "--dry-run" report; the parts that belong to the media pipelines say they are not in this build.
void dry_run_report(std::FILE* out);

}  // namespace zorvane::cli
