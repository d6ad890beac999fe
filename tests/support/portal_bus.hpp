#pragma once
// Test support: a private D-Bus session bus with the ScreenCast portal stand-in (tests/support/portal_mock.py) on
// it, made the process's session bus, and the stand-in's steering calls: Configure and the log of its calls.
#include <gio/gio.h>
#include <stdlib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace zorvane::testing {

class PortalBus {
 public:
  explicit PortalBus(const std::string& mock_path) {
    daemon_ = std::make_unique<test::ReadableChild>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = daemon_->line();
    if (!address) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    mock_ = std::make_unique<test::ReadableChild>(std::vector<std::string>{"/usr/bin/python3", mock_path});
    if (mock_->line() != "ready") return;
    control_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;
  ~PortalBus() {
    if (control_ != nullptr) g_object_unref(control_);
  }
  bool ready() const { return control_ != nullptr; }

  // The stand-in's answers from now on (the keys portal_mock.py documents); its log starts anew.
  bool configure(const nlohmann::json& config) {
    GVariant* r = call("Configure", g_variant_new("(s)", config.dump().c_str()));
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
  }
  // The methods called since the last Configure, in order.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    GVariant* r = call("Log", nullptr);
    if (r == nullptr) return out;
    const gchar* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    for (const auto& entry : nlohmann::json::parse(text))
      out.push_back(entry["method"].get<std::string>());
    g_variant_unref(r);
    return out;
  }

 private:
  GVariant* call(const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(control_, "org.freedesktop.portal.Desktop", "/org/zorvane/test",
                                       "org.zorvane.test.PortalMock", method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }

  std::unique_ptr<test::ReadableChild> daemon_;
  std::unique_ptr<test::ReadableChild> mock_;
  GDBusConnection* control_ = nullptr;
};

}  // namespace zorvane::testing
