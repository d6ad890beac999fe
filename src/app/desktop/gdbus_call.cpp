#include "app/desktop/gdbus_call.hpp"

#include <cstdlib>

namespace zorvane::desktop {
namespace {

struct Pending {
  bool done = false;
  GAsyncResult* result = nullptr;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->result = static_cast<GAsyncResult*>(g_object_ref(result));
  pending->done = true;
}

gboolean on_limit(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

// Runs the context until `pending` is done; at the limit the operation is cancelled, and a cancelled GIO
// operation still calls back, so the wait always ends.
void wait_for(PrivateContext& ctx, Pending& pending, GCancellable* cancel, std::chrono::milliseconds limit) {
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, on_limit, cancel, nullptr);
  g_source_attach(timer, ctx.get());
  while (!pending.done)
    g_main_context_iteration(ctx.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

}  // namespace

std::string take_error(GError* error) {
  if (error == nullptr) return "erro desconhecido";
  std::string text = error->message != nullptr ? error->message : "erro desconhecido";
  g_error_free(error);
  return text;
}

PrivateContext::PrivateContext() : ctx_(g_main_context_new()) {
  g_main_context_push_thread_default(ctx_);
}

PrivateContext::~PrivateContext() {
  // Finish whatever GDBus still has queued for this context before it goes.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx_);
  g_main_context_unref(ctx_);
}

BusConnection& BusConnection::operator=(BusConnection&& o) noexcept {
  if (this != &o) {
    this->~BusConnection();
    c_ = o.c_;
    o.c_ = nullptr;
  }
  return *this;
}

BusConnection::~BusConnection() {
  if (c_ == nullptr) return;
  // The connection's worker thread keeps its own reference: without a close the socket would stay open.
  g_dbus_connection_close_sync(c_, nullptr, nullptr);
  g_object_unref(c_);
  c_ = nullptr;
}

std::expected<BusConnection, std::string> connect_session_bus(PrivateContext& ctx,
                                                              const std::optional<std::string>& address,
                                                              std::chrono::milliseconds limit) {
  if (!address || address->empty()) return std::unexpected(std::string("sem barramento de sessão"));
  GCancellable* cancel = g_cancellable_new();
  Pending pending;
  g_dbus_connection_new_for_address(address->c_str(),
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, cancel, on_ready, &pending);
  wait_for(ctx, pending, cancel, limit);
  g_object_unref(cancel);
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_finish(pending.result, &error);
  g_object_unref(pending.result);
  if (c == nullptr) return std::unexpected(take_error(error));
  return BusConnection(c);
}

std::expected<GVariant*, std::string> call_method(PrivateContext& ctx, const BusConnection& bus, const char* dest,
                                                  const char* path, const char* iface, const char* method,
                                                  GVariant* params, const GVariantType* reply_type,
                                                  std::chrono::milliseconds limit) {
  GCancellable* cancel = g_cancellable_new();
  Pending pending;
  g_dbus_connection_call(bus.get(), dest, path, iface, method, params, reply_type, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<gint>(limit.count()), cancel, on_ready, &pending);
  // GDBus times the call out itself; the cancel is a second line for a connection that stopped reading.
  wait_for(ctx, pending, cancel, limit + std::chrono::milliseconds(100));
  g_object_unref(cancel);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus.get(), pending.result, &error);
  g_object_unref(pending.result);
  if (reply == nullptr) return std::unexpected(take_error(error));
  return reply;
}

}  // namespace zorvane::desktop
