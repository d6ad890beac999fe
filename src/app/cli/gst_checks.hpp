#pragma once
#include <cstdio>
#include <functional>
#include <string_view>

// GStreamer element checks and the reports of the start-up sub-commands that need nothing but GStreamer.
namespace zorvane::cli {

inline constexpr std::string_view kAppVersion = "0.8.4";

// True when an element factory of that name exists.
bool has_gst_element(std::string_view name);

enum class PadSide { Source, Sink };

// True when the element exists and one of its pad templates on that side lists the raw format "P010_10LE".
bool pads_list_p010(std::string_view element, PadSide side);

// True when the element exists and one of its source pad templates lists the raw format "P010_10LE".
bool decoder_outputs_p010(std::string_view name);

// True when every element of the audio playout branch exists, checked in order up to the first missing one.
bool audio_playout_available();

// "zorvane-app 0.8.4".
void print_version(std::FILE* out);

// The sections of the "--dry-run" report that come from the media pipelines; each writes its lines.
struct DryRunMedia {
  std::function<void(std::FILE*)> sources;     // the "  {label}" lines under "fontes:"
  std::function<void(std::FILE*)> encoders;    // the lines under "codificadores:"
  std::function<void(std::FILE*)> audio_send;  // the "áudio: …" line
  std::function<void(std::FILE*)> decoders;    // the lines under "decodificadores:"
  std::function<void(std::FILE*)> pipeline;    // the "camadas"/"pipeline" sample at the end
};

// The "--dry-run" report; a media section that is not given says it is not in this build.
void dry_run_report(std::FILE* out, const DryRunMedia& media = {});

}  // namespace zorvane::cli
