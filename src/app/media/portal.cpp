#include "app/media/portal.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>

#include "app/media/pipeline.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/queue.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::portal {

namespace {

constexpr const char* kBus = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr std::string_view kTarget = "zorvane_app::session";

using Result = std::expected<PortalCapture, std::string>;

// Owns one GObject reference.
template <class T>
struct GObj {
  T* p = nullptr;
  GObj() = default;
  explicit GObj(T* object) : p(object) {}
  GObj(GObj&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  GObj& operator=(GObj&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~GObj() {
    if (p != nullptr) g_object_unref(p);
  }
  T* release() { return std::exchange(p, nullptr); }
};

struct GVar {
  GVariant* v = nullptr;
  explicit GVar(GVariant* variant = nullptr) : v(variant) {}
  GVar(GVar&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  GVar& operator=(GVar&& o) noexcept {
    std::swap(v, o.v);
    return *this;
  }
  ~GVar() {
    if (v != nullptr) g_variant_unref(v);
  }
};

struct GErr {
  GError* e = nullptr;
  ~GErr() {
    if (e != nullptr) g_error_free(e);
  }
};

// One conversation waiting for the portal thread.
struct Job {
  bool show_pointer = false;
  runtime::Sender<Result> reply;
  GObj<GCancellable> cancel;
};

bool portal_error_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "org.freedesktop.portal.Error.Failed",         "org.freedesktop.portal.Error.InvalidArgument",
      "org.freedesktop.portal.Error.NotFound",       "org.freedesktop.portal.Error.Exist",
      "org.freedesktop.portal.Error.NotAllowed",     "org.freedesktop.portal.Error.Cancelled",
      "org.freedesktop.portal.Error.WindowDestroyed"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The text of a failed call: the portal's own errors with their name, anything else as D-Bus words it.
std::string call_error_text(GError* err) {
  if (g_dbus_error_is_remote_error(err)) {
    gchar* raw = g_dbus_error_get_remote_error(err);
    std::string name = raw != nullptr ? raw : "";
    g_free(raw);
    g_dbus_error_strip_remote_error(err);
    std::string message = err->message != nullptr ? err->message : "";
    if (portal_error_name(name))
      return fmt::format("Portal request failed: {}: {}", name, message.empty() ? "no description" : message);
    return message;
  }
  return err->message != nullptr ? err->message : "";
}

// True for the answers that say nobody serves the ScreenCast interface there.
bool frontend_missing(GError* err) {
  if (!g_dbus_error_is_remote_error(err)) return false;
  gchar* raw = g_dbus_error_get_remote_error(err);
  std::string_view name = raw != nullptr ? raw : "";
  bool missing =
      name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "org.freedesktop.DBus.Error.UnknownProperty" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      name == "org.freedesktop.DBus.Error.InvalidArgs";
  g_free(raw);
  return missing;
}

struct ResponseWait {
  bool answered = false;
  guint32 code = 2;
  GVar results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& wait = *static_cast<ResponseWait*>(data);
  if (wait.answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &wait.code, &results);
  wait.results = GVar(results);
  wait.answered = true;
}

gboolean wake_only(gpointer) {
  return G_SOURCE_REMOVE;
}

// One conversation, run on the portal thread with its context as the thread's default.
class Conversation {
 public:
  Conversation(GDBusConnection* connection, GMainContext* context, GCancellable* cancel)
      : connection_(connection), context_(context), cancel_(cancel) {}

  Result run(bool show_pointer) {
    GErr err;
    GObj<GDBusProxy> screencast(
        g_dbus_proxy_new_sync(connection_,
                              static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                           G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                                                           G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION),
                              nullptr, kBus, kObject, kScreenCast, cancel_, &err.e));
    if (screencast.p == nullptr) return std::unexpected(call_error_text(err.e));
    // The interface's version tells whether a portal frontend serves it at all.
    GVar version(g_dbus_connection_call_sync(connection_, kBus, kObject, "org.freedesktop.DBus.Properties", "Get",
                                             g_variant_new("(ss)", kScreenCast, "version"), G_VARIANT_TYPE("(v)"),
                                             G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &err.e));
    if (version.v == nullptr) {
      if (frontend_missing(err.e))
        return std::unexpected(fmt::format("A portal frontend implementing `{}` was not found", kScreenCast));
      return std::unexpected(call_error_text(err.e));
    }

    // 1. CreateSession.
    std::string token = request_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(request_token().c_str()));
    auto created = request(screencast.p, "CreateSession", g_variant_new("(a{sv})", &options), token);
    if (!created) return std::unexpected(created.error());
    std::string session_path;
    if (GVar handle(g_variant_lookup_value(created->v, "session_handle", nullptr)); handle.v != nullptr) {
      if (g_variant_is_of_type(handle.v, G_VARIANT_TYPE_STRING) ||
          g_variant_is_of_type(handle.v, G_VARIANT_TYPE_OBJECT_PATH)) {
        session_path = g_variant_get_string(handle.v, nullptr);
      }
    }
    if (session_path.empty() || !g_variant_is_object_path(session_path.c_str()))
      return std::unexpected(std::string("Portal request didn't succeed with no information"));
    GObj<GDBusProxy> session_proxy(
        g_dbus_proxy_new_sync(connection_,
                              static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                           G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                                                           G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION),
                              nullptr, kBus, session_path.c_str(), kSession, cancel_, &err.e));
    if (session_proxy.p == nullptr) return std::unexpected(call_error_text(err.e));
    GDBusProxy* proxy = screencast.p;
    // From here on the capture owns the session: any failure below closes it.
    PortalCapture capture(connection_, screencast.release(), session_proxy.release(), session_path);

    // 2. SelectSources, in the key order the portal documents.
    token = request_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(3));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(show_pointer ? 2 : 1));
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(0));
    auto selected = request(proxy, "SelectSources", g_variant_new("(oa{sv})", session_path.c_str(), &options), token);
    if (!selected) return std::unexpected(selected.error());

    // 3. Start.
    token = request_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto started = request(proxy, "Start", g_variant_new("(osa{sv})", session_path.c_str(), "", &options), token);
    if (!started) return std::unexpected(started.error());
    GVar streams(g_variant_lookup_value(started->v, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (streams.v == nullptr || g_variant_n_children(streams.v) == 0)
      return std::unexpected(std::string("o portal não devolveu nenhuma transmissão"));
    GVariant* props_raw = nullptr;
    g_variant_get_child(streams.v, 0, "(u@a{sv})", &capture.node_id, &props_raw);
    GVar props(props_raw);
    gint32 x = 0;
    gint32 y = 0;
    if (g_variant_lookup(props.v, "position", "(ii)", &x, &y)) capture.position = {x, y};
    gint32 w = 0;
    gint32 h = 0;
    if (g_variant_lookup(props.v, "size", "(ii)", &w, &h) && w > 0 && h > 0) capture.size = std::pair{w, h};

    // 4. OpenPipeWireRemote: the descriptor comes with the reply.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds_raw = nullptr;
    GVar reply(g_dbus_proxy_call_with_unix_fd_list_sync(
        proxy, "OpenPipeWireRemote", g_variant_new("(oa{sv})", session_path.c_str(), &options), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &fds_raw, cancel_, &err.e));
    GObj<GUnixFDList> fds(fds_raw);
    if (reply.v == nullptr) return std::unexpected(call_error_text(err.e));
    if (!g_variant_is_of_type(reply.v, G_VARIANT_TYPE("(h)")) || fds.p == nullptr)
      return std::unexpected(std::string("Portal request didn't succeed with no information"));
    gint32 index = -1;
    g_variant_get(reply.v, "(h)", &index);
    int fd = g_unix_fd_list_get(fds.p, index, &err.e);
    if (fd < 0) return std::unexpected(call_error_text(err.e));
    capture.set_fd(runtime::UniqueFd(fd));
    return capture;
  }

 private:
  // Calls a method that answers through a Request object and waits for its Response, however long the user takes.
  std::expected<GVar, std::string> request(GDBusProxy* proxy, const char* method, GVariant* parameters,
                                           const std::string& token) {
    ResponseWait wait;
    std::string path = request_path(g_dbus_connection_get_unique_name(connection_), token);
    // Subscribed before the call, so that an answer faster than the call's own reply is not lost.
    guint subscription =
        g_dbus_connection_signal_subscribe(connection_, kBus, kRequest, "Response", path.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
    GErr err;
    GVar reply(g_dbus_proxy_call_sync(proxy, method, parameters, G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &err.e));
    if (reply.v == nullptr) {
      g_dbus_connection_signal_unsubscribe(connection_, subscription);
      return std::unexpected(call_error_text(err.e));
    }
    while (!wait.answered && !g_cancellable_is_cancelled(cancel_) && !g_dbus_connection_is_closed(connection_))
      g_main_context_iteration(context_, TRUE);
    g_dbus_connection_signal_unsubscribe(connection_, subscription);
    if (!wait.answered) return std::unexpected(std::string("Portal request didn't receive a response"));
    if (wait.code == 0) return std::move(wait.results);
    if (wait.code == 1) return std::unexpected(std::string("Portal request was cancelled"));
    return std::unexpected(std::string("Portal request didn't succeed with no information"));
  }

  GDBusConnection* connection_;
  GMainContext* context_;
  GCancellable* cancel_;
};

// The process's portal thread: one conversation at a time, over one bus connection kept for the process.
class PortalThread {
 public:
  static PortalThread& instance() {
    static PortalThread* thread = new PortalThread();  // lives as long as the process
    return *thread;
  }

  bool post(Job job) {
    std::call_once(started_, [this] {
      auto [tx, rx] = runtime::unbounded<Job>();
      jobs_ = std::move(tx);
      auto spawned = runtime::spawn_detached("portal", [rx = std::move(rx)]() mutable { run(std::move(rx)); });
      if (!spawned) {
        runtime::log_event(kTarget, spdlog::level::warn, "portal: thread não iniciou",
                           runtime::kv("err", fmt::format("{}", spawned.error())));
        jobs_ = {};
      }
    });
    return jobs_.try_send(std::move(job)).has_value();
  }

 private:
  static void run(runtime::Receiver<Job> jobs) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = nullptr;
    for (;;) {
      auto job = jobs.receive();
      if (!job) break;
      if (g_cancellable_is_cancelled(job->cancel.p)) continue;
      // A cancelled wait only needs the context to wake up.
      GSource* wake = g_cancellable_source_new(job->cancel.p);
      g_source_set_callback(wake, wake_only, nullptr, nullptr);
      g_source_attach(wake, context);

      Result result = std::unexpected(std::string());
      if (connection == nullptr || g_dbus_connection_is_closed(connection)) {
        if (connection != nullptr) g_object_unref(connection);
        connection = open_connection(job->cancel.p, result);
      }
      if (connection != nullptr) result = Conversation(connection, context, job->cancel.p).run(job->show_pointer);
      g_source_destroy(wake);
      g_source_unref(wake);
      // A caller that gave up lets the result go here, which closes what it had opened.
      (void)job->reply.try_send(std::move(result));
    }
    if (connection != nullptr) g_object_unref(connection);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static GDBusConnection* open_connection(GCancellable* cancel, Result& failure) {
    GErr err;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &err.e);
    if (address == nullptr) {
      failure = std::unexpected(call_error_text(err.e));
      return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &err.e);
    g_free(address);
    if (connection == nullptr) failure = std::unexpected(call_error_text(err.e));
    return connection;
  }

  std::once_flag started_;
  runtime::Sender<Job> jobs_;
};

}  // namespace

