#pragma once
#include <string>

#include "app/runtime/desktop_env.hpp"

// The "--check-link", "--register-link" and "--unregister-link" sub-commands.
namespace zorvane::cli {

// Whether the scheme is registered for this executable, and an example link for the default server.
void check_link_report(const runtime::DesktopEnv& desktop);

// Registers (true) or removes (false) the URL-scheme handler and prints the outcome.
void run_link_registration_command(bool register_scheme, const runtime::DesktopEnv& desktop);

// The host of a server address: what follows "://" up to a path, query or fragment.
std::string server_host(std::string_view server);

}  // namespace zorvane::cli
