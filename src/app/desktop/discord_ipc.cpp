#include "app/desktop/discord_ipc.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorvane::presence::discord {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kHandshake = 0;
constexpr std::uint32_t kFrame = 1;
constexpr std::uint32_t kClose = 2;
constexpr std::uint32_t kPing = 3;
constexpr std::uint32_t kPong = 4;
// Replies are a few kilobytes; anything far larger is not Discord.
constexpr std::uint32_t kMaxPayload = 1 << 20;

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

IpcError io_error(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return {IpcError::Kind::Io, "tempo esgotado esperando o Discord"};
  return {IpcError::Kind::Io, errno_text(err)};
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A connected socket whose peer is this user, or the reason the path is of no use.
std::expected<runtime::UniqueFd, std::string> open_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return std::unexpected(std::string("caminho longo demais"));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  runtime::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno_text(errno));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(errno_text(errno));
  }
  // Room addresses and member names go through this socket: another user's listener gets nothing.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::unexpected(errno_text(errno));
  if (peer.uid != ::getuid()) return std::unexpected(std::string("socket de outro usuário"));
  return fd;
}

}  // namespace

std::vector<fs::path> socket_candidates(const std::optional<std::string>& runtime_dir) {
  if (!runtime_dir || runtime_dir->empty()) return {};
  fs::path base(*runtime_dir);
  std::vector<fs::path> out;
  for (const fs::path& dir : {base, base / "app" / "com.discordapp.Discord", base / "snap.discord"}) {
    for (int i = 0; i < 10; ++i)
      out.push_back(dir / fmt::format("discord-ipc-{}", i));
  }
  return out;
}

std::expected<IpcClient, IpcError> IpcClient::connect(std::string_view app_id,
                                                      const std::optional<std::string>& runtime_dir,
                                                      IpcOptions options) {
  std::string last = "XDG_RUNTIME_DIR ausente";
  for (const auto& path : socket_candidates(runtime_dir)) {
    auto fd = open_socket(path);
    if (!fd) {
      last = fmt::format("{}: {}", path.string(), fd.error());
      continue;
    }
    timeval tv{};
    tv.tv_sec = options.io_timeout.count() / 1000;
    tv.tv_usec = (options.io_timeout.count() % 1000) * 1000;
    ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    IpcClient client(std::move(*fd));
    nlohmann::json hello = {{"v", 1}, {"client_id", std::string(app_id)}};
    if (auto sent = client.write_frame(kHandshake, hello.dump()); !sent) return std::unexpected(sent.error());
    auto ready = client.read_frame();
    if (!ready) return std::unexpected(ready.error());
    if (ready->opcode == kClose) {
      return std::unexpected(IpcError{IpcError::Kind::Closed, ready->body.dump()});
    }
    const auto& body = ready->body;
    if (ready->opcode != kFrame || !body.is_object() || body.value("evt", nlohmann::json()) != "READY") {
      return std::unexpected(IpcError{IpcError::Kind::Protocol, body.dump()});
    }
    return client;
  }
  return std::unexpected(IpcError{IpcError::Kind::Unreachable, last});
}

std::expected<void, IpcError> IpcClient::set_activity(const nlohmann::json& activity) {
  nlohmann::json command = {{"cmd", "SET_ACTIVITY"},
                            {"args", {{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity}}},
                            {"nonce", fmt::format("{}-{}", ::getpid(), ++nonce_)}};
  return write_frame(kFrame, command.dump());
}

std::expected<Reply, IpcError> IpcClient::read_reply() {
  for (;;) {
    auto frame = read_frame();
    if (!frame) return frame;
    if (frame->opcode == kPing) {
      if (auto pong = write_frame(kPong, frame->body.dump()); !pong) return std::unexpected(pong.error());
      continue;
    }
    if (frame->opcode == kClose) return std::unexpected(IpcError{IpcError::Kind::Closed, frame->body.dump()});
    return frame;
  }
}

void IpcClient::close() {
  if (!fd_) return;
  (void)write_frame(kClose, "{}");
  fd_.reset();
}

std::expected<void, IpcError> IpcClient::write_frame(std::uint32_t opcode, std::string_view payload) {
  if (!fd_) return std::unexpected(IpcError{IpcError::Kind::Io, "conexão fechada"});
  std::string frame;
  put_u32(frame, opcode);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  std::size_t at = 0;
  while (at < frame.size()) {
    ssize_t n = ::send(fd_.get(), frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(io_error(n < 0 ? errno : EPIPE));
    at += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<Reply, IpcError> IpcClient::read_frame() {
  if (!fd_) return std::unexpected(IpcError{IpcError::Kind::Io, "conexão fechada"});
  auto read_exact = [&](void* out, std::size_t size) -> std::expected<void, IpcError> {
    auto* p = static_cast<char*>(out);
    std::size_t at = 0;
    while (at < size) {
      ssize_t n = ::recv(fd_.get(), p + at, size - at, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(errno));
      if (n == 0) return std::unexpected(IpcError{IpcError::Kind::Io, "o Discord encerrou a conexão"});
      at += static_cast<std::size_t>(n);
    }
    return {};
  };
  unsigned char header[8];
  if (auto got = read_exact(header, sizeof header); !got) return std::unexpected(got.error());
  Reply reply;
  reply.opcode = get_u32(header);
  std::uint32_t length = get_u32(header + 4);
  if (length > kMaxPayload) {
    return std::unexpected(IpcError{IpcError::Kind::Protocol, fmt::format("quadro de {} bytes", length)});
  }
  std::string payload(length, '\0');
  if (auto got = read_exact(payload.data(), payload.size()); !got) return std::unexpected(got.error());
  reply.body = nlohmann::json::parse(payload, nullptr, false);
  if (reply.body.is_discarded()) return std::unexpected(IpcError{IpcError::Kind::Protocol, "JSON inválido"});
  return reply;
}

}  // namespace zorvane::presence::discord
