#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/records.hpp"

// The server's command line: where it listens, what it hands out, and the test scenarios it plays.
namespace zorvane::roomserver {

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8787;
  std::optional<std::string> cert_file;  // both or neither: wss instead of ws
  std::optional<std::string> key_file;
  std::vector<protocol::IceServer> ice_servers;  // handed out with every route; nothing built in
  std::optional<std::string> record_file;
  bool direct_only = false;
  // A viewer that may go direct gets a direct route even while others watch the same stream through the relay.
  bool mixed_routes = false;
  bool silent_join = false;
  bool pre_joined_noise = false;
  std::optional<protocol::ErrorCode> error_on_join;
  std::optional<std::chrono::seconds> kick_after;
  std::optional<std::chrono::seconds> drop_after;
  std::optional<std::chrono::seconds> bad_frame_after;
  bool no_remote_control = false;
  bool whip_disabled = false;
  // The media relay: its UDP port (none: the signalling port; 0: any), the address its answers name (none: the
  // local address of the member's signalling connection), the most it lets a host send.
  std::optional<std::uint16_t> media_port;
  std::optional<std::string> media_address;
  std::optional<std::uint32_t> max_uplink_kbps;
  std::optional<std::chrono::seconds> relay_lost_after;
  // Once, when this many direct routes of one transmission have carried its media, its host's route goes back to
  // pending while the viewers keep their watches.
  std::optional<std::uint32_t> route_pending_after_direct;
  std::optional<std::chrono::seconds> room_updated_after;
  // A close frame that long after the join, with this code or none.
  struct CloseAfter {
    std::chrono::seconds after{};
    std::optional<std::uint16_t> code;
  };
  std::optional<CloseAfter> close_after;
  // After the first accepted upgrade, the next `count` upgrade requests get HTTP `status`.
  struct RefuseUpgrade {
    std::uint16_t status = 0;
    std::uint32_t count = 1;
  };
  std::optional<RefuseUpgrade> refuse_upgrade;
  bool ignore_update_publication = false;
  // Every update_publication is refused with this reason.
  std::optional<std::string> reject_publication_updates;
  // Only the first enable_live_updates of a member is answered: a later one (the client asking for the effective
  // state) goes unanswered.
  bool ignore_enable_live_updates = false;
  bool help = false;
};

// Reads the arguments after the program name; the error is the Portuguese text to show.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

// The text of --help.
std::string_view help_text();

}  // namespace zorvane::roomserver
