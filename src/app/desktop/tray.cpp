#include "app/desktop/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "app/desktop/gdbus_call.hpp"
#include "app/desktop/tray_icon.hpp"
#include "app/runtime/atomic_file.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/private_files.hpp"

namespace zorvane::tray {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zorvane_app::tray";

// The part of the app-indicator interface the tray uses; both libraries export it under these names.
struct IndicatorApi {
  using New = GObject* (*)(const gchar*, const gchar*, int);
  using SetStatus = void (*)(GObject*, int);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetText = void (*)(GObject*, const gchar*);
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
  SetText set_icon_theme_path = nullptr;
};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct MissingLibrary {};

// The first library that loads; its handle stays open for the life of the process, since the GObject types it
// registers cannot be unloaded.
std::expected<IndicatorApi, std::variant<MissingLibrary, std::string>> load_indicator(
    const std::vector<std::string>& names) {
  for (const auto& name : names) {
    void* lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    IndicatorApi api;
    auto find = [&](const char* symbol) { return ::dlsym(lib, symbol); };
    api.make = reinterpret_cast<IndicatorApi::New>(find("app_indicator_new"));
    api.set_status = reinterpret_cast<IndicatorApi::SetStatus>(find("app_indicator_set_status"));
    api.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(find("app_indicator_set_menu"));
    api.set_title = reinterpret_cast<IndicatorApi::SetText>(find("app_indicator_set_title"));
    api.set_icon_theme_path = reinterpret_cast<IndicatorApi::SetText>(find("app_indicator_set_icon_theme_path"));
    if (api.make == nullptr || api.set_status == nullptr || api.set_menu == nullptr || api.set_title == nullptr ||
        api.set_icon_theme_path == nullptr) {
      return std::unexpected(fmt::format("{}: interface do indicador incompleta", name));
    }
    return api;
  }
  return std::unexpected(MissingLibrary{});
}

// The indicator takes a picture file, not pixels: the theme's 64 × 64 file, or a private copy when the theme could
// not be written.
std::expected<fs::path, std::string> indicator_icon_file(const runtime::DesktopEnv& desktop) {
  if (auto data = user_data_dir(desktop)) {
    fs::path installed = theme_icon_path(*data, 64);
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return installed;
  }
  auto dir = runtime::make_private_temp_dir("zorvane-app-tray-");
  if (!dir) return std::unexpected(dir.error().message());
  fs::path file = *dir / "zorvane-app.png";
  auto bytes = icon_png_64();
  auto written = runtime::write_file_atomic(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {.temp = {}, .mode = 0600});
  if (!written) return std::unexpected(fmt::format("{}", written.error()));
  return file;
}

struct MenuHandler {
  runtime::Sender<TrayEvent> events;
  TrayEvent event;
  std::function<void()> repaint;
};

void on_menu_event(GtkMenuItem*, gpointer data) {
  auto* handler = static_cast<MenuHandler*>(data);
  (void)handler->events.try_send(handler->event);  // the receiver may be gone; the repaint is still asked
  if (handler->repaint) handler->repaint();
}

void free_handler(gpointer data, GClosure*) {
  delete static_cast<MenuHandler*>(data);
}

int urgency(TrayEvent e) {
  switch (e) {
    case TrayEvent::Show:
      return 0;
    case TrayEvent::RevokeControl:
      return 1;
    case TrayEvent::Quit:
      return 2;
  }
  return 0;
}

// GTK runs no loop of its own: the menu's D-Bus calls and GDK's X events wait on descriptors that only the frame's
// pump reads, and an idle window draws no frame. A helper thread watches the descriptors GLib polled last and asks
// the window for a frame when one of them has something; it never touches GLib itself.
class PumpWaker {
 public:
  explicit PumpWaker(std::function<void()> wake) : wake_(std::move(wake)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (stop_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~PumpWaker() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      cv_.notify_one();
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
  }
  PumpWaker(const PumpWaker&) = delete;
  PumpWaker& operator=(const PumpWaker&) = delete;

  // On the UI thread, from GLib's poll: the descriptors of this pump.
  void pumped(const GPollFD* fds, guint n) {
    {
      std::lock_guard lock(mutex_);
      fds_.clear();
      for (guint i = 0; i < n; ++i)
        fds_.push_back(pollfd{fds[i].fd, static_cast<short>(fds[i].events), 0});
      ++generation_;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "tray-wake");
    std::uint64_t seen = 0;
    for (;;) {
      std::vector<pollfd> set;
      {
        std::unique_lock lock(mutex_);
        // After a wake, wait for the pump that reads what woke us, or the same descriptor wakes again at once.
        cv_.wait(lock, [&] { return generation_ != seen || stopping_; });
        if (stopping_) return;
        seen = generation_;
        set = fds_;
      }
      set.push_back(pollfd{stop_, POLLIN, 0});
      int ready = 0;
      do {
        ready = ::poll(set.data(), set.size(), -1);
      } while (ready < 0 && errno == EINTR);
      if (ready < 0 || set.back().revents != 0) return;
      wake_();
    }
  }
  std::function<void()> wake_;
  int stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<pollfd> fds_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// GLib's poll function has no user data: the tray's waker, set and read on the UI thread only.
PumpWaker* g_waker = nullptr;

gint waking_poll(GPollFD* fds, guint n, gint timeout) {
  if (g_waker != nullptr) g_waker->pumped(fds, n);
  return g_poll(fds, n, timeout);
}

}  // namespace

std::optional<TrayEvent> event_of(std::uint8_t byte) {
  switch (byte) {
    case static_cast<std::uint8_t>(TrayEvent::Show):
      return TrayEvent::Show;
    case static_cast<std::uint8_t>(TrayEvent::RevokeControl):
      return TrayEvent::RevokeControl;
    case kNoEvent:
      return std::nullopt;
    default:
      return TrayEvent::Quit;
  }
}

std::uint8_t drain_events(runtime::Receiver<TrayEvent>& events) {
  std::optional<TrayEvent> best;
  for (auto e = events.try_receive(); e; e = events.try_receive()) {
    if (!best || urgency(*e) > urgency(*best)) best = *e;
  }
  return best ? static_cast<std::uint8_t>(*best) : kNoEvent;
}

struct Tray::Impl {
  explicit Impl(const runtime::Clock& clock, HostWatch::Probe probe) : hosts(clock, std::move(probe)) {}
  ~Impl() {
    if (g_waker == waker.get()) g_waker = nullptr;
    if (owns_context) g_main_context_release(nullptr);
    // Releasing the indicator takes the icon off the desktop.
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
  std::unique_ptr<PumpWaker> waker;
  bool owns_context = false;
  runtime::Receiver<TrayEvent> events;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  HostWatch hosts;
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::Tray(Tray&&) noexcept = default;
Tray& Tray::operator=(Tray&&) noexcept = default;
Tray::~Tray() = default;

std::expected<Tray, std::string> Tray::create(std::function<void()> repaint, TrayOptions options) {
  GError* gtk_error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &gtk_error)) {
    std::string err = gtk_error != nullptr ? desktop::take_error(gtk_error) : "sem tela";
    runtime::log_event(kTarget, spdlog::level::warn, "GTK não inicializou: sem bandeja", runtime::kv("err", err));
    return std::unexpected(fmt::format("GTK indisponível: {}", err));
  }

