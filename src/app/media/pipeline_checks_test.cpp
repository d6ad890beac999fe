#include "app/media/pipeline_checks.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace zorvane::capture {
namespace {

TEST(PipelineChecks, StateFailureGivesTheBusErrorText) {
  gst_init(nullptr, nullptr);
  GstElement* p = gst_parse_launch("filesrc location=/nonexistent/zorvane-test ! fakesink", nullptr);
  ASSERT_NE(p, nullptr);
  auto r = set_pipeline_state_checked(p, GST_STATE_PAUSED);
  ASSERT_FALSE(r);
  // The element's own message, not the fallback text.
  EXPECT_FALSE(r.error().empty());
  EXPECT_NE(r.error(), "o pipeline não mudou de estado");
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
}

}  // namespace
}  // namespace zorvane::capture
