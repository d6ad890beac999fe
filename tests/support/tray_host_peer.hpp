#pragma once
// A tray host's side of the program's tray icon on a test's private bus: a connection of its own that reads the
// item the indicator library exported (found through the StatusNotifierWatcher stand-in's call log) and clicks its
// menu entries as a desktop's tray would.
#include <gio/gio.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/session_bus.hpp"

namespace zorvane::test {

// The desktop's side of the tray: a connection of its own to the test's bus that reads the item the indicator
// library exported and clicks its menu entries as a tray host would.
class TrayHostPeer {
 public:
  explicit TrayHostPeer(const std::string& address) {
    GError* error = nullptr;
    c_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
  }
  ~TrayHostPeer() {
    if (c_ != nullptr) g_object_unref(c_);
  }
  TrayHostPeer(const TrayHostPeer&) = delete;
  TrayHostPeer& operator=(const TrayHostPeer&) = delete;

  // A property of the item, printed as GVariant text ("" when the call failed).
  std::string item_property(const std::string& item, const std::string& path, const char* name) {
    GVariant* r = call(item, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
    if (r == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    } else {
      gchar* printed = g_variant_print(value, FALSE);
      text = printed;
      g_free(printed);
    }
    g_variant_unref(value);
    g_variant_unref(r);
    return text;
  }

  // The menu's top-level entries: label → id.
  std::map<std::string, std::int32_t> menu_entries(const std::string& item, const std::string& menu) {
    std::map<std::string, std::int32_t> out;
    const char* no_props[] = {nullptr};
    GVariant* r = call(item, menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, no_props),
                       G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (r == nullptr) return out;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) out[label] = id;
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
  }

  // One "clicked" event per id, delivered in one message as a host does for quick clicks.
  bool click(const std::string& item, const std::string& menu, std::initializer_list<std::int32_t> ids) {
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    for (auto id : ids)
      g_variant_builder_add(&events, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
    GVariant* r =
        call(item, menu, "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &events), nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
  }

 private:
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params, const GVariantType* type) {
    if (c_ == nullptr) return nullptr;
    return g_dbus_connection_call_sync(c_, dest.c_str(), path.c_str(), iface, method, params, type,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }
  GDBusConnection* c_ = nullptr;
};

// The bus name and object path of the item this process registered with the watcher stand-in, once it did.
inline std::optional<std::pair<std::string, std::string>> registered_item(SessionBus& bus) {
  const auto calls = bus.calls("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "RegisterStatusNotifierItem");
  if (calls.size() != 1) return std::nullopt;
  // The argument is the item's object path on the program's own connection, e.g. [<'/org/ayatana/...'>].
  const auto first = calls[0].find('\'');
  const auto last = calls[0].rfind('\'');
  if (first == std::string::npos || last <= first) return std::nullopt;
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = own != nullptr ? g_dbus_connection_get_unique_name(own) : "";
  if (own != nullptr) g_object_unref(own);
  return std::make_pair(name, calls[0].substr(first + 1, last - first - 1));
}

}  // namespace zorvane::test
