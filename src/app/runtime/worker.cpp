#include "app/runtime/worker.hpp"

namespace zorvane::runtime {

void log_runtime_failure(const RuntimeFailure& failure, std::string_view err) {
  auto lg = logger(failure.target);
  if (!lg->should_log(failure.level)) return;
  fmt::memory_buffer out;
  out.append(std::string_view(failure.message));
  detail::append_field(out, kv("err", err));
  for (const auto& [key, value] : failure.fields)
    detail::append_field(out, kv(key, value));
  lg->log(failure.level, "{}", std::string_view(out.data(), out.size()));
}

}  // namespace zorvane::runtime
