#pragma once
// The desktop sub-commands: "--obs-info", "--presence-test" and "--notify-test".
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "app/desktop/obs.hpp"

namespace zorvane::desktop {

// The OBS Studio installation report.
void obs_info_report(std::FILE* out, const obs::ObsRoots& roots = {});

// Shows a sample presence for the seconds in `args[1]` (30 when missing or not a number), then clears it.
void presence_test(std::FILE* out, std::span<const std::string> args, const std::optional<std::string>& runtime_dir);

// Shows the clip-saved notification for an example clip in the default clip folder and waits 8 s.
void run_notify_test(std::FILE* out, const runtime::DesktopEnv& desktop);

}  // namespace zorvane::desktop
