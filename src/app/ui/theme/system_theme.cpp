#include "app/ui/theme/system_theme.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdlib>
#include <thread>

#include "app/runtime/logging.hpp"

namespace zorvane::theme {

namespace {

constexpr std::string_view kTarget = "zorvane_app::theme";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// The u32 inside the portal's nested variants.
std::optional<std::uint32_t> scheme_value(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

void store(SystemTheme::State& state, std::optional<std::uint32_t> value) {
  const auto dark = value ? dark_from_color_scheme(*value) : std::nullopt;
  const int next = dark ? (*dark ? 0 : 1) : -1;
  if (state.scheme.exchange(next) != next && state.changed) state.changed();
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer data) {
  auto* state = static_cast<SystemTheme::State*>(data);
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == "org.freedesktop.appearance" && std::string_view(key) == "color-scheme") {
    store(*state, scheme_value(value));
  }
  g_variant_unref(value);
}

void watch(std::shared_ptr<SystemTheme::State> state, std::string address) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    runtime::log_event(kTarget, spdlog::level::debug, "tema do sistema: sem barramento de sessão",
                       runtime::kv("err", error != nullptr ? error->message : ""));
    if (error != nullptr) g_error_free(error);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return;
  }
  // Subscribed first, so a change between the read and the subscription is not lost.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, state.get(), nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, "Read",
                                                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    store(*state, scheme_value(value));
    g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    runtime::log_event(kTarget, spdlog::level::debug, "tema do sistema: portal sem resposta",
                       runtime::kv("err", error != nullptr ? error->message : ""));
    if (error != nullptr) g_error_free(error);
  }
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);
}

}  // namespace

std::optional<bool> dark_from_color_scheme(std::uint32_t value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

std::shared_ptr<SystemTheme> SystemTheme::start(std::function<void()> changed,
                                                const std::optional<std::string>& bus_address) {
  auto theme = std::make_shared<SystemTheme>();
  theme->state_->changed = std::move(changed);
  if (!bus_address || bus_address->empty()) return theme;
  std::thread([state = theme->state_, a = *bus_address] {
    pthread_setname_np(pthread_self(), "theme-portal");
    watch(state, a);
  }).detach();
  return theme;
}

std::optional<bool> SystemTheme::dark() const {
  const int v = state_->scheme.load();
  if (v < 0) return std::nullopt;
  return v == 0;
}

}  // namespace zorvane::theme
