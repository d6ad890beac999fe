#include <fmt/format.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "server.hpp"

namespace {

void set_up_logging() {
  const char* no_color = std::getenv("NO_COLOR");
  std::shared_ptr<spdlog::logger> logger;
  if (no_color != nullptr && *no_color != '\0') {
    logger = spdlog::stdout_logger_mt("zorvane_roomserver");
  } else {
    logger = spdlog::stdout_color_mt("zorvane_roomserver");
  }
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = zorvane::roomserver::parse_options(args);
  if (!options) {
    fmt::print(stderr, "erro: {}\n", options.error());
    return 2;
  }
  if (options->help) {
    fmt::print("{}", zorvane::roomserver::help_text());
    return 0;
  }
  set_up_logging();
  boost::asio::io_context io(1);
  zorvane::roomserver::Server server(io, *options);
  auto endpoint = server.listen();
  if (!endpoint) {
    fmt::print(stderr, "erro: {}\n", endpoint.error());
    return 1;
  }
  const auto scheme = options->cert_file ? "wss" : "ws";
  const auto host = endpoint->address().is_v6() ? fmt::format("[{}]", endpoint->address().to_string())
                                                : endpoint->address().to_string();
  spdlog::info("servidor de salas ouvindo em {}://{}:{}/ws", scheme, host, endpoint->port());
  server.start();
  io.run();
  spdlog::info("servidor de salas encerrado");
  return 0;
}
