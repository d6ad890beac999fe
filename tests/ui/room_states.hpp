#pragma once
// The stand-in session's states that window tests draw: the room as its first member sees it while watching another
// member's stream (a picture of the test's own waiting in the view's frame slot), or while transmitting.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/frame_slot.hpp"
#include "app/session/shared_state.hpp"
#include "protocol/records.hpp"

namespace zorvane::ui::test_room {

inline protocol::Member member(protocol::SessionId session, std::string name,
                               std::optional<protocol::ClientKind> client = protocol::ClientKind::App) {
  protocol::Member m;
  m.session = session;
  m.name = std::move(name);
  m.client = client;
  return m;
}

// An opaque RGBA picture whose pixel (x, y) has the colour `colour(x, y)` (0xRRGGBB).
inline decode::DecodedFrame picture(std::uint32_t width, std::uint32_t height,
                                    const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& colour) {
  const std::size_t size = std::size_t{width} * height * 4;
  auto bytes = std::shared_ptr<std::uint8_t>(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      std::uint8_t* p = bytes.get() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(c >> 16);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c);
      p[3] = 255;
    }
  }
  decode::DecodedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels = decode::PixelBuffer(std::move(bytes), size);
  return frame;
}

// `member`'s stream playing at `width` × `height`, with no picture.
inline session::MemberView playing(protocol::SessionId member, std::uint32_t width, std::uint32_t height) {
  session::MemberView view;
  view.member = member;
  view.state = session::playback::Playing{};
  view.width = width;
  view.height = height;
  return view;
}

// `member`'s stream playing at the size of `frame`, which waits in its frame slot as the one decoded picture.
inline session::MemberView playing(protocol::SessionId member, decode::DecodedFrame frame) {
  session::MemberView view = playing(member, frame.width, frame.height);
  view.frame_slot = std::make_shared<decode::FrameSlot>();
  view.frame_slot->put(std::move(frame));
  view.decoded_frames = std::make_shared<std::atomic<std::uint64_t>>(1);
  return view;
}

// In the room as the first of `members`, watching `view`'s member, whose stream is the room's one.
inline void watching(session::SharedSessionState& s, std::vector<protocol::Member> members, session::MemberView view) {
  s.phase = session::SessionPhase::InRoom;
  s.own_session = members.front().session;
  s.members = std::move(members);
  s.streams = {view.member};
  s.member_views = {std::move(view)};
}

// Transmitting as the first of `members`, with remote control offered.
inline void live_host(session::SharedSessionState& s, std::vector<protocol::Member> members) {
  s.phase = session::SessionPhase::Live;
  s.own_session = members.front().session;
  s.remote_control = true;
  s.live.emplace();
  s.members = std::move(members);
}

}  // namespace zorvane::ui::test_room
