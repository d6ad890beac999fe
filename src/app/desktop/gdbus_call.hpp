#pragma once
// Blocking GDBus steps with a time limit, run inside a private main context that the calling thread owns: a
// private connection to a bus address and method calls on it. Each step iterates the context until its reply,
// its error or the limit, so a bus that accepts and never answers costs at most the limit.
#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <string>

namespace zorvane::desktop {

// A main context made current on this thread for its lifetime, so that GDBus delivers replies and signals to it.
class PrivateContext {
 public:
  PrivateContext();
  ~PrivateContext();
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return ctx_; }

 private:
  GMainContext* ctx_;
};

// An owned GDBus connection, closed and released with its owner.
class BusConnection {
 public:
  BusConnection() = default;
  explicit BusConnection(GDBusConnection* c) : c_(c) {}
  BusConnection(BusConnection&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  BusConnection& operator=(BusConnection&& o) noexcept;
  ~BusConnection();
  GDBusConnection* get() const { return c_; }

 private:
  GDBusConnection* c_ = nullptr;
};

// A new connection of its own to the session bus at `address` (DBUS_SESSION_BUS_ADDRESS; never the shared one and
// never an autolaunched bus), authenticated and registered with the bus. An unset or empty address is no bus.
std::expected<BusConnection, std::string> connect_session_bus(PrivateContext& ctx,
                                                              const std::optional<std::string>& address,
                                                              std::chrono::milliseconds limit);

// A method call and its reply (owned by the caller, unref it), or the error's text.
std::expected<GVariant*, std::string> call_method(PrivateContext& ctx, const BusConnection& bus, const char* dest,
                                                  const char* path, const char* iface, const char* method,
                                                  GVariant* params, const GVariantType* reply_type,
                                                  std::chrono::milliseconds limit);

// The error's message, then frees it.
std::string take_error(GError* error);

}  // namespace zorvane::desktop
