#pragma once
// A client of the Discord desktop client's local IPC socket, as far as rich presence needs it: frames of a u32 LE
// operation code, a u32 LE length and a JSON text; the handshake (op 0) answered by READY, SET_ACTIVITY commands
// (op 1) and their replies, and the close (op 2). Only sockets under the user's runtime folder whose peer runs under
// the user's own id are used.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::presence::discord {

struct IpcError {
  enum class Kind {
    Unreachable,  // no socket could be reached: Discord is not running
    Io,           // a read or write failed or timed out
    Protocol,     // a frame or its JSON is not what the protocol says
    Closed,       // Discord closed the connection (op 2), for example for an unknown application id
  } kind;
  std::string detail;
};

struct Reply {
  std::uint32_t opcode = 0;
  nlohmann::json body;
};

struct IpcOptions {
  // How long one read or write may wait for Discord.
  std::chrono::milliseconds io_timeout{10000};
};

// discord-ipc-0 … discord-ipc-9 in `runtime_dir` (XDG_RUNTIME_DIR), then in its "app/com.discordapp.Discord" and
// "snap.discord" folders; empty when it is unset or empty.
std::vector<std::filesystem::path> socket_candidates(const std::optional<std::string>& runtime_dir);

class IpcClient {
 public:
  // Connects to the first candidate socket of the user's own and completes the handshake for `app_id`.
  static std::expected<IpcClient, IpcError> connect(std::string_view app_id,
                                                    const std::optional<std::string>& runtime_dir,
                                                    IpcOptions options = {});

  // SET_ACTIVITY with `activity` (null clears it) for this process.
  std::expected<void, IpcError> set_activity(const nlohmann::json& activity);

  // The next reply frame (a PING from Discord is answered on the way).
  std::expected<Reply, IpcError> read_reply();

  // Sends op 2 and closes the socket; the result is of no interest.
  void close();

 private:
  explicit IpcClient(runtime::UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<void, IpcError> write_frame(std::uint32_t opcode, std::string_view payload);
  std::expected<Reply, IpcError> read_frame();

  runtime::UniqueFd fd_;
  std::uint64_t nonce_ = 0;
};

}  // namespace zorvane::presence::discord

template <>
struct fmt::formatter<zorvane::presence::discord::IpcError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::presence::discord::IpcError& e, format_context& ctx) const {
    using K = zorvane::presence::discord::IpcError::Kind;
    switch (e.kind) {
      case K::Unreachable:
        return fmt::format_to(ctx.out(), "socket do Discord inacessível: {}", e.detail);
      case K::Io:
        return fmt::format_to(ctx.out(), "io: {}", e.detail);
      case K::Protocol:
        return fmt::format_to(ctx.out(), "resposta inválida do Discord: {}", e.detail);
      case K::Closed:
        return fmt::format_to(ctx.out(), "o Discord fechou a conexão: {}", e.detail);
    }
    return ctx.out();
  }
};
