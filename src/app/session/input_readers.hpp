#pragma once
#include <atomic>
// The two input readers the session starts and stops around remote control: the host's cursor reader, which
// sends the pointer's position and shape to the viewers, and the viewer's game-pad reader, which sends the local
// pads' states to the host. Their back-ends live above the session and come in as factories; tests record them.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "protocol/control.hpp"

namespace zorvane::session {

inline constexpr std::size_t kCursorQueue = 32;

// A running reader; dropping it stops it (and joins its thread).
class InputReader {
 public:
  virtual ~InputReader() = default;
  // The host's rumble for one of the local game pads; a reader without pads ignores it.
  virtual void rumble(std::uint8_t /*pad*/, std::uint8_t /*strong*/, std::uint8_t /*weak*/) {}
  // The local game pads the reader holds open.
  virtual std::uint8_t pads() const { return 0; }
};

// Starts the cursor reader of a transmission of `source`; its messages (cursor_pos, cursor_shape) go to `sender`.
using CursorReaderFactory = std::function<std::unique_ptr<InputReader>(const capture::CaptureSource& source,
                                                                       runtime::Sender<protocol::ControlMessage>)>;
// Starts the game-pad reader for the watched stream `stream`; its one-message batches go to `sender`. None when
// it did not start.
using GamepadReaderFactory =
    std::function<std::unique_ptr<InputReader>(SessionId stream, runtime::Sender<InputBatch> sender)>;

// Starts and stops of recording readers, in order: "cursor start", "cursor stop", "gamepad 7 start", and the
// rumbles a game-pad reader was handed ("gamepad 7 rumble 0 200 100") …
struct ReaderLog {
  mutable std::mutex mutex;
  std::vector<std::string> events;

  std::vector<std::string> snapshot() const;
  void add(std::string event);
};

// Readers that read nothing and only write their start and stop into `log`.
CursorReaderFactory recording_cursor_readers(std::shared_ptr<ReaderLog> log);
GamepadReaderFactory recording_gamepad_readers(std::shared_ptr<ReaderLog> log);

}  // namespace zorvane::session
