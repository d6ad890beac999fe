#include "app/runtime/logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/runtime/private_files.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::runtime {
namespace {

constexpr const char* kConsolePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";
constexpr const char* kFilePattern = "%Y-%m-%dT%H:%M:%S.%fZ %5l %N %n: %v";

// The %N flag: the logging thread's name.
class ThreadNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    auto name = current_thread_name();
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ThreadNameFlag>(); }
};

// The per-run log file; base_sink's mutex serialises the writers. Its layout is fixed here: the registry's
// pattern, which spdlog pushes into the sinks of every new logger, is ignored.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(UniqueFd fd) : fd_(std::move(fd)) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<ThreadNameFlag>('N').set_pattern(kFilePattern);
    formatter_ = std::move(formatter);
  }

 protected:
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // A failing log file must not disturb the program; the console still has the event.
    (void)write_all(fd_.get(), std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  UniqueFd fd_;
};

struct Outputs {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
};

// Standard output with the console layout, which, as for the file, the registry's pattern does not replace.
class ConsoleSink final : public spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex> {
  using Base = spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>;

 public:
  explicit ConsoleSink(spdlog::color_mode mode) : Base(mode) {
    Base::set_formatter(std::make_unique<spdlog::pattern_formatter>(kConsolePattern, spdlog::pattern_time_type::utc));
  }
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

spdlog::sink_ptr make_console_sink() {
  return std::make_shared<ConsoleSink>(console_colour_enabled() ? spdlog::color_mode::always
                                                                : spdlog::color_mode::never);
}

Outputs& outputs() {
  static Outputs* o = [] {
    auto* made = new Outputs;
    made->sinks.push_back(make_console_sink());
    return made;
  }();
  return *o;
}

}  // namespace

bool console_colour_enabled() {
  const char* value = std::getenv("NO_COLOR");
  return value == nullptr || *value == '\0';
}

void init_logging(UniqueFd log_file) {
  std::vector<spdlog::sink_ptr> sinks{make_console_sink()};
  if (log_file) {
    sinks.push_back(std::make_shared<FileSink>(std::move(log_file)));
  }
  auto& out = outputs();
  std::lock_guard lock(out.mutex);
  out.sinks = sinks;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& lg) { lg->sinks() = sinks; });
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& out = outputs();
  std::lock_guard lock(out.mutex);
  std::string name(target);
  if (auto found = spdlog::get(name)) return found;
  auto made = std::make_shared<spdlog::logger>(name, out.sinks.begin(), out.sinks.end());
  spdlog::initialize_logger(made);
  return made;
}

void flush_logs() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& lg) { lg->flush(); });
}

namespace detail {

void append_value(fmt::memory_buffer& out, std::string_view text) {
  bool plain = !text.empty();
  for (unsigned char c : text) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) plain = false;
  }
  if (plain) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out.append(std::string_view("\\\""));
        break;
      case '\\':
        out.append(std::string_view("\\\\"));
        break;
      case '\n':
        out.append(std::string_view("\\n"));
        break;
      case '\r':
        out.append(std::string_view("\\r"));
        break;
      case '\t':
        out.append(std::string_view("\\t"));
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace detail

std::string loggable_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  auto scheme_end = url.find("://");
  std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto path = url.find('/', authority);
  auto host_part = url.substr(authority, path == std::string_view::npos ? std::string_view::npos : path - authority);
  auto at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out.append(host_part.substr(at + 1));
  if (path != std::string_view::npos) out.append(url.substr(path));
  return out;
}

}  // namespace zorvane::runtime
