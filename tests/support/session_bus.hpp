#pragma once
// A private D-Bus session for one test: dbus-daemon on its own address (set as DBUS_SESSION_BUS_ADDRESS for the
// process) and python-dbusmock services started on it, driven through the mock's control interface.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/test_env.hpp"
#include "tests/support/child_process.hpp"

namespace zorvane::test {

class SessionBus {
 public:
  SessionBus() {
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
        ChildOutput::Read);
    auto address = daemon_->line();
    if (!address) return;
    address_ = *address;
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    GError* error = nullptr;
    control_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    mocks_.clear();
    if (control_ != nullptr) g_object_unref(control_);
  }

  bool ready() const { return control_ != nullptr; }
  const std::string& address() const { return address_; }
  GDBusConnection* connection() const { return control_; }

  // Starts `python3 -m dbusmock` with its arguments and waits until `name` has an owner.
  bool start_mock(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
    argv.insert(argv.end(), args.begin(), args.end());
    mocks_.push_back(std::make_unique<ChildProcess>(argv, ChildOutput::Read));
    return wait_for_name(name);
  }

  bool has_owner(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        control_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r != nullptr) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned != FALSE;
  }

  bool wait_for_name(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (has_owner(name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // What the notification daemon mock was asked to show: its Notify calls, as `calls` gives them.
  std::vector<std::string> notify_calls() {
    return calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify");
  }

  // The arguments of each call of `method` the mock at `name`/`path` received, as GVariant text.
  std::vector<std::string> calls(const std::string& name, const std::string& path, const std::string& method) {
    GVariant* r = call_mock(name, path, "GetMethodCalls", g_variant_new("(s)", method.c_str()));
    std::vector<std::string> out;
    if (r == nullptr) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(a(tav))", &iter);
    guint64 when = 0;
    GVariant* args = nullptr;
    while (g_variant_iter_next(iter, "(t@av)", &when, &args)) {
      gchar* text = g_variant_print(args, FALSE);
      out.emplace_back(text);
      g_free(text);
      g_variant_unref(args);
    }
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }

  // Emits a signal from the mock's object; `args` is a GVariant tuple whose items become the signal's arguments.
  void emit(const std::string& name, const std::string& path, const std::string& interface, const std::string& signal,
            const std::string& signature, GVariant* args) {
    GVariantBuilder av;
    g_variant_builder_init(&av, G_VARIANT_TYPE("av"));
    g_variant_ref_sink(args);
    for (gsize i = 0; i < g_variant_n_children(args); ++i)
      g_variant_builder_add(&av, "v", g_variant_get_child_value(args, i));
    g_variant_unref(args);
    GVariant* r = call_mock(name, path, "EmitSignal",
                            g_variant_new("(sssav)", interface.c_str(), signal.c_str(), signature.c_str(), &av));
    if (r != nullptr) g_variant_unref(r);
  }

 private:
  GVariant* call_mock(const std::string& name, const std::string& path, const char* method, GVariant* params) {
    return g_dbus_connection_call_sync(control_, name.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", method,
                                       params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }

  runtime::testing::EnvGuard env_;
  std::unique_ptr<ChildProcess> daemon_;
  std::vector<std::unique_ptr<ChildProcess>> mocks_;
  std::string address_;
  GDBusConnection* control_ = nullptr;
};

}  // namespace zorvane::test
