#include "app/session/state_channel.hpp"

namespace zorvane::session {

StateSender::~StateSender() {
  if (!block_) return;
  block_->version.fetch_or(1);
  { std::lock_guard lock(block_->wait_mutex); }
  block_->changed.notify_all();
}

void StateSender::wake() {
  {
    // Taken so that a reader between its version check and its wait cannot miss this change.
    std::lock_guard lock(block_->wait_mutex);
  }
  block_->changed.notify_all();
  if (repaint_) repaint_();
}

SharedSessionState StateReceiver::copy() {
  std::shared_lock lock(block_->lock);
  seen_ = block_->version.load();
  return block_->value;
}

bool StateReceiver::wait_changed(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(block_->wait_mutex);
  return block_->changed.wait_for(lock, timeout, [&] { return block_->version.load() != seen_; });
}

std::pair<StateSender, StateReceiver> make_state_channel(WakeHook repaint) {
  auto block = std::make_shared<detail::StateBlock>();
  block->value = new_shared_state();
  return {StateSender(block, std::move(repaint)), StateReceiver(block)};
}

}  // namespace zorvane::session
