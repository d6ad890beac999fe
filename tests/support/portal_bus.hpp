#pragma once
// Test support: a private session bus with the ScreenCast portal stand-in (tests/support/portal_mock.py) on it, the
// process's session bus from then on, and the stand-in's control calls.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace zorvane::test {

// A private session bus with the portal stand-in on it; the process's session bus from the first use on.
class PortalBus {
 public:
  explicit PortalBus(const std::string& mock) {
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
        ChildOutput::Read);
    auto address = daemon_->line();
    if (!address) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    mock_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", mock}, ChildOutput::Read);
    if (mock_->line() != "ready") return;
    GError* error = nullptr;
    control_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
  }
  ~PortalBus() {
    if (control_ != nullptr) g_object_unref(control_);
  }
  bool ready() const { return control_ != nullptr; }

  void configure(const nlohmann::json& config) {
    nlohmann::json c = config.is_null() ? nlohmann::json::object() : config;
    call("Configure", g_variant_new("(s)", c.dump().c_str()));
  }
  nlohmann::json log() {
    GVariant* r = call("Log", nullptr);
    const gchar* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    nlohmann::json out = nlohmann::json::parse(text);
    g_variant_unref(r);
    return out;
  }
  bool fd_closed() {
    GVariant* r = call("FdClosed", nullptr);
    gboolean closed = FALSE;
    g_variant_get(r, "(b)", &closed);
    g_variant_unref(r);
    return closed != FALSE;
  }
  std::uint64_t remote_inode() {
    GVariant* r = call("RemoteInode", nullptr);
    guint64 inode = 0;
    g_variant_get(r, "(t)", &inode);
    g_variant_unref(r);
    return inode;
  }
  // The methods called, in order.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& entry : log())
      out.push_back(entry["method"]);
    return out;
  }

 private:
  GVariant* call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(control_, "org.freedesktop.portal.Desktop", "/org/zorvane/test",
                                              "org.zorvane.test.PortalMock", method, parameters, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return r;
  }

  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> mock_;
  GDBusConnection* control_ = nullptr;
};

}  // namespace zorvane::test
