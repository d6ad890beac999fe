#include "app/input/wayland/remote_desktop.hpp"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "app/media/portal.hpp"
#include "app/runtime/logging.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input::wayland {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input::wayland";
constexpr const char* kBus = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";

std::string error_text(GError* err) {
  std::string text = err != nullptr ? err->message : "erro desconhecido";
  if (err != nullptr) g_error_free(err);
  return text;
}

struct Response {
  bool answered = false;
  std::uint32_t code = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& r = *static_cast<Response*>(data);
  if (r.answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &r.code, &r.results);
  r.answered = true;
}

GVariant* options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries)
    g_variant_builder_add(&b, "{sv}", key, value);
  return g_variant_builder_end(&b);
}

}  // namespace

std::int32_t wheel_steps(std::int32_t amount) {
  const std::int64_t a = amount;
  if (a == 0) return 0;
  const std::int64_t steps = std::max<std::int64_t>(std::abs(a) / 120, 1);
  return static_cast<std::int32_t>(a < 0 ? -steps : steps);
}

std::expected<RemoteDesktop, std::string> RemoteDesktop::open() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address == nullptr) return std::unexpected(error_text(err));
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (connection == nullptr) return std::unexpected(error_text(err));
  GVariant* reply = g_dbus_connection_call_sync(connection, kBus, kObject, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (reply == nullptr) {
    g_object_unref(connection);
    return std::unexpected(error_text(err));
  }
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::uint32_t version = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
  g_variant_unref(inner);
  g_variant_unref(reply);
  return RemoteDesktop(g_main_context_ref_thread_default(), connection, version);
}

RemoteDesktop::RemoteDesktop(RemoteDesktop&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      version_(other.version_),
      session_(std::move(other.session_)) {
  other.session_.clear();
}

RemoteDesktop::~RemoteDesktop() {
  close_session();
  if (connection_ != nullptr) {
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (context_ != nullptr) g_main_context_unref(context_);
}

std::expected<GVariant*, std::string> RemoteDesktop::request(const char* method, GVariant* parameters,
                                                             const std::string& token, std::uint32_t* code) {
  Response response;
  const std::string path = portal::request_path(g_dbus_connection_get_unique_name(connection_), token);
  // Subscribed before the call: an answer sent before the call's own reply is still seen.
  const guint subscription =
      g_dbus_connection_signal_subscribe(connection_, kBus, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kBus, kObject, kInterface, method, parameters,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(connection_, subscription);
    return std::unexpected(error_text(err));
  }
  g_variant_unref(reply);
  // No time limit: the user may keep the dialog open as long as they like.
  while (!response.answered && !g_dbus_connection_is_closed(connection_))
    g_main_context_iteration(context_, TRUE);
  g_dbus_connection_signal_unsubscribe(connection_, subscription);
  if (!response.answered) return std::unexpected(std::string("o portal não respondeu"));
  *code = response.code;
  return response.results;
}

std::expected<void, std::string> RemoteDesktop::create_session() {
  const std::string token = portal::request_token();
  std::uint32_t code = 2;
  auto results =
      request("CreateSession",
              g_variant_new("(@a{sv})",
                            options({{"handle_token", g_variant_new_string(token.c_str())},
                                     {"session_handle_token", g_variant_new_string(portal::request_token().c_str())}})),
              token, &code);
  if (!results) return std::unexpected(results.error());
  std::string session;
  if (GVariant* handle = g_variant_lookup_value(*results, "session_handle", nullptr)) {
    if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))
      session = g_variant_get_string(handle, nullptr);
    g_variant_unref(handle);
  }
  if (*results != nullptr) g_variant_unref(*results);
  if (code != 0) return std::unexpected(fmt::format("CreateSession respondeu {}", code));
  if (session.empty() || !g_variant_is_object_path(session.c_str()))
    return std::unexpected(std::string("CreateSession sem session_handle"));
  session_ = session;
  return {};
}

