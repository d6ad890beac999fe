#include "app/session/state_channel.hpp"

namespace zorvane::session {

std::pair<StateSender, StateReceiver> make_state_channel(WakeHook repaint) {
  auto channel = runtime::make_broadcast(new_shared_state());
  if (repaint) channel.first.add_wake_hook(std::move(repaint));
  return channel;
}

}  // namespace zorvane::session
