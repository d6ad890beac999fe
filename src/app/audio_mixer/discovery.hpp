#pragma once
// Which desktop applications play sound, and through which PipeWire nodes: `pw-dump` read every 750 ms on a scan
// thread of its own, its playback streams grouped by application, each named and given an icon when one is found.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cli/desktop_apps.hpp"
#include "app/runtime/broadcast.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/runtime/queue.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::audio_mixer {

// One playback stream: the node's "object.serial" (or its id) and the process playing it (0 when unknown).
struct AudioNode {
  std::string serial;
  std::uint32_t pid = 0;
  friend bool operator==(const AudioNode&, const AudioNode&) = default;
};

// One application with at least one playback stream.
struct AudioApp {
  // Identity across scans, and the key of its entry in the mixer configuration.
  std::string key;
  std::string name;
  std::vector<AudioNode> nodes;
  std::optional<cli::AppIcon> icon;
  // The scan never measures; a level comes from the mixer.
  std::optional<float> level;
  bool active = true;
  friend bool operator==(const AudioApp&, const AudioApp&) = default;
};

// The latest scan: the applications by key, or why the scan failed.
struct AudioScan {
  std::vector<AudioApp> apps;
  std::optional<std::string> error;
  friend bool operator==(const AudioScan&, const AudioScan&) = default;
};

// Adds every scanned application whose key `applications` lacks, unselected at volume 100, in list order;
// existing entries are never changed. True when the map grew.
bool add_discovered(std::map<std::string, Application>& applications, const std::vector<AudioApp>& apps);

namespace discovery {

// The icon of an icon name, found or not.
using IconLookup = std::function<std::optional<cli::AppIcon>(std::string_view name)>;

// How well `entry` matches a stream of process binary `binary` and application name `name`: 3, 2, 1 or 0.
int entry_score(const cli::DesktopAppEntry& entry, std::string_view binary, std::string_view name);

// The entry of `entries` with the highest score above 0, the first of equal ones; none without a score.
const cli::DesktopAppEntry* best_desktop_entry(const std::vector<cli::DesktopAppEntry>& entries,
                                               std::string_view binary, std::string_view name);

// The applications of one `pw-dump` output, by key; its error text when it is no JSON list.
std::expected<std::vector<AudioApp>, std::string> apps_from_dump(std::string_view dump,
                                                                 const std::vector<cli::DesktopAppEntry>& entries,
                                                                 const IconLookup& icon);

// The icon folders searched, in order: the system's, the local system's, then the user's: "icons" in a non-empty
// XDG_DATA_HOME, else ".local/share/icons" in a non-empty HOME, else none.
std::vector<std::filesystem::path> icon_roots(const zorvane::runtime::DesktopEnv& desktop);

// The first existing PNG file of `name`: every root before every size, then the two pixmap folders. None for a
// name that is not one path component (empty, with "/", or starting with ".").
std::optional<std::filesystem::path> find_icon_file(std::string_view name,
                                                    const std::vector<std::filesystem::path>& roots,
                                                    const std::vector<std::filesystem::path>& pixmaps);

// A PNG file decoded to RGBA at its own size; none when it cannot be read or decoded.
std::optional<cli::AppIcon> decode_png_file(const std::filesystem::path& file);

// The icon of `name` in the folders of `desktop`, through the process's icon cache (misses included).
std::optional<cli::AppIcon> app_icon_lookup(std::string_view name, const zorvane::runtime::DesktopEnv& desktop);

// Runs `pw-dump` once and reads its applications.
std::expected<std::vector<AudioApp>, std::string> discover();

struct Stop {};

// A running scan. Dropping it stops the scan thread at its next wait, which then ends by itself.
struct ScanHandle {
  zorvane::runtime::Sender<Stop> stop;
  zorvane::runtime::BroadcastReader<AudioScan> apps;
  std::thread thread;

  ScanHandle(zorvane::runtime::Sender<Stop> stop, zorvane::runtime::BroadcastReader<AudioScan> apps, std::thread thread);
  ScanHandle(ScanHandle&&) noexcept = default;
  ScanHandle& operator=(ScanHandle&&) noexcept;
  ~ScanHandle();
  // Stops the scan and waits for its thread.
  void join();
};

// Repeats `discover` (given, so tests can hand another), publishing each result, until `stop` yields or closes.
void scan_loop(zorvane::runtime::Receiver<Stop> stop, zorvane::runtime::BroadcastWriter<AudioScan> apps,
               const std::function<std::expected<std::vector<AudioApp>, std::string>()>& discover);

// Starts a scan thread running `discover` every 750 ms.
ScanHandle spawn_scan();

}  // namespace discovery
}  // namespace zorvane::audio_mixer