PortalCapture::PortalCapture(GDBusConnection* connection, GDBusProxy* screencast, GDBusProxy* session,
                             std::string session_path)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      screencast_(screencast),
      session_(session),
      session_path_(std::move(session_path)) {}

PortalCapture::PortalCapture(PortalCapture&& other) noexcept
    : position(other.position),
      node_id(other.node_id),
      size(other.size),
      connection_(std::exchange(other.connection_, nullptr)),
      screencast_(std::exchange(other.screencast_, nullptr)),
      session_(std::exchange(other.session_, nullptr)),
      session_path_(std::move(other.session_path_)),
      fd_(std::move(other.fd_)) {}

PortalCapture& PortalCapture::operator=(PortalCapture&& other) noexcept {
  if (this != &other) {
    release();
    position = other.position;
    node_id = other.node_id;
    size = other.size;
    connection_ = std::exchange(other.connection_, nullptr);
    screencast_ = std::exchange(other.screencast_, nullptr);
    session_ = std::exchange(other.session_, nullptr);
    session_path_ = std::move(other.session_path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

PortalCapture::~PortalCapture() {
  release();
}

void PortalCapture::release() {
  fd_.reset();
  if (connection_ != nullptr && !session_path_.empty() && !g_dbus_connection_is_closed(connection_)) {
    // Ends the screen cast on the portal's side now rather than when the process goes; no answer is awaited.
    g_dbus_connection_call(connection_, kBus, session_path_.c_str(), kSession, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush(connection_, nullptr, nullptr, nullptr);
  }
  if (session_ != nullptr) g_object_unref(std::exchange(session_, nullptr));
  if (screencast_ != nullptr) g_object_unref(std::exchange(screencast_, nullptr));
  if (connection_ != nullptr) g_object_unref(std::exchange(connection_, nullptr));
  session_path_.clear();
}

boost::asio::awaitable<std::expected<PortalCapture, std::string>> open_screencast(bool show_pointer) {
  auto [reply, result] = runtime::bounded<Result>(1);
  GObj<GCancellable> cancel(g_cancellable_new());
  // Leaving this frame, finished or abandoned, stops whatever the portal thread still waits for.
  struct CancelOnExit {
    GCancellable* c;
    ~CancelOnExit() { g_cancellable_cancel(c); }
  } guard{cancel.p};
  if (!PortalThread::instance().post(
          Job{show_pointer, std::move(reply), GObj<GCancellable>(G_CANCELLABLE(g_object_ref(cancel.p)))})) {
    co_return std::unexpected(std::string("Portal request didn't receive a response"));
  }
  auto answer = co_await result.async_receive();
  if (!answer) co_return std::unexpected(std::string("Portal request didn't receive a response"));
  co_return std::move(*answer);
}

std::expected<runtime::UniqueFd, std::string> attach_to_pipewiresrc(const PortalCapture& capture,
                                                                    GstElement* pipeline) {
  auto src = media::by_name(pipeline, "src");
  if (!src) return std::unexpected(std::string("pipewiresrc (name=src) ausente no pipeline"));
  if (capture.fd() < 0) return std::unexpected(std::string("fd do portal já foi consumido"));
  int dup = fcntl(capture.fd(), F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return std::unexpected(std::system_category().message(errno));
  std::string node = fmt::format("{}", capture.node_id);
  g_object_set(src->get(), "fd", dup, "target-object", node.c_str(), nullptr);
  return runtime::UniqueFd(dup);
}

std::string request_token() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string token = "zorvane";
  for (int i = 0; i < 10; ++i)
    token.push_back(kAlphabet[pick(generator)]);
  return token;
}

std::string request_path(std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

}  // namespace zorvane::portal
