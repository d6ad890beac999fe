#pragma once
#include <fmt/format.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include "app/runtime/slot.hpp"

namespace zorvane::cli {

// The hand-off between the "deeplink" thread (and `main`) and the UI: the newest unread link or "show", and the
// GUI's repaint request, each behind its own lock.
struct PendingLink {
  runtime::Slot<std::string> link;

  // Registers the GUI's repaint request, replacing an earlier one.
  void set_context(std::function<void()> repaint);
  // A copy of the registered repaint request, taken under the context lock.
  std::function<void()> context() const;

 private:
  mutable std::mutex context_mutex_;
  std::function<void()> repaint_;
};

// Why the single instance could not be set up or reached.
struct InstanceError {
  enum class Kind { Io, Thread, ForeignOwner, NoReply, LinkTooLong } kind;
  std::error_code code;    // Io
  std::string detail;      // Thread: the spawn error's text
  std::size_t length = 0;  // LinkTooLong: the link's length in bytes
};

// This process is the first instance; the "deeplink" thread serves the socket for the rest of its life.
struct Listening {
  std::thread thread;
};

// The text was handed to the running instance, which answered "ok".
struct Forwarded {};

using InstanceOutcome = std::variant<Listening, Forwarded>;

// How long the listener waits for a request line and the forwarding side for the reply.
inline constexpr int kListenerTimeoutSeconds = 2;
inline constexpr int kForwardTimeoutSeconds = 5;
// The longest request line the listener takes, its line feed included.
inline constexpr std::size_t kMaxRequestLine = 8192;

// "zorvane-app.sock", followed by "." and the FNV-1a hash of a non-empty, UTF-8 runtime folder.
std::string socket_name_for(const char* xdg_runtime_dir);

// Becomes the first instance on the socket named after `runtime_dir` (XDG_RUNTIME_DIR), or hands `link` (or
// "show") to the one that is. A link longer than the running instance takes is refused (LinkTooLong) before
// anything is sent; line breaks, which the link reader ignores but which would end the request line, are left
// out of what is sent.
std::expected<InstanceOutcome, InstanceError> single_instance(const std::optional<std::string>& link,
                                                              std::shared_ptr<PendingLink> pending,
                                                              const std::optional<std::string>& runtime_dir);

// The same on an explicit abstract socket name.
std::expected<InstanceOutcome, InstanceError> single_instance_on(std::string_view name,
                                                                 const std::optional<std::string>& link,
                                                                 std::shared_ptr<PendingLink> pending);

}  // namespace zorvane::cli

namespace zorvane::ui {

// Stores `text` as the pending link (an unread one is replaced) and asks the GUI for a repaint when one is
// registered; the repaint runs with no lock held.
void store_pending_link(cli::PendingLink& pending, std::string text);

}  // namespace zorvane::ui

template <>
struct fmt::formatter<zorvane::cli::InstanceError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::cli::InstanceError& e, format_context& ctx) const {
    using K = zorvane::cli::InstanceError::Kind;
    switch (e.kind) {
      case K::Io:
        return fmt::format_to(ctx.out(), "{}", e.code.message());
      case K::Thread:
        return fmt::format_to(ctx.out(), "{}", e.detail);
      case K::ForeignOwner:
        return fmt::format_to(ctx.out(), "o soquete pertence a outro usuário");
      case K::NoReply:
        return fmt::format_to(ctx.out(), "o app aberto não confirmou o pedido");
      case K::LinkTooLong:
        return fmt::format_to(ctx.out(), "link longo demais para o app aberto: {} bytes (máximo {})", e.length,
                              zorvane::cli::kMaxRequestLine - 1);
    }
    return ctx.out();
  }
};
