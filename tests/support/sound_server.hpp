#pragma once
// Test support: a private sound server for tests that play through "pulsesink": a session bus, PipeWire with
// one null sink (the default one) and any further null sinks a test names, WirePlumber and PipeWire's PulseAudio
// service, all in a temporary runtime folder and stopped with this object. Nothing of the user's own sound setup
// is touched.
#include <fcntl.h>
#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/test_env.hpp"

extern char** environ;

namespace zorvane::testing {

// Without the session manager nothing links a client's stream to a device: it waits unlinked until the client
// gives up (30 s), as on a desktop whose WirePlumber is gone while PipeWire's PulseAudio service still runs.
enum class SessionManager : bool { Off, On };

class SoundServer {
 public:
  // `extra_sinks`: names of further null sinks beside "zorvane-test-sink", which stays the default one.
  explicit SoundServer(const std::vector<std::string>& extra_sinks = {}, SessionManager manager = SessionManager::On) {
    namespace fs = std::filesystem;
    for (const char* program :
         {"/usr/bin/dbus-daemon", "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/pipewire-pulse"}) {
      if (!fs::exists(program)) {
        missing_ = program;
        return;
      }
    }
    const fs::path root = dir_.path();
    for (const char* d : {"run", "config/pipewire/pipewire.conf.d", "config/wireplumber/main.lua.d",
                          "config/wireplumber/bluetooth.lua.d", "state", "home", "logs"})
      fs::create_directories(root / d);
    // The session manager looks for no hardware: there is none to find, and a monitor that fails without a seat or
    // a Bluetooth daemon can end WirePlumber.
    std::ofstream(root / "config/wireplumber/main.lua.d/80-zorvane-test.lua")
        << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
    std::ofstream(root / "config/wireplumber/bluetooth.lua.d/80-zorvane-test.lua") << "bluez_monitor.enabled = false\n";
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream conf(root / "config/pipewire/pipewire.conf.d/zorvane-test-sink.conf");
    conf << "context.objects = [\n"
            "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"zorvane-test-sink\"\n"
            "      media.class = \"Audio/Sink\" audio.position = [ FL FR ]"
         << (extra_sinks.empty() ? "" : " priority.session = 2000") << " } }\n";
    for (const auto& name : extra_sinks) {
      conf << "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"" << name
           << "\"\n      media.class = \"Audio/Sink\" audio.position = [ FL FR ] priority.session = 1000 } }\n";
    }
    conf << "]\n";
    conf.close();
    const std::string run = (root / "run").string();
    env_ = {{"XDG_RUNTIME_DIR", run},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"HOME", (root / "home").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus"}};
    spawn({"/usr/bin/dbus-daemon", "--session", "--address=unix:path=" + run + "/bus", "--nofork", "--nopidfile"},
          "dbus");
    wait_for_socket(run + "/bus");
    spawn({"/usr/bin/pipewire"}, "pipewire");
    wait_for_socket(run + "/pipewire-0");
    if (manager == SessionManager::On) wireplumber_ = spawn({"/usr/bin/wireplumber"}, "wireplumber");
    spawn({"/usr/bin/pipewire-pulse"}, "pipewire-pulse");
    socket_ = run + "/pulse/native";
    if (!wait_for_socket(socket_)) return;
    if (manager == SessionManager::Off) {
      ready_ = true;
      return;
    }
    if (!default_sink_chosen(run)) return;
    ready_ = plays_a_sound();
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      int status = 0;
      ::waitpid(*it, &status, 0);
    }
  }

  // Why the server is not there: a missing program, or the daemons' logs.
  std::string why_not() const {
    if (!missing_.empty()) return missing_ + " is not installed";
    std::string out;
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"}) {
      std::ifstream in(dir_.path() / "logs" / name);
      out += std::string(name) + ": " + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    return out;
  }
  bool ready() const { return ready_; }
  // The value for PULSE_SERVER.
  std::string pulse_server() const { return "unix:" + socket_; }
  // The variables that point a client at this server (runtime, configuration and state folders, home, bus).
  const std::map<std::string, std::string>& environment() const { return env_; }

  // How many recording streams (PipeWire nodes of the class "Stream/Input/Audio") the server holds now, linked or
  // not; -1 when pw-dump gives no answer.
  int recording_streams() const {
    const auto objects = dump();
    if (!objects.is_array()) return -1;
    int n = 0;
    for (const auto& object : objects) {
      if (!object.is_object() || !object.contains("info") || !object["info"].is_object()) continue;
      const auto& info = object["info"];
      if (!info.contains("props") || !info["props"].is_object()) continue;
      if (info["props"].value("media.class", "") == "Stream/Input/Audio") ++n;
    }
    return n;
  }

