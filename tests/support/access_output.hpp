#pragma once
// The window's accessibility output for test messages: the whole last frame as JSON.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/framework/a11y.hpp"

namespace zorvane::test {

inline std::string access_dump(const ui::AccessFrame& frame) {
  return "accessibility output of the last frame:\n" + ui::a11y::to_json(frame);
}

}  // namespace zorvane::test
