#include "app/cli/link_commands.hpp"

#include <fmt/format.h>

#include "app/cli/desktop_entry.hpp"
#include "app/cli/invite_link.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::cli {

std::string server_host(std::string_view server) {
  if (auto sep = server.find("://"); sep != std::string_view::npos) server.remove_prefix(sep + 3);
  return std::string(server.substr(0, server.find_first_of("/?#")));
}

void check_link_report(const runtime::DesktopEnv& desktop) {
  auto exe = registration_executable(desktop.appimage);
  if (!exe) {
    fmt::print(stderr, "não foi possível descobrir o executável: {}\n", exe.error());
  } else {
    fmt::print("esquema {}://: {} ({})\n", kLinkScheme,
               url_scheme_is_registered(*exe, desktop) ? "registrado" : "não registrado", exe->string());
  }
  std::string server = fmt::format("https://{}", server_host(settings::default_server_url()));
  fmt::print("exemplo: {}\n", invite_link_build(server, "c1", std::nullopt));
}

void run_link_registration_command(bool register_scheme, const runtime::DesktopEnv& desktop) {
  auto exe = registration_executable(desktop.appimage);
  if (!exe) {
    fmt::print(stderr, "não foi possível descobrir o executável: {}\n", exe.error());
    return;
  }
  if (register_scheme) {
    if (auto done = desktop_entry_install(*exe, desktop); !done) {
      fmt::print(stderr, "falhou: {}\n", done.error());
    } else {
      fmt::print("esquema {}:// registrado para {}\n", kLinkScheme, exe->string());
    }
    return;
  }
  if (auto done = url_scheme_unregister(desktop); !done) {
    fmt::print(stderr, "falhou: {}\n", done.error());
  } else {
    fmt::print("esquema {}:// removido\n", kLinkScheme);
  }
}

}  // namespace zorvane::cli
