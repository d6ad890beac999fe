#pragma once
// "--check-update" and "--update": the updater once in the foreground, reported in short lines.
#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "app/runtime/desktop_env.hpp"
#include "app/update/http_client.hpp"

namespace zorvane::update {

struct CliOptions {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  HttpOptions http;
  runtime::DesktopEnv desktop;  // the data folder and the running AppImage
};

// Checks, and with `apply` downloads, verifies and puts the new AppImage in place (never restarting).
boost::asio::awaitable<void> run_cli(bool apply, CliOptions options = {});

// The sub-command: `run_cli` on a runtime of its own ("runtime: {}" on standard error when it cannot be built),
// with the folders and the AppImage of `desktop`.
void run_update_command(bool apply, const runtime::DesktopEnv& desktop);

}  // namespace zorvane::update
