#include "app/media/pipeline.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::media {
namespace {

using pipeline_error::Invalid;
using pipeline_error::MissingElement;

class PipelineToolkit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

struct RefusedCase {
  const char* name;
  const char* text;
  const char* message_part;  // what GStreamer's own message names
};

class PipelineToolkitRefused : public PipelineToolkit, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PipelineToolkitRefused, GiveTheParsersMessage) {
  auto parsed = parse_pipeline(GetParam().text);
  ASSERT_FALSE(parsed.has_value());
  const auto* invalid = std::get_if<Invalid>(&parsed.error().v);
  ASSERT_NE(invalid, nullptr) << pipeline_error_to_string(parsed.error());
  EXPECT_FALSE(not_a_pipeline(parsed.error()));
  EXPECT_NE(invalid->text.find(GetParam().message_part), std::string::npos) << invalid->text;
  EXPECT_EQ(invalid_text(parsed.error()), invalid->text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PipelineToolkitRefused,
    ::testing::Values(RefusedCase{"unknown_element", "fakesrc ! zorvanenosuchelement ! fakesink",
                                  "zorvanenosuchelement"},
                      // A link that cannot be made is refused, not handed back as a pipeline with a hole in it.
                      RefusedCase{"impossible_link", "fakesrc ! audio/x-raw ! videoconvert ! fakesink", "link"},
                      RefusedCase{"bad_syntax", "fakesrc ! ! fakesink", "syntax"}, RefusedCase{"empty", "", "empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineToolkit, ALoneElementIsNotAPipeline) {
  auto parsed = parse_pipeline("fakesrc");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(not_a_pipeline(parsed.error()));
  EXPECT_EQ(pipeline_error_to_string(parsed.error()), "pipeline inválido: não é um pipeline");
}

TEST_F(PipelineToolkit, AParsedPipelineIsOwnedAndStoppedWhenDropped) {
  GstElement* seen = nullptr;
  {
    auto parsed = parse_pipeline("fakesrc name=in ! fakesink name=out");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(GST_IS_PIPELINE(parsed->get()));
    // Owned, not floating: whoever takes a further reference does not steal the only one.
    EXPECT_FALSE(g_object_is_floating(parsed->get()));
    ASSERT_NE(gst_element_set_state(parsed->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    seen = GST_ELEMENT(gst_object_ref(parsed->get()));
  }
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(seen, &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
  // The bin finishes its asynchronous change to PLAYING on one of GStreamer's own threads, which holds a reference
  // until that task returns, possibly after the drop: only the drop's own release is ours to wait for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (GST_OBJECT_REFCOUNT_VALUE(seen) > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(seen), 1);
  gst_object_unref(seen);
}

TEST_F(PipelineToolkit, AMissingNameIsNamed) {
  auto parsed = parse_pipeline("fakesrc name=in ! fakesink name=out");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(by_name(parsed->get(), "in").has_value());
  auto missing = by_name(parsed->get(), "rtp_720");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), MissingElement{"rtp_720"});
  EXPECT_EQ(pipeline_error_to_string(PipelineError{missing.error()}), "elemento rtp_720 ausente no pipeline");
  EXPECT_FALSE(find_element(parsed->get(), "rtp_720"));
  EXPECT_TRUE(find_element(parsed->get(), "out"));
}

struct KindCase {
  const char* name;
  const char* text;
  bool sink_found;
  bool source_found;
};

class PipelineToolkitKinds : public PipelineToolkit, public ::testing::WithParamInterface<KindCase> {};

// An element of the wrong kind under the name is missing, so no caller casts a fakesink to an appsink.
TEST_P(PipelineToolkitKinds, FindOnlyTheirKind) {
  auto parsed = parse_pipeline(GetParam().text);
  ASSERT_TRUE(parsed.has_value()) << pipeline_error_to_string(parsed.error());
  auto sink = appsink(parsed->get(), "x");
  auto source = appsrc(parsed->get(), "x");
  EXPECT_EQ(sink.has_value(), GetParam().sink_found);
  EXPECT_EQ(source.has_value(), GetParam().source_found);
  if (sink) {
    EXPECT_TRUE(GST_IS_APP_SINK(sink->get()));
  } else {
    EXPECT_EQ(sink.error(), MissingElement{"x"});
  }
  if (source) {
    EXPECT_TRUE(GST_IS_APP_SRC(source->get()));
  } else {
    EXPECT_EQ(source.error(), MissingElement{"x"});
  }
}

INSTANTIATE_TEST_SUITE_P(Elements, PipelineToolkitKinds,
                         ::testing::Values(KindCase{"appsink", "fakesrc ! appsink name=x", true, false},
                                           KindCase{"appsrc", "appsrc name=x ! fakesink", false, true},
                                           KindCase{"fakesink", "fakesrc ! fakesink name=x", false, false},
                                           KindCase{"fakesrc", "fakesrc name=x ! fakesink", false, false},
                                           KindCase{"absent", "fakesrc ! fakesink", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineToolkit, ABinGhostsItsOpenPads) {
  auto bin = parse_bin("queue name=q");
  ASSERT_TRUE(bin.has_value()) << pipeline_error_to_string(bin.error());
  EXPECT_TRUE(static_pad(bin->get(), "sink"));
  EXPECT_TRUE(static_pad(bin->get(), "src"));
  EXPECT_TRUE(by_name(bin->get(), "q").has_value());
  auto refused = parse_bin("queue ! zorvanenosuchelement");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(invalid_text(refused.error()).find("zorvanenosuchelement"), std::string::npos);
}

TEST_F(PipelineToolkit, LookupsInNothingFindNothing) {
  EXPECT_EQ(by_name(nullptr, "x").error(), MissingElement{"x"});
  EXPECT_FALSE(static_pad(nullptr, "src"));
}

}  // namespace
}  // namespace zorvane::media
