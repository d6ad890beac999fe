#pragma once
// The JSON report of one feed that the diagnostics sheet copies for a bug report: built on demand, never kept.
#include <nlohmann/json.hpp>

#include "app/runtime/clock.hpp"
#include "app/session/shared_state.hpp"
#include "app/ui/stats/history.hpp"

namespace zorvane::ui {
class App;
namespace framework {
struct Context;
}
}  // namespace zorvane::ui

namespace zorvane::ui::stats {

// The document of the feed at the wall time `wall`: "schema", "timestamp_unix_ms" and "metrics" (null for a
// member without a view, or the own transmission when none runs). Objects keep their keys sorted.
nlohmann::json diagnostic_report(const session::SharedSessionState& copy, const StreamKey& feed, runtime::WallTime wall);

// Milliseconds since the UNIX epoch; 0 for a time before it.
std::uint64_t unix_ms(runtime::WallTime wall);

// Copies the feed's report at the App's wall time, compact, to the clipboard at the end of the frame and shows "Diagnóstico copiado".
void diagnostic_json_build(App& app, framework::Context& ctx, const session::SharedSessionState& copy,
                           const StreamKey& feed);

}  // namespace zorvane::ui::stats
