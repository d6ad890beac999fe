#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings.hpp"

// The command line: which first arguments are sub-commands, the positional arguments of the headless modes,
// and the argument list as the start log shows it.
namespace zorvane::cli {

// The first arguments that select a sub-command, compared exactly.
inline constexpr std::string_view kSubcommands[] = {
    "--watch",    "--publish",    "--dry-run",     "--version",       "--update",          "--check-update",
    "--obs-info", "--check-link", "--notify-test", "--register-link", "--unregister-link", "--presence-test"};

// True when the per-run log file is skipped: the first argument starts with "--" and is not "--updated".
bool skips_log_file(std::span<const std::string> args);

// The argument list in its debug form (["a", "b"]), with link tokens and token arguments shown as "***".
std::string args_for_log(std::span<const std::string> args);

// "--watch" server room [member] [seconds] [token] [mudo] [controle] [controlar]
struct WatchArgs {
  std::string server;
  std::string room;
  std::optional<std::uint64_t> member;
  std::optional<std::string> token;
  std::uint64_t seconds = 15;
  bool mute = false;
  bool control_mode = false;
  bool ask_control = false;
  friend bool operator==(const WatchArgs&, const WatchArgs&) = default;
};

// The arguments after "--watch", missing ones taking their defaults.
WatchArgs parse_watch_args(std::span<const std::string> rest);

// "--publish" server room [seconds] [token] [codec] [audio|mudo] [kbps] [camadas|simples] [fps]
// [normal|controle] [sdr|hdr]
struct PublishArgs {
  std::string server;
  std::string room;
  std::uint64_t seconds = 15;
  std::optional<std::string> token;
  std::optional<settings::VideoCodec> codec;
  bool audio = true;
  std::optional<std::uint32_t> kbps;
  bool layers = true;
  std::optional<std::uint32_t> fps;
  bool control_mode = false;
  bool hdr = false;
  friend bool operator==(const PublishArgs&, const PublishArgs&) = default;
};

// The arguments after "--publish", or the message (with its line break) of the first invalid one.
std::expected<PublishArgs, std::string> parse_publish_args(std::span<const std::string> rest);

}  // namespace zorvane::cli
