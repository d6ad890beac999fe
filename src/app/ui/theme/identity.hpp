#pragma once
// Who a member is beyond the name they chose: the guest badge, the platform or client badge and the device tag.
// Names can be taken by anyone, so the screens that hand out control show this under the name.
#include <optional>
#include <string>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "protocol/records.hpp"

namespace zorvane::theme::widgets {

struct MemberIdentity {
  bool guest = false;
  std::optional<std::string> platform;
  std::optional<protocol::ClientKind> client;
  std::optional<std::string> device_tag;
};

MemberIdentity member_identity(const protocol::Member& member);
// The badges in order: "convidado", then the platform, or "app" / "navegador" / "OBS" by client kind.
std::vector<std::string> identity_badges(const MemberIdentity& identity);
// The badges in a row, 6 points apart, then "aparelho {}" in the label colour.
void member_identity_body(const MemberIdentity& identity, Color32 label_colour);

}  // namespace zorvane::theme::widgets
