#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The record of every frame the clients sent, one JSON object per line, so tests can check what a program said.
namespace zorvane::roomserver {

class FrameRecord {
 public:
  // Creates (or empties) the file with mode 0600; the error is the Portuguese text to show.
  static std::expected<FrameRecord, std::string> open(const std::string& path);

  FrameRecord(FrameRecord&& other) noexcept;
  FrameRecord& operator=(FrameRecord&&) = delete;
  ~FrameRecord();

  // Appends {"connection":…,"frame":"<text>","session":…|null} and a line feed; a join's token becomes "***".
  void write(std::uint64_t connection, std::optional<std::uint64_t> session, std::string_view text);

 private:
  explicit FrameRecord(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The frame as it is recorded: unchanged, except that the token of a join reads "***".
std::string recorded_frame(std::string_view text);

}  // namespace zorvane::roomserver
