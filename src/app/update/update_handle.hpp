#pragma once
// What the window keeps of the "update" worker: its command queue and its published status.
#include "app/runtime/broadcast.hpp"
#include "app/runtime/queue.hpp"
#include "app/update/status.hpp"

namespace zorvane::update {

struct UpdateHandle {
  runtime::Sender<UpdateCommand> commands;        // 4 places, non-blocking sends only
  runtime::BroadcastReader<UpdateStatus> status;  // starts at Idle
};

}  // namespace zorvane::update
