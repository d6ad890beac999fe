#include "app/desktop/notify.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include "app/cli/open_url.hpp"
#include "app/cli/text.hpp"
#include "app/desktop/gdbus_call.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::notify::linux {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zorvane_app::notify::linux";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The bus's own default reply time-out; the thread waits only on itself.
constexpr std::chrono::milliseconds kCallLimit{25000};

void warn(std::string_view message, std::string_view err, const char* what) {
  runtime::log_event(kTarget, spdlog::level::warn, message, runtime::kv("err", err),
                     runtime::kv("what", std::string_view(what)));
}

bool reads_markup(desktop::PrivateContext& ctx, const desktop::BusConnection& bus) {
  auto reply = desktop::call_method(ctx, bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                    G_VARIANT_TYPE("(as)"), kCallLimit);
  if (!reply) return false;
  GVariantIter* caps = nullptr;
  g_variant_get(*reply, "(as)", &caps);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap))
    markup = markup || std::string_view(cap) == "body-markup";
  g_variant_iter_free(caps);
  g_variant_unref(*reply);
  return markup;
}

GVariant* notify_arguments(const DesktopNotification& n, const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : n.hints)
    g_variant_builder_add(&hints, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
  return g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), n.replaces_id, n.icon.c_str(), n.summary.c_str(),
                       body.c_str(), &actions, &hints, n.expire_timeout);
}

// What the user did with the notification, as the signals tell it.
struct Answer {
  std::uint32_t id = 0;
  bool known = false;  // `id` holds the reply's id
  bool done = false;
  bool open_folder = false;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
               gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (!answer->known || answer->done) return;
  std::string_view name(signal);
  if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    if (id != answer->id) return;
    answer->done = true;
    answer->open_folder = std::string_view(key) == "default";
  } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    if (id == answer->id) answer->done = true;
  }
}

gboolean on_wait_limit(gpointer data) {
  static_cast<Answer*>(data)->done = true;
  return G_SOURCE_REMOVE;
}

void on_clip_action(const fs::path& folder) {
  if (auto opened = ui::open_url(folder); !opened) {
    runtime::log_event(kTarget, spdlog::level::warn, "não abriu a pasta do clipe",
                       runtime::kv("err", opened.error().message()));
  }
}

}  // namespace

DesktopNotification build_notification(std::string summary, std::string body) {
  DesktopNotification n;
  n.summary = std::move(summary);
  n.body = std::move(body);
  return n;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void send_and_wait(const char* what, const DesktopNotification& notification, const std::optional<fs::path>& folder,
                   const std::optional<std::string>& bus_address, std::chrono::milliseconds wait_limit) {
  Answer answer;  // outlives the context, which may still hold a queued signal for it
  desktop::PrivateContext ctx;
  auto bus = desktop::connect_session_bus(ctx, bus_address, kCallLimit);
  if (!bus) {
    warn("notificação não mostrada", bus.error(), what);
    return;
  }
  // Subscribed before the call, so an answer that follows the reply at once is not missed.
  guint subscription = 0;
  if (folder) {
    subscription = g_dbus_connection_signal_subscribe(bus->get(), kService, kInterface, nullptr, kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &answer, nullptr);
  }
  auto unsubscribe = [&] {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus->get(), subscription);
    subscription = 0;
  };

  // Member names reach the body, so a server that reads markup gets them escaped.
  std::string body = reads_markup(ctx, *bus) ? escape_markup(notification.body) : notification.body;
  auto reply = desktop::call_method(ctx, *bus, kService, kPath, kInterface, "Notify",
                                    notify_arguments(notification, body), G_VARIANT_TYPE("(u)"), kCallLimit);
  if (!reply) {
    unsubscribe();
    warn("notificação não mostrada", reply.error(), what);
    return;
  }
  g_variant_get(*reply, "(u)", &answer.id);
  g_variant_unref(*reply);
  answer.known = true;
  if (!folder) return;

  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(wait_limit.count(), 0)));
  g_source_set_callback(timer, on_wait_limit, &answer, nullptr);
  g_source_attach(timer, ctx.get());
  while (!answer.done)
    g_main_context_iteration(ctx.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  unsubscribe();
  if (answer.open_folder) on_clip_action(*folder);
}

void show(const char* what, DesktopNotification notification, std::optional<fs::path> folder,
          std::optional<std::string> bus_address) {
  auto spawned = runtime::spawn_detached(
      "notify", [what, notification = std::move(notification), folder = std::move(folder),
                 bus = std::move(bus_address)] { send_and_wait(what, notification, folder, bus); });
  if (!spawned) warn("thread da notificação", spawned.error().code.message(), what);
}

void clip_saved(const fs::path& path, const std::optional<std::string>& bus_address) {
  std::string body = path.has_filename() ? cli::utf8_lossy(path.filename().native()) : std::string();
  DesktopNotification n = build_notification("Clipe salvo", std::move(body));
  n.actions.emplace_back("default", "Abrir pasta");
  std::optional<fs::path> folder;
  if (path.has_parent_path() && path.parent_path() != path) folder = path.parent_path();
  show("clipe salvo", std::move(n), std::move(folder), bus_address);
}

session::ClipNotifier clip_notifier(const std::optional<std::string>& bus_address) {
  return session::ClipNotifier{
      .saved = [bus_address](const fs::path& path) { clip_saved(path, bus_address); },
      .not_saved =
          [bus_address](const std::string& error) {
            show("clipe não salvo", build_notification("Clipe não salvo", error), std::nullopt, bus_address);
          },
  };
}

void control_request(std::string name, bool play, const std::optional<std::string>& bus_address) {
  std::string first = play ? fmt::format("{} quer jogar na sua tela (controle de jogo)", name)
                           : fmt::format("{} quer controlar a sua tela", name);
  std::string body = fmt::format("{}\nResponda no painel do zorvane (canto direito da sala)", first);
  show("pedido de controle", build_notification("Pedido de controle", std::move(body)), std::nullopt, bus_address);
}

}  // namespace zorvane::notify::linux
