#include "app/runtime/switches.hpp"

#include <cstdlib>

namespace zorvane::runtime {

bool env_is_exactly(const char* name, std::string_view expected) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == expected;
}

}  // namespace zorvane::runtime
