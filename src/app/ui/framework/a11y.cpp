#include "app/ui/framework/a11y.hpp"

#include <nlohmann/json.hpp>

namespace zorvane::ui {

const AccessNode* AccessFrame::find(ControlRole role, std::string_view label) const {
  for (const auto& node : nodes) {
    if (node.description.role == role && node.description.label && *node.description.label == label) return &node;
  }
  return nullptr;
}

std::string_view control_role_name(ControlRole role) {
  switch (role) {
    case ControlRole::Label:
      return "label";
    case ControlRole::Button:
      return "button";
    case ControlRole::CheckBox:
      return "check_box";
    case ControlRole::Selectable:
      return "selectable";
    case ControlRole::ComboBox:
      return "combo_box";
    case ControlRole::Slider:
      return "slider";
    case ControlRole::SpinValue:
      return "spin_value";
    case ControlRole::Window:
      return "window";
    case ControlRole::TextInput:
      return "text_input";
    case ControlRole::Other:
      return "other";
  }
  return "other";
}

std::string_view control_event_name(ControlEventKind kind) {
  switch (kind) {
    case ControlEventKind::Clicked:
      return "clicked";
    case ControlEventKind::DoubleClicked:
      return "double_clicked";
    case ControlEventKind::TripleClicked:
      return "triple_clicked";
    case ControlEventKind::FocusGained:
      return "focus_gained";
    case ControlEventKind::ValueChanged:
      return "value_changed";
  }
  return "clicked";
}

namespace a11y {

namespace {
nlohmann::json description_json(const ControlDescription& d) {
  nlohmann::json j;
  j["role"] = control_role_name(d.role);
  j["enabled"] = d.enabled;
  if (d.selected) j["selected"] = *d.selected;
  if (d.value) j["value"] = *d.value;
  if (d.label) j["label"] = *d.label;
  return j;
}
}  // namespace

std::string to_json(const AccessFrame& frame) {
  nlohmann::json out;
  out["nodes"] = nlohmann::json::array();
  for (const auto& n : frame.nodes) {
    auto j = description_json(n.description);
    j["id"] = n.id;
    j["rect"] = {n.min.x, n.min.y, n.max.x, n.max.y};
    out["nodes"].push_back(std::move(j));
  }
  out["events"] = nlohmann::json::array();
  for (const auto& e : frame.events) {
    auto j = description_json(e.description);
    j["event"] = control_event_name(e.kind);
    out["events"].push_back(std::move(j));
  }
  return out.dump(1);
}

}  // namespace a11y
}  // namespace zorvane::ui
