#include "app/session/input_readers.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvane::session {
namespace {

class RecordingReader final : public InputReader {
 public:
  RecordingReader(std::shared_ptr<ReaderLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {
    log_->add(name_ + " start");
  }
  ~RecordingReader() override { log_->add(name_ + " stop"); }
  void rumble(std::uint8_t pad, std::uint8_t strong, std::uint8_t weak) override {
    log_->add(fmt::format("{} rumble {} {} {}", name_, pad, strong, weak));
  }
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

 private:
  std::shared_ptr<ReaderLog> log_;
  std::string name_;
};

}  // namespace

std::vector<std::string> ReaderLog::snapshot() const {
  std::lock_guard lock(mutex);
  return events;
}

void ReaderLog::add(std::string event) {
  std::lock_guard lock(mutex);
  events.push_back(std::move(event));
}

CursorReaderFactory recording_cursor_readers(std::shared_ptr<ReaderLog> log) {
  return
      [log](const capture::CaptureSource&, runtime::Sender<protocol::ControlMessage>) -> std::unique_ptr<InputReader> {
        return std::make_unique<RecordingReader>(log, "cursor");
      };
}

GamepadReaderFactory recording_gamepad_readers(std::shared_ptr<ReaderLog> log) {
  return [log](SessionId stream, runtime::Sender<InputBatch>) -> std::unique_ptr<InputReader> {
    return std::make_unique<RecordingReader>(log, fmt::format("gamepad {}", stream));
  };
}

}  // namespace zorvane::session
