#pragma once
#include <functional>
#include <utility>

#include "app/runtime/broadcast.hpp"
#include "app/session/shared_state.hpp"

// The channel of `SharedSessionState`: the session thread writes it, the window and the headless drivers copy it.
namespace zorvane::session {

// A shared callable that asks the window to repaint (or does nothing in headless runs).
using WakeHook = std::function<void()>;

// The session thread's one writing side; dropping it closes the channel.
using StateSender = runtime::BroadcastWriter<SharedSessionState>;

// A reading side; it remembers the version it last copied (0 at creation, like the channel).
using StateReceiver = runtime::BroadcastReader<SharedSessionState>;

// The channel with its initial value at version 0; `repaint` (when given) runs after every write.
std::pair<StateSender, StateReceiver> make_state_channel(WakeHook repaint);

}  // namespace zorvane::session