std::expected<void, std::string> RemoteDesktop::select_devices() {
  const std::string token = portal::request_token();
  std::uint32_t code = 2;
  auto results = request("SelectDevices",
                         g_variant_new("(o@a{sv})", session_.c_str(),
                                       options({{"handle_token", g_variant_new_string(token.c_str())},
                                                {"types", g_variant_new_uint32(3)},
                                                {"persist_mode", g_variant_new_uint32(1)}})),
                         token, &code);
  if (!results) return std::unexpected(results.error());
  // Its code is not examined: Start's dialog decides.
  if (*results != nullptr) g_variant_unref(*results);
  return {};
}

std::expected<std::uint32_t, StartError> RemoteDesktop::start() {
  const std::string token = portal::request_token();
  std::uint32_t code = 2;
  auto results = request("Start",
                         g_variant_new("(os@a{sv})", session_.c_str(), "",
                                       options({{"handle_token", g_variant_new_string(token.c_str())}})),
                         token, &code);
  if (!results) return std::unexpected(StartError{false, results.error()});
  std::uint32_t devices = 0;
  if (*results != nullptr) {
    (void)g_variant_lookup(*results, "devices", "u", &devices);
    g_variant_unref(*results);
  }
  if (code == 1) return std::unexpected(StartError{true, "cancelado pelo usuário"});
  if (code != 0) return std::unexpected(StartError{true, fmt::format("encerrado ({})", code)});
  return devices;
}

std::expected<runtime::UniqueFd, std::string> RemoteDesktop::connect_to_eis() {
  if (version_ < 2) return std::unexpected(fmt::format("RemoteDesktop versão {} não tem ConnectToEIS", version_));
  GError* err = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, kBus, kObject, kInterface, "ConnectToEIS", g_variant_new("(o@a{sv})", session_.c_str(), options({})),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, nullptr, &err);
  if (reply == nullptr) return std::unexpected(error_text(err));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  if (fds == nullptr) return std::unexpected(std::string("ConnectToEIS sem descritor"));
  const int fd = g_unix_fd_list_get(fds, index, &err);
  g_object_unref(fds);
  if (fd < 0) return std::unexpected(error_text(err));
  return runtime::UniqueFd(fd);
}

bool RemoteDesktop::call(const char* method, GVariant* parameters) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kBus, kObject, kInterface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (reply == nullptr) {
    runtime::log_event(kTarget, spdlog::level::debug, "portal RemoteDesktop", runtime::kv("e", error_text(err)));
    return false;
  }
  g_variant_unref(reply);
  return true;
}

InjectResult RemoteDesktop::notify(const InjectEvent& event) {
  const char* s = session_.c_str();
  auto done = [](bool ok) -> InjectResult { return ok ? InjectResult{} : unsupported(); };
  return std::visit(
      overloaded{
          [&](const event::Key& k) -> InjectResult {
            const auto code = scancode_to_evdev(k.scancode, k.extended);
            if (!code) return unsupported();
            return done(call("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", s, options({}),
                                                                    static_cast<gint32>(*code), k.pressed ? 1U : 0U)));
          },
          [&](const event::Text&) -> InjectResult { return unsupported(); },
          [&](const event::Motion& m) -> InjectResult {
            return done(call(
                "NotifyPointerMotion",
                g_variant_new("(o@a{sv}dd)", s, options({}), static_cast<double>(m.dx), static_cast<double>(m.dy))));
          },
          [&](const event::Absolute&) -> InjectResult { return unsupported(); },
          [&](const event::Button& b) -> InjectResult {
            return done(
                call("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", s, options({}),
                                                          static_cast<gint32>(0x110 | b.index), b.pressed ? 1U : 0U)));
          },
          [&](const event::WheelV& w) -> InjectResult {
            if (w.amount == 0) return {};
            // The wire's positive is up; the portal's vertical axis is positive down.
            return done(call("NotifyPointerAxisDiscrete",
                             g_variant_new("(o@a{sv}ui)", s, options({}), 0U, -wheel_steps(w.amount))));
          },
          [&](const event::WheelH& w) -> InjectResult {
            if (w.amount == 0) return {};
            return done(call("NotifyPointerAxisDiscrete",
                             g_variant_new("(o@a{sv}ui)", s, options({}), 1U, wheel_steps(w.amount))));
          },
      },
      event);
}

void RemoteDesktop::close_session() {
  if (connection_ == nullptr || session_.empty()) return;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, kBus, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  session_.clear();
}

}  // namespace zorvane::input::wayland
