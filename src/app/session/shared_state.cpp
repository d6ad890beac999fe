#include "app/session/shared_state.hpp"

#include <algorithm>

namespace zorvane::session {

SharedSessionState new_shared_state() {
  return SharedSessionState{};
}

}  // namespace zorvane::session

namespace zorvane::ui::room {

bool member_is_transmitting(const session::SharedSessionState& state, const protocol::Member& member) {
  if (std::find(state.streams.begin(), state.streams.end(), member.session) != state.streams.end()) return true;
  return state.own_session == member.session && state.phase == session::SessionPhase::Live;
}

bool member_is_not_transmitting(const session::SharedSessionState& state, const protocol::Member& member) {
  return !member_is_transmitting(state, member);
}

}  // namespace zorvane::ui::room
