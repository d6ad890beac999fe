#include "app/audio_mixer/discovery.hpp"

#include <fmt/format.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/runtime/bundle_env.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::audio_mixer {

bool add_discovered(std::map<std::string, Application>& applications, const std::vector<AudioApp>& apps) {
  bool grew = false;
  for (const AudioApp& app : apps) {
    if (applications.contains(app.key)) continue;
    applications.emplace(app.key, Application{.name = app.name, .selected = false, .volume = 100, .muted = false});
    grew = true;
  }
  return grew;
}

namespace discovery {
namespace {

using nlohmann::json;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lower case beyond ASCII as well, since names come from any application.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    // Latin-1 Supplement capitals (U+00C0..U+00DE, not U+00D7) are two bytes: C3 80..9E.
    if (c == 0xC3 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) {
        out.push_back(static_cast<char>(0xC3));
        out.push_back(static_cast<char>(d + 0x20));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

// A property's text: a string verbatim, anything else as compact JSON.
std::optional<std::string> prop_text(const json& props, const char* name) {
  const auto it = props.find(name);
  if (it == props.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::uint32_t parse_pid(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return 0;
  return pid;
}

std::string program_of(const std::optional<std::string>& exec) {
  if (!exec || exec->empty()) return {};
  std::string_view text = *exec;
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of(" \t"));
  const auto slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return std::string(text);
}

}  // namespace

int entry_score(const cli::DesktopAppEntry& entry, std::string_view binary, std::string_view name) {
  if (!binary.empty()) {
    const std::string b = lower(binary);
    if (lower(program_of(entry.exec)) == b) return 3;
    if (entry.wm_class && ascii_lower(*entry.wm_class) == ascii_lower(b)) return 3;
    if (ascii_lower(entry.stem) == ascii_lower(b)) return 3;
  }
  if (!name.empty() && entry.name) {
    const std::string a = lower(name);
    const std::string n = lower(*entry.name);
    if (n == a) return 2;
    if (n.find(a) != std::string::npos) return 1;
  }
  return 0;
}

const cli::DesktopAppEntry* best_desktop_entry(const std::vector<cli::DesktopAppEntry>& entries,
                                               std::string_view binary, std::string_view name) {
  const cli::DesktopAppEntry* best = nullptr;
  int best_score = 0;
  for (const auto& entry : entries) {
    const int score = entry_score(entry, binary, name);
    if (score > best_score) {
      best = &entry;
      best_score = score;
    }
  }
  return best;
}

std::expected<std::vector<AudioApp>, std::string> apps_from_dump(std::string_view dump,
                                                                 const std::vector<cli::DesktopAppEntry>& entries,
                                                                 const IconLookup& icon) {
  json root;
  try {
    root = json::parse(dump.begin(), dump.end());
  } catch (const json::parse_error& e) {
    return std::unexpected(fmt::format("pw-dump inválido: {}", e.what()));
  }
  if (!root.is_array()) return std::unexpected(std::string("pw-dump não devolveu uma lista"));

  std::map<std::string, AudioApp> apps;
  for (const json& element : root) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string() || type->get<std::string>() != "PipeWire:Interface:Node")
      continue;
    const json::json_pointer props_at("/info/props");
    if (!element.contains(props_at)) continue;
    const json& props = element.at(props_at);
    if (!props.is_object()) continue;
    if (prop_text(props, "media.class") != "Stream/Output/Audio") continue;

    std::string serial;
    if (auto s = prop_text(props, "object.serial")) {
      serial = std::move(*s);
    } else {
      const auto id = element.find("id");
      if (id == element.end() || !id->is_number_integer() || (id->is_number_integer() && !id->is_number_unsigned() &&
                                                             id->get<std::int64_t>() < 0))
        continue;
      serial = std::to_string(id->get<std::uint64_t>());
    }
    const std::uint32_t pid = parse_pid(prop_text(props, "application.process.id"));
    const std::string binary = prop_text(props, "application.process.binary").value_or("");
    const std::string app_name = prop_text(props, "application.name").value_or("");

    std::string key;
    std::string name;
    if (!binary.empty()) {
      key = lower(binary);
      name = app_name.empty() ? binary : app_name;
    } else if (!app_name.empty()) {
      key = lower(app_name);
      name = app_name;
    } else {
      key = prop_text(props, "node.name").value_or(serial);
    }

    auto found = apps.find(key);
    if (found == apps.end()) {
      std::optional<cli::AppIcon> picture;
      if (auto icon_name = prop_text(props, "application.icon-name"); icon_name && !icon_name->empty())
        picture = icon(*icon_name);
      if (!picture) {
        if (const auto* entry = best_desktop_entry(entries, binary, app_name)) picture = icon(entry->icon);
      }
      found = apps.emplace(key, AudioApp{.key = key, .name = name, .nodes = {}, .icon = std::move(picture),
                                         .level = std::nullopt, .active = true})
                  .first;
    }
    AudioNode node{serial, pid};
    auto& nodes = found->second.nodes;
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(std::move(node));
  }
  std::vector<AudioApp> out;
  out.reserve(apps.size());
  for (auto& [key, app] : apps) out.push_back(std::move(app));
  return out;
}

std::vector<std::filesystem::path> icon_roots(const zorvane::runtime::DesktopEnv& desktop) {
  std::vector<std::filesystem::path> roots{"/usr/share/icons", "/usr/local/share/icons"};
  if (zorvane::runtime::is_set_not_empty(desktop.data_home)) {
    roots.push_back(std::filesystem::path(*desktop.data_home) / "icons");
  } else if (zorvane::runtime::is_set_not_empty(desktop.home)) {
    roots.push_back(std::filesystem::path(*desktop.home) / ".local/share/icons");
  }
  return roots;
}

std::optional<std::filesystem::path> find_icon_file(std::string_view name,
                                                    const std::vector<std::filesystem::path>& roots,
                                                    const std::vector<std::filesystem::path>& pixmaps) {
  // The name is one path component: an absolute one would replace the root, "../" would leave it.
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string file = std::string(name) + ".png";
  std::error_code ec;
  for (const auto& root : roots) {
    for (const char* size : {"512x512", "256x256", "128x128", "64x64", "48x48"}) {
      auto path = root / "hicolor" / size / "apps" / file;
      if (std::filesystem::is_regular_file(path, ec)) return path;
    }
  }
  for (const auto& folder : pixmaps) {
    auto path = folder / file;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

std::optional<cli::AppIcon> decode_png_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The simplified reader expands palettes, reduces 16-bit samples and turns grey into RGBA.
  image.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return std::nullopt;
  }
  cli::AppIcon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

std::optional<cli::AppIcon> app_icon_lookup(std::string_view name, const zorvane::runtime::DesktopEnv& desktop) {
  return cli::cached_icon_lookup(
      cli::app_icon_cache(), name, [&desktop](std::string_view wanted) -> cli::AppIconCache::Result {
        const auto file =
            find_icon_file(wanted, icon_roots(desktop), {"/usr/share/pixmaps", "/usr/local/share/pixmaps"});
        if (!file) return std::nullopt;
        return decode_png_file(*file);
      });
}

std::expected<std::vector<AudioApp>, std::string> discover() {
  auto child = zorvane::runtime::host_command("pw-dump")
                   .stdin_mode(zorvane::runtime::Stdio::Null)
                   .stdout_mode(zorvane::runtime::Stdio::Pipe)
                   .stderr_mode(zorvane::runtime::Stdio::Null)
                   .spawn();
  if (!child) return std::unexpected(fmt::format("pw-dump indisponível: {}", child.error().message()));
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(child->stdout_pipe.get(), chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  auto status = child->wait();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::unexpected(std::string("PipeWire não está em execução"));
  // The mixer is handed no record of its own yet: the folders as the environment holds them, as before.
  const auto desktop = zorvane::runtime::desktop_env_from_environment();
  return apps_from_dump(out, cli::desktop_app_index(desktop),
                        [&desktop](std::string_view name) { return app_icon_lookup(name, desktop); });
}

ScanHandle::ScanHandle(zorvane::runtime::Sender<Stop> stop_end, zorvane::runtime::BroadcastReader<AudioScan> apps_end,
                       std::thread scan_thread)
    : stop(std::move(stop_end)), apps(std::move(apps_end)), thread(std::move(scan_thread)) {}

ScanHandle& ScanHandle::operator=(ScanHandle&& other) noexcept {
  if (this != &other) {
    { auto dropped = std::move(stop); }
    if (thread.joinable()) thread.detach();
    stop = std::move(other.stop);
    apps = std::move(other.apps);
    thread = std::move(other.thread);
  }
  return *this;
}

ScanHandle::~ScanHandle() {
  { auto dropped = std::move(stop); }
  // The window only lets its scan go; the thread ends at its next wait.
  if (thread.joinable()) thread.detach();
}

void ScanHandle::join() {
  { auto dropped = std::move(stop); }
  if (thread.joinable()) thread.join();
}

void scan_loop(zorvane::runtime::Receiver<Stop> stop, zorvane::runtime::BroadcastWriter<AudioScan> apps,
               const std::function<std::expected<std::vector<AudioApp>, std::string>()>& run) {
  for (;;) {
    auto found = run();
    if (found) {
      apps.send(AudioScan{std::move(*found), std::nullopt});
    } else {
      apps.send(AudioScan{{}, std::move(found.error())});
    }
    const auto& clock = zorvane::runtime::system_clock();
    auto woken = stop.receive_until(clock.now() + std::chrono::milliseconds(750), clock);
    if (woken || woken.error() == zorvane::runtime::ReceiveFailure::Closed) return;
  }
}

ScanHandle spawn_scan() {
  auto [stop_tx, stop_rx] = zorvane::runtime::unbounded<Stop>();
  auto [apps_tx, apps_rx] = zorvane::runtime::make_broadcast(AudioScan{});
  auto thread = zorvane::runtime::spawn("", [stop = std::move(stop_rx), apps = std::move(apps_tx)]() mutable {
    scan_loop(std::move(stop), std::move(apps), discover);
  });
  return ScanHandle(std::move(stop_tx), std::move(apps_rx), thread ? std::move(*thread) : std::thread());
}

}  // namespace discovery
}  // namespace zorvane::audio_mixer