  install_theme_icons(options.desktop);

  if (!options.probe) options.probe = [bus = options.desktop.session_bus] { return probe_hosts(bus); };
  auto impl = std::make_unique<Impl>(*options.clock, std::move(options.probe));
  impl->menu = gtk_menu_new();
  g_object_ref_sink(impl->menu);
  auto [sender, receiver] = runtime::unbounded<TrayEvent>();
  impl->events = std::move(receiver);
  const std::array<std::pair<const char*, TrayEvent>, 3> items = {
      {{"Abrir", TrayEvent::Show}, {"Revogar controle", TrayEvent::RevokeControl}, {"Sair", TrayEvent::Quit}}};
  for (const auto& [label, event] : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_event), new MenuHandler{sender, event, repaint},
                          free_handler, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
    gtk_widget_show(item);
  }

  if (auto decoded = decode_icon(icon_png_64()); !decoded) return std::unexpected(decoded.error());

  auto api = load_indicator(options.indicator_libraries);
  if (!api) {
    if (std::holds_alternative<MissingLibrary>(api.error())) {
      return std::unexpected(std::string("libayatana-appindicator3/libappindicator3 não encontrada"));
    }
    return std::unexpected(std::get<std::string>(api.error()));
  }
  auto icon = indicator_icon_file(options.desktop);
  if (!icon) return std::unexpected(icon.error());
  impl->indicator = api->make("zorvane-app", "zorvane-app", kCategoryApplicationStatus);
  if (impl->indicator == nullptr) return std::unexpected(std::string("indicador não criado"));
  // The host looks the name up in the folder of the picture file.
  api->set_icon_theme_path(impl->indicator, icon->parent_path().c_str());
  api->set_title(impl->indicator, "zorvane-app");
  api->set_menu(impl->indicator, GTK_MENU(impl->menu));
  api->set_status(impl->indicator, kStatusActive);

  impl->hosts.start(options.first_probe_wait);
  if (repaint) {
    impl->waker = std::make_unique<PumpWaker>(repaint);
    g_waker = impl->waker.get();
    g_main_context_set_poll_func(nullptr, waking_poll);
    // GLib signals a context's wake-up descriptor for work from other threads (the D-Bus worker's method calls)
    // only while some thread owns the context: this thread keeps owning it between its pumps.
    impl->owns_context = g_main_context_acquire(nullptr) != FALSE;
  }
  return Tray(std::move(impl));
}

std::uint8_t Tray::poll() {
  for (int i = 0; i < 16 && gtk_events_pending(); ++i)
    gtk_main_iteration_do(FALSE);
  return drain_events(impl_->events);
}

bool Tray::poll_host() {
  return impl_->hosts.poll();
}

}  // namespace zorvane::tray
