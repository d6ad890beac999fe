#pragma once
// The rows' own controls, named by the row table; each writes its setting in the frame it changes.
#include "app/ui/framework/context.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::prefs::controls {

void server_url(App& app, framework::Context& ctx);
void open_links(App& app, framework::Context& ctx);
void autostart(App& app, framework::Context& ctx);
void update(App& app, framework::Context& ctx);
void theme(App& app, framework::Context& ctx);
void ui_scale(App& app, framework::Context& ctx);
void fullscreen_monitor(App& app, framework::Context& ctx);
void watch_mode(App& app, framework::Context& ctx);
void p2p_direct(App& app, framework::Context& ctx);
void stats_overlay(App& app, framework::Context& ctx);
void stats_corner(App& app, framework::Context& ctx);
void capture_120fps(App& app, framework::Context& ctx);
void clip_seconds(App& app, framework::Context& ctx);
void clip_folder(App& app, framework::Context& ctx);
void host_cursor(App& app, framework::Context& ctx);
void uinput(App& app, framework::Context& ctx);
void idle_timeout(App& app, framework::Context& ctx);
void trace_latency(App& app, framework::Context& ctx);
void log_folder(App& app, framework::Context& ctx);

}  // namespace zorvane::ui::prefs::controls
