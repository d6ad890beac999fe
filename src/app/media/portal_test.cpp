#include "app/media/portal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace zorvane::portal {
namespace {

TEST(PortalRequest, PathFromTheUniqueName) {
  EXPECT_EQ(request_path(":1.42", "zorvaneAbc"), "/org/freedesktop/portal/desktop/request/1_42/zorvaneAbc");
  EXPECT_EQ(request_path(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

TEST(PortalRequest, TokensAreFreshObjectPathElements) {
  std::string a = request_token();
  std::string b = request_token();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), std::string("zorvane").size() + 10);
  EXPECT_TRUE(a.starts_with("zorvane"));
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) << a;
}

}  // namespace
}  // namespace zorvane::portal
