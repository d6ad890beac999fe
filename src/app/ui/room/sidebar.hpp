#pragma once
// The participants sidebar: the room's members split into those transmitting and the others, each as a
// participant row with its buttons, hover card and menu, and the connection state at the bottom. A full form
// (a card about 300 points wide) and a rail form (a strip of avatars).
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/desktop_env.hpp"
#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/room/member_row.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::room {

// Whether remote input can be injected on this computer (asked once).
bool injection_available(const runtime::DesktopEnv& desktop);

// Transmitting members first; in each group the own member first, then ascending session id.
std::vector<const protocol::Member*> member_order(const session::SharedSessionState& copy);

// The display name: the roster's, else "membro {id}".
std::string display_name(const session::SharedSessionState& copy, std::uint64_t member);

// The row's stream line, or none: the own transmission's or a watched member's picture size, rate and codec.
std::optional<std::string> stream_text(const session::SharedSessionState& copy, const protocol::Member& member);

// Everything a row shows of the member. `can_inject`: whether this computer can inject remote input.
MemberRow member_row_for(const session::SharedSessionState& copy, const protocol::Member& member, bool transmitting,
                         bool can_inject);

// "{:.0}ms" of the largest media round trip among the watched streams, "—" when none reports one.
std::string footer_round_trip(const session::SharedSessionState& copy);
// The footer's status: the route text, else "SFU conectado" in the room, else "Conectando".
std::string footer_status(const session::SharedSessionState& copy);

// Paints one of the sidebar's icons, untinted; an unknown name paints nothing.
void paint_sidebar_icon(ImDrawList* list, std::string_view name, const ImRect& rect);
bool is_sidebar_icon(std::string_view name);

struct RowResult {
  Response response;
  MemberAction action;
};

// Draws one row at the cursor (full form or rail), with its hover card and menu.
RowResult participant_row_ui(const MemberRow& row, bool rail);

// Paints the avatar into `square`; presence marks in the rail form only.
void avatar(ImDrawList* list, const ImRect& square, const MemberRow& row, bool presence);

// The card's header; true when its collapse or expand toggle was pressed.
bool participants_header(const ImRect& area, std::size_t count, bool rail);
void section_header(std::string_view title, std::size_t count, bool transmitting);

// One member's row from the state, its action dispatched.
void member_entry(App& app, const session::SharedSessionState& copy, const protocol::Member& member, bool rail,
                  bool transmitting);

// The two member sections.
void room_summary(App& app, const session::SharedSessionState& copy, bool rail);

// The whole sidebar in the current window's remaining area.
void participants_sidebar(App& app, framework::Context& ctx, const session::SharedSessionState& copy, bool rail);

}  // namespace zorvane::ui::room
