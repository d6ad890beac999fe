#pragma once
// The window's accessibility output: what each described control is, collected per frame while a consumer (a
// test, a future AT-SPI bridge) has switched it on. Off by default, so describing costs nothing.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::ui {

enum class ControlRole : std::uint8_t {
  Label,
  Button,
  CheckBox,
  Selectable,
  ComboBox,
  Slider,
  SpinValue,
  Window,
  TextInput,
  Other
};

struct ControlDescription {
  ControlRole role = ControlRole::Other;
  bool enabled = true;
  std::optional<bool> selected;
  std::optional<double> value;
  std::optional<std::string> label;
};

enum class ControlEventKind : std::uint8_t { Clicked, DoubleClicked, TripleClicked, FocusGained, ValueChanged };

struct ControlEvent {
  ControlEventKind kind = ControlEventKind::Clicked;
  ControlDescription description;
};

// One described control of a frame: its element id, description and rectangle in points.
struct AccessNode {
  ImGuiID id = 0;
  ControlDescription description;
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

struct AccessFrame {
  std::vector<AccessNode> nodes;
  std::vector<ControlEvent> events;
  // The first node of `role` whose label is `label`; none when absent.
  const AccessNode* find(ControlRole role, std::string_view label) const;
};

std::string_view control_role_name(ControlRole role);
std::string_view control_event_name(ControlEventKind kind);

namespace a11y {

// The collected output of one GUI context.
class Output {
 public:
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }
  void begin_frame() { current_ = {}; }
  void end_frame() {
    last_ = std::move(current_);
    current_ = {};
  }
  void add_node(AccessNode node) { current_.nodes.push_back(std::move(node)); }
  void add_event(ControlEvent event) { current_.events.push_back(std::move(event)); }
  const AccessFrame& last() const { return last_; }

 private:
  bool enabled_ = false;
  AccessFrame current_;
  AccessFrame last_;
};

// The JSON text of a frame's output, for test failure messages.
std::string to_json(const AccessFrame& frame);

}  // namespace a11y
}  // namespace zorvane::ui
