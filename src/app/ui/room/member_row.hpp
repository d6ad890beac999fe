#pragma once
// One member of the participants list as the row, its hover card, its menu and its buttons read it, and the
// one-shot member action they report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/describe.hpp"

namespace zorvane::ui {

struct MemberRow {
  std::optional<std::string> client_label;
  std::optional<std::string> device_tag;
  std::string display_name;
  // The stream line ("1080p60 · H264"); may be empty.
  std::string details;
  std::uint64_t session = 0;
  // 0 app, 1 web, 2 WHIP ingest, 255 unknown.
  std::uint8_t client_kind = 255;
  // 0 control requested, 1 play requested, 2 none.
  std::uint8_t my_pending_request = 2;
  bool self = false;
  bool guest = false;
  bool transmitting = false;
  bool watching_me = false;
  bool watched_by_me = false;
  bool controlled_by_me = false;
  bool full_control = false;
  bool controls_my_stream = false;
  // The local user may ask this member for control.
  bool control_available = false;
  // The local user may hand this member control of the own stream.
  bool request_to_me = false;
};

enum class MemberActionCode : std::uint8_t {
  Watch = 0,
  StopWatching = 1,
  CopyObsLink = 2,
  RequestControl = 3,
  RequestPlay = 4,
  ReleaseControl = 5,
  AllowControl = 6,
  AllowPlay = 7,
  RevokeControl = 8,
  None = 255
};

struct MemberAction {
  MemberActionCode code = MemberActionCode::None;
  std::uint64_t session = 0;
  explicit operator bool() const { return code != MemberActionCode::None; }
  bool operator==(const MemberAction&) const = default;
};

enum class BadgeKind : std::uint8_t { Watch = 0, Play = 1, Control = 2 };

struct BadgeItem {
  bool active = false;
  bool pending = false;
  BadgeKind kind = BadgeKind::Watch;
  bool operator==(const BadgeItem&) const = default;
};

// The label a row's action button reports and shows as its hover text: active wins over pending.
std::string_view badge_label(const BadgeItem& item);

// One entry of the member menu, worked out apart from the toolkit.
struct MemberMenuEntry {
  std::string text;
  std::string hover;
  MemberActionCode code = MemberActionCode::None;
};
std::vector<MemberMenuEntry> member_menu_entries(const MemberRow& row, bool full);

namespace room {
// The row's state marks: nothing for the own row or a member not transmitting; the watch item, then play and
// control when the local user controls the stream or may ask for control.
std::vector<BadgeItem> member_badge_items(const MemberRow& row);
}  // namespace room

}  // namespace zorvane::ui

namespace zorvane::theme::widgets {

// The status word under a member's name: "você", "transmitindo", "assistindo você" or "na sala".
std::string_view member_status(const ui::MemberRow& row);

// The hover card of a member: name, status, badges and the details line.
ui::Response member_card(const ui::MemberRow& row);

// The entries of the member's popup menu; the action of the entry clicked in this call.
ui::MemberAction member_menu(const ui::MemberRow& row, bool full);

}  // namespace zorvane::theme::widgets
