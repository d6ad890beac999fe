#include "relay/control_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/control.hpp"

namespace zorvane::roomserver::relay {
namespace {

namespace control = protocol::control;

std::vector<std::uint8_t> ping() {
  return control::encode(control::Ping{.seq = 3, .sent_us = 1234});
}

std::vector<std::uint8_t> key_down() {
  return control::encode(control::KeyDown{.seq = 9, .scancode = 0x1e, .extended = false});
}

// A text message of `text_bytes` bytes of text, and `extra` bytes after it.
std::vector<std::uint8_t> text_message(std::size_t text_bytes, std::size_t extra = 0) {
  auto bytes = control::encode(control::Text{.seq = 1, .text = std::string(text_bytes, 'a')});
  bytes.resize(bytes.size() + extra, 0);
  return bytes;
}

std::vector<std::uint8_t> with_id(std::uint64_t id, const std::vector<std::uint8_t>& message) {
  return control::frame_with_sender(id, message);
}

std::uint64_t id_of(const std::vector<std::uint8_t>& frame) {
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < 8; ++i)
    id |= std::uint64_t{frame[i]} << (8 * i);
  return id;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> frame) {
  frame.pop_back();
  return frame;
}

struct ViewerCase {
  const char* name;
  std::vector<std::uint8_t> frame;
  bool passes;
};

class ViewerFrames : public ::testing::TestWithParam<ViewerCase> {};

TEST_P(ViewerFrames, ReachTheHostStampedWithTheLegsViewer) {
  constexpr std::uint64_t kViewer = 0x1122334455667788ULL;
  auto stamped = stamp_viewer_frame(kViewer, GetParam().frame);
  ASSERT_EQ(stamped.has_value(), GetParam().passes);
  if (!stamped) return;
  EXPECT_EQ(id_of(*stamped), kViewer);
  EXPECT_EQ(std::vector<std::uint8_t>(stamped->begin() + 8, stamped->end()), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Relay, ViewerFrames,
    ::testing::Values(ViewerCase{"ping", ping(), true},
                      // Another member's id in front is the viewer's own bytes: id 1 reads as a ping's tag and the
                      // frame passes, still stamped with the viewer; id 2 is a pong too short to read.
                      ViewerCase{"forged_prefix_read_as_a_ping", with_id(1, key_down()), true},
                      ViewerCase{"forged_prefix_unreadable", with_id(2, key_down()), false},
                      ViewerCase{"largest_message", text_message(8185), true},
                      ViewerCase{"over_8192_bytes", text_message(8185, 1), false},
                      ViewerCase{"undecodable", {35, 1, 2, 3}, false}, ViewerCase{"empty", {}, false},
                      ViewerCase{"truncated", truncated(ping()), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostCase {
  const char* name;
  std::vector<std::uint8_t> frame;
  std::optional<std::uint64_t> to;  // none: dropped
};

class HostFrames : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostFrames, AreReadForTheirAddresseeOrDropped) {
  auto read = read_host_frame(GetParam().frame);
  ASSERT_EQ(read.has_value(), GetParam().to.has_value());
  if (!read) return;
  EXPECT_EQ(read->to, *GetParam().to);
  EXPECT_EQ(std::vector<std::uint8_t>(read->message.begin(), read->message.end()),
            std::vector<std::uint8_t>(GetParam().frame.begin() + 8, GetParam().frame.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Relay, HostFrames,
    ::testing::Values(HostCase{"to_every_viewer", with_id(0, ping()), 0}, HostCase{"to_one", with_id(42, ping()), 42},
                      HostCase{"seven_bytes", {0, 0, 0, 0, 0, 0, 0}, std::nullopt},
                      HostCase{"id_alone", {0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
                      HostCase{"largest", with_id(1, text_message(8185)), 1},
                      HostCase{"message_over_8192_bytes", with_id(1, text_message(8185, 1)), std::nullopt},
                      HostCase{"undecodable", with_id(1, {35}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::roomserver::relay
