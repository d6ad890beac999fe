#pragma once
// The mixer's application list: its order (recently heard first), the hiding of silent applications, the filter,
// and the table rules of its panel, rows and meters, all without drawing.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio_mixer/discovery.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::ui::mixer {

using Instant = std::chrono::steady_clock::time_point;

// What the list remembers between frames.
struct ListState {
  std::string filter;
  // Display order of the application keys.
  std::vector<std::string> order;
  // When each application was last heard.
  std::map<std::string, Instant> sounding;
  // Hidden by "Limpar lista" until heard again.
  std::set<std::string> hidden;
};

// Once per open frame: forgets applications not heard for 2 s, marks the heard ones, and orders the stored
// applications heard first, then by lower-case name and key. While `busy` (a pointer button is down or was just
// released) the order keeps its sequence: gone keys leave it and new ones join at its end.
void refresh_order(ListState& list, const std::map<std::string, audio_mixer::Application>& stored,
                   const std::vector<audio_mixer::AudioApp>& scan, const std::map<std::string, float>& levels,
                   Instant now, bool busy);

// "Limpar lista": every listed application not heard lately is hidden.
void clear_list(ListState& list);

// "Limpar lista" has something to hide.
bool can_clear(const ListState& list);

// The filter shows the application: empty, its lower-case name contains the lower-case filter, or a node's
// process id written in decimal does.
bool filter_matches(std::string_view filter, const audio_mixer::Application& app, const audio_mixer::AudioApp* scanned);

// The state pill's text.
std::string state_label(bool has_ended, bool selected, bool muted, bool master_muted, bool found, bool live);

// The meter's text: "{} dB" rounded for a finite level above −60, else an em dash.
std::string meter_text(std::optional<float> level);
// The meter's fill, 0..1 linear in dB from −60 to 0; none for no or a non-finite level.
std::optional<float> meter_fraction(std::optional<float> level);

// One application row's geometry at width `w`.
struct RowLayout {
  float height;
  float line_y;
  float pill;
  float controls_x;
  float name_width;
  bool meter;
  friend bool operator==(const RowLayout&, const RowLayout&) = default;
};
RowLayout row_layout(float w);

// A rectangle relative to the panel's top-left corner.
struct Box {
  float x, y, w, h;
  friend bool operator==(const Box&, const Box&) = default;
};

// The panel's geometry for the screen size and the requested height.
struct PanelLayout {
  float width, header, strip, footer, height;
  bool badge;
  Box source_track, apps_button, source_button;
  Box master_card, master_mute, master_label, master_slider;
  std::optional<Box> master_meter;
  Box filter;
  Box list_buttons[3];
  Box list;
  Box footer_note, footer_status, restore, done, close;
};
PanelLayout panel_layout(float screen_w, float screen_h, float requested_h);

// The modal's requested height.
float requested_height(float screen_h);

}  // namespace zorvane::ui::mixer
