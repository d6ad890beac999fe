#include "app/cli/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/cli/text.hpp"
#include "app/runtime/thread.hpp"
#include "app/runtime/unique_fd.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::cli {

namespace {

using runtime::UniqueFd;

constexpr std::string_view kBaseName = "zorvane-app.sock";

InstanceError io_error(int err) {
  return {InstanceError::Kind::Io, std::error_code(err, std::system_category()), {}};
}

std::pair<sockaddr_un, socklen_t> abstract_address(std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)};
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The abstract namespace has no file permissions, so every local user can reach the name: both ends check
// that the other one runs as the same user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line up to and including its line feed, or up to the end of the stream; nothing when reading fails,
// times out, or the line does not fit in `cap` bytes.
std::optional<std::string> read_line(int fd, std::size_t cap) {
  std::string line;
  char buf[1024];
  while (line.size() < cap) {
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, cap - line.size()), MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t lf = chunk.find('\n');
    std::size_t take = lf == std::string_view::npos ? chunk.size() : lf + 1;
    ssize_t got = ::recv(fd, buf, take, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(got));
    if (lf != std::string_view::npos) return line;
  }
  return std::nullopt;
}

void serve(int fd, PendingLink& pending) {
  if (!peer_is_same_user(fd)) return;
  set_timeouts(fd, kListenerTimeoutSeconds);
  auto line = read_line(fd, kMaxRequestLine);
  if (!line || !protocol::utf8::is_valid(*line)) return;
  std::string_view text = trim_white_space(*line);
  if (!text.empty()) ui::store_pending_link(pending, std::string(text));
  send_all(fd, "ok\n");
}

void listener_loop(UniqueFd listener, std::shared_ptr<PendingLink> pending) {
  for (;;) {
    UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    serve(conn.get(), *pending);
  }
}

std::expected<InstanceOutcome, InstanceError> forward(UniqueFd conn, const std::optional<std::string>& link) {
  if (!peer_is_same_user(conn.get())) return std::unexpected(InstanceError{InstanceError::Kind::ForeignOwner, {}, {}});
  std::string text = link ? *link : std::string("show");
  std::erase(text, '\n');
  // The listener drops a longer line unanswered, and this process would then start a second window.
  if (text.size() + 1 > kMaxRequestLine) {
    return std::unexpected(InstanceError{InstanceError::Kind::LinkTooLong, {}, {}, text.size()});
  }
  set_timeouts(conn.get(), kForwardTimeoutSeconds);
  // One write: a listener that reads the first bytes and closes must not turn the line feed into EPIPE.
  text += '\n';
  if (!send_all(conn.get(), text)) {
    return std::unexpected(io_error(errno));
  }
  auto reply = read_line(conn.get(), kMaxRequestLine);
  if (!reply || *reply != "ok\n") return std::unexpected(InstanceError{InstanceError::Kind::NoReply, {}, {}});
  return Forwarded{};
}

}  // namespace

void PendingLink::set_context(std::function<void()> repaint) {
  std::lock_guard lock(context_mutex_);
  repaint_ = std::move(repaint);
}

std::function<void()> PendingLink::context() const {
  std::lock_guard lock(context_mutex_);
  return repaint_;
}

std::string socket_name_for(const char* xdg_runtime_dir) {
  if (xdg_runtime_dir == nullptr || *xdg_runtime_dir == '\0' || !protocol::utf8::is_valid(xdg_runtime_dir)) {
    return std::string(kBaseName);
  }
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char* p = xdg_runtime_dir; *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{}.{:016x}", kBaseName, hash);
}

std::expected<InstanceOutcome, InstanceError> single_instance(const std::optional<std::string>& link,
                                                              std::shared_ptr<PendingLink> pending,
                                                              const std::optional<std::string>& runtime_dir) {
  return single_instance_on(socket_name_for(runtime_dir ? runtime_dir->c_str() : nullptr), link, std::move(pending));
}

std::expected<InstanceOutcome, InstanceError> single_instance_on(std::string_view name,
                                                                 const std::optional<std::string>& link,
                                                                 std::shared_ptr<PendingLink> pending) {
  auto [addr, len] = abstract_address(name);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(io_error(errno));
  // The kernel clamps the backlog to net.core.somaxconn.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0 &&
      ::listen(listener.get(), INT_MAX) == 0) {
    auto thread = runtime::spawn("deeplink", [fd = std::move(listener), pending = std::move(pending)]() mutable {
      listener_loop(std::move(fd), std::move(pending));
    });
    if (!thread) {
      return std::unexpected(InstanceError{InstanceError::Kind::Thread, {}, fmt::format("{}", thread.error())});
    }
    return Listening{std::move(*thread)};
  }
  InstanceError bind_error = io_error(errno);
  listener.reset();

  UniqueFd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!conn || ::connect(conn.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    return std::unexpected(bind_error);
  }
  return forward(std::move(conn), link);
}

}  // namespace zorvane::cli

namespace zorvane::ui {

void store_pending_link(cli::PendingLink& pending, std::string text) {
  pending.link.put(std::move(text));
  if (auto repaint = pending.context()) repaint();
}

}  // namespace zorvane::ui
