#include "app/audio_mixer/prerequisites.hpp"

#include <fmt/format.h>
#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "app/runtime/bundle_env.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

bool element_present(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// Reads the child's output to its end, so that a long listing cannot stall it on a full pipe.
void drain(int fd) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::mutex latest_mutex;
std::optional<std::expected<void, std::string>> latest;

std::expected<void, std::string> run_check() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  for (const char* name : kMixerElements) {
    if (!element_present(name)) return std::unexpected(fmt::format("Mixer indisponível: componente {} ausente.", name));
  }
  auto child = zorvane::runtime::host_command("pw-dump")
                   .stdin_mode(zorvane::runtime::Stdio::Null)
                   .stdout_mode(zorvane::runtime::Stdio::Pipe)
                   .stderr_mode(zorvane::runtime::Stdio::Null)
                   .spawn();
  if (!child) return std::unexpected(std::string("Mixer requer PipeWire (pw-dump não encontrado)."));
  drain(child->stdout_pipe.get());
  auto status = child->wait();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::unexpected(std::string("Mixer requer PipeWire em execução."));
  return {};
}

}  // namespace

std::expected<void, std::string> check_prerequisites() {
  auto answer = run_check();
  const std::lock_guard lock(latest_mutex);
  latest = answer;
  return answer;
}

std::expected<void, std::string> cached_prerequisites() {
  {
    const std::lock_guard lock(latest_mutex);
    if (latest) return *latest;
  }
  return check_prerequisites();
}

bool mixer_available() {
  return cached_prerequisites().has_value();
}

}  // namespace zorvane::audio_mixer::runtime