  // Whether every one of `applications` has a playback stream that runs linked to a sink. WirePlumber links each
  // stream on its own time: a sound heard on the sink can still be the first stream alone.
  bool all_playing_into_sinks(const std::vector<std::string>& applications) const {
    const auto objects = dump();
    if (!objects.is_array()) return false;
    std::map<std::int64_t, std::string> running_streams;  // by node id: the application
    std::set<std::int64_t> sinks;
    for (const auto& object : objects) {
      if (!object.is_object() || object.value("type", "") != "PipeWire:Interface:Node") continue;
      if (!object.contains("info") || !object["info"].is_object() || !object.contains("id")) continue;
      const auto& info = object["info"];
      if (!info.contains("props") || !info["props"].is_object()) continue;
      const auto media_class = info["props"].value("media.class", "");
      if (media_class == "Audio/Sink") {
        sinks.insert(object["id"].get<std::int64_t>());
      } else if (media_class == "Stream/Output/Audio" && info.value("state", "") == "running") {
        running_streams[object["id"].get<std::int64_t>()] = info["props"].value("application.name", "");
      }
    }
    std::set<std::string> linked;
    for (const auto& object : objects) {
      if (!object.is_object() || object.value("type", "") != "PipeWire:Interface:Link") continue;
      if (!object.contains("info") || !object["info"].is_object()) continue;
      const auto& info = object["info"];
      if (info.value("state", "") != "active") continue;
      const auto from = running_streams.find(info.value("output-node-id", std::int64_t{-1}));
      if (from != running_streams.end() && sinks.contains(info.value("input-node-id", std::int64_t{-1})))
        linked.insert(from->second);
    }
    return std::all_of(applications.begin(), applications.end(), [&](const auto& a) { return linked.contains(a); });
  }

  // The loudest peak (dB, below 0) that the null sink plays within `span`, heard on its monitor; -inf when only
  // silence or nothing was heard.
  double loudest_played_db(std::chrono::milliseconds span) const {
    runtime::testing::EnvGuard env;
    env.set("PULSE_SERVER", pulse_server());
    GstElement* p = gst_parse_launch(
        "pulsesrc device=zorvane-test-sink.monitor ! audioconvert ! level interval=50000000 post-messages=true ! "
        "fakesink sync=false",
        nullptr);
    if (p == nullptr) return -std::numeric_limits<double>::infinity();
    double loudest = -std::numeric_limits<double>::infinity();
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      GstMessage* m = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_ERROR));
      if (m == nullptr) continue;
      const GstStructure* st = gst_message_get_structure(m);
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT && st != nullptr && gst_structure_has_name(st, "level")) {
        // The level element still posts GValueArray, which GLib has deprecated.
        const GValue* peaks = gst_structure_get_value(st, "peak");
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (peaks != nullptr && G_VALUE_HOLDS(peaks, g_value_array_get_type())) {
          auto* array = static_cast<GValueArray*>(g_value_get_boxed(peaks));
          for (guint i = 0; array != nullptr && i < array->n_values; ++i)
            loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(array, i)));
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
      const bool error = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
      gst_message_unref(m);
      if (error) break;
    }
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return loudest;
  }

 private:
  pid_t spawn(std::vector<std::string> args, const char* log) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("PULSE_SERVER");
    for (const auto& [k, v] : env_)
      env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env)
      env_text.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string log_path = (dir_.path() / "logs" / log).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) pids_.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // WirePlumber can give up while PipeWire is slow to answer on a loaded machine; it is started again then.
  void restart_wireplumber_if_gone() {
    if (wireplumber_ <= 0) return;
    int status = 0;
    if (::waitpid(wireplumber_, &status, WNOHANG) != wireplumber_) return;
    std::erase(pids_, wireplumber_);
    wireplumber_ = spawn({"/usr/bin/wireplumber"}, "wireplumber");
  }

  // The daemon's objects as `pw-dump` lists them; no list when it gives no answer.
  nlohmann::json dump() const {
    const std::string command =
        "XDG_RUNTIME_DIR='" + env_.at("XDG_RUNTIME_DIR") + "' /usr/bin/pw-dump --no-colors 2>/dev/null";
    std::string text;
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, out))
        text.append(chunk, n);
      ::pclose(out);
    }
    return nlohmann::json::parse(text, nullptr, false);
  }

  static bool wait_for_socket(const std::string& path) {
    // Generous: the daemons start slowly on a machine running the whole suite.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A stream made before WirePlumber has set itself up may stay unlinked until the client gives up, which takes
  // 30 s; WirePlumber is set up once it has chosen the default sink.
  bool default_sink_chosen(const std::string& run) {
    if (!std::filesystem::exists("/usr/bin/pw-metadata")) return true;
    const std::string command =
        "XDG_RUNTIME_DIR='" + run + "' /usr/bin/pw-metadata -n default 0 default.audio.sink 2>/dev/null";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      restart_wireplumber_if_gone();
      std::string text;
      if (FILE* out = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, out))
          text.append(chunk, n);
        ::pclose(out);
      }
      if (text.find("zorvane-test-sink") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // WirePlumber links streams to the sink a moment after it starts: ready once a short sound plays to its end. On
  // a loaded machine that moment can take half a minute.
  bool plays_a_sound() const {
    runtime::testing::EnvGuard env;
    env.set("PULSE_SERVER", pulse_server());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      GstElement* p = gst_parse_launch("audiotestsrc num-buffers=5 ! audioconvert ! pulsesink", nullptr);
      if (p == nullptr) return false;
      gst_element_set_state(p, GST_STATE_PLAYING);
      GstBus* bus = gst_element_get_bus(p);
      GstMessage* m = gst_bus_timed_pop_filtered(bus, 3 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      bool eos = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
      if (m != nullptr) gst_message_unref(m);
      gst_object_unref(bus);
      gst_element_set_state(p, GST_STATE_NULL);
      gst_object_unref(p);
      if (eos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  runtime::testing::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> pids_;
  std::string socket_;
  std::string missing_;
  pid_t wireplumber_ = -1;
  bool ready_ = false;
};

}  // namespace zorvane::testing
