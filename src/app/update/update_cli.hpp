#pragma once
// "--check-update" and "--update": the updater once in the foreground, reported in short lines.
#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "app/update/http_client.hpp"

namespace zorvane::update {

struct CliOptions {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  HttpOptions http;
  std::optional<std::string> appimage;  // APPIMAGE
};

// Checks, and with `apply` downloads, verifies and puts the new AppImage in place (never restarting).
boost::asio::awaitable<void> run_cli(bool apply, CliOptions options = {});

// The sub-command: `run_cli` on a runtime of its own ("runtime: {}" on standard error when it cannot be built),
// for the AppImage `appimage` (the value of APPIMAGE).
void run_update_command(bool apply, const std::optional<std::string>& appimage);

}  // namespace zorvane::update
