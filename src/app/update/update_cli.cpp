#include "app/update/update_cli.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/cli/text.hpp"
#include "app/runtime/logging.hpp"
#include "app/update/install.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::update {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// The runtime package named in "runtime.txt" beside the executable.
std::string installed_runtime() {
  constexpr std::string_view kUnknown = "desconhecido (zip ou build de desenvolvimento)";
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::string(kUnknown);
  std::ifstream in(exe.parent_path() / "runtime.txt", std::ios::binary);
  if (!in) return std::string(kUnknown);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (in.bad() || !protocol::utf8::is_valid(text)) return std::string(kUnknown);
  std::string_view trimmed = cli::trim_white_space(text);
  if (trimmed.empty()) return std::string(kUnknown);
  return std::string(trimmed);
}

std::optional<fs::path> running_appimage(const std::optional<std::string>& appimage) {
  if (!appimage) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*appimage, ec)) return std::nullopt;
  return fs::path(*appimage);
}

}  // namespace

asio::awaitable<void> run_cli(bool apply, CliOptions o) {
  auto line = [&](std::string_view text) {
    fmt::print(o.out, "{}\n", text);
    std::fflush(o.out);
  };
  auto error = [&](const UpdateError& e) {
    fmt::print(o.err, "erro: {}\n", e);
    std::fflush(o.err);
  };
  const std::string url = manifest_url();
  line(fmt::format("atual: {}", kCurrentVersion));
  line(fmt::format("manifesto: {}", runtime::loggable_url(url)));
  line(fmt::format("runtime instalado: {}", installed_runtime()));

  auto client = HttpClient::create(o.http);
  if (!client) {
    error(client.error());
    co_return;
  }
  auto manifest = fetch_manifest(*client, url);
  if (!manifest) {
    error(manifest.error());
    co_return;
  }
  auto appimage = running_appimage(o.desktop.appimage);
  line(fmt::format("publicado: {} (AppImage; este: {})", manifest->version,
                   appimage ? appimage->string() : std::string("tar.gz ou build de desenvolvimento")));
  auto offer = update_check(*manifest);
  if (!offer) {
    line("atualizado");
    co_return;
  }
  std::string_view label = offer->kind == UpdateKind::Setup     ? "instalador completo"
                           : offer->kind == UpdateKind::AppOnly ? "só o app"
                                                                : "AppImage";
  line(fmt::format("disponível: {} ({}, {:.1f} MB)", offer->version, label,
                   static_cast<double>(offer->artifact.size) / 1'000'000.0));
  if (!apply) co_return;

  auto dir = updates_dir(o.desktop);
  if (!dir) {
    error(UpdateError::io(dir.error().message()));
    co_return;
  }
  std::uint64_t shown = 0;
  auto download = download_appimage(*client, offer->artifact, *dir, [&](std::uint64_t done, std::uint64_t total) {
    std::uint64_t percent = done * 100 / (total == 0 ? 1 : total);
    if (percent / 10 > shown / 10) line(fmt::format("baixando… {} %", percent));
    shown = percent;
  });
  if (!download) {
    error(download.error());
    co_return;
  }
  auto outcome = appimage_replace(*download, running_appimage(o.desktop.appimage));
  if (!outcome) {
    error(outcome.error());
  } else if (outcome->kind == ReplaceOutcome::Kind::Replaced) {
    line(fmt::format("AppImage substituído: {} (abra o app de novo)", outcome->path.string()));
  } else {
    line(fmt::format("AppImage baixado e conferido: {} (executável)", outcome->path.string()));
  }
}

void run_update_command(bool apply, const runtime::DesktopEnv& desktop) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
    asio::steady_timer probe(*io);
  } catch (const std::exception& e) {
    fmt::print(stderr, "runtime: {}\n", e.what());
    return;
  }
  CliOptions options;
  options.desktop = desktop;
  asio::co_spawn(*io, run_cli(apply, std::move(options)), asio::detached);
  io->run();
}

}  // namespace zorvane::update
