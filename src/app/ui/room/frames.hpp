#pragma once
// The two frames of the sidebar: around the member list, and around the room summary.
#include <functional>

#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::room {

// No item spacing inside, a 1 px outline and a fill in the given colours, 12 px inner margin on every side.
void sidebar_frame(theme::Color32 fill, theme::Color32 stroke, const std::function<void()>& members);

// No fill or outline; compact: 13 px left and right and nothing above and below, else 12 px on every side.
void summary_frame(bool compact, const std::function<void()>& summary);

}  // namespace zorvane::ui::room
