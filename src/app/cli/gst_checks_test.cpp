#include "app/cli/gst_checks.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zorvane::cli {
namespace {

struct PadCaps {
  const char* sink;
  const char* src;
};

void class_init(gpointer klass, gpointer data) {
  auto* caps = static_cast<const PadCaps*>(data);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(caps->sink)));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(caps->src)));
  gst_element_class_set_static_metadata(element_class, "test", "Codec/Decoder/Video", "test", "test");
}

// A stand-in decoder factory whose pad templates carry the given caps.
void register_factory(const char* name, const PadCaps* caps) {
  GTypeInfo info{};
  info.class_size = sizeof(GstElementClass);
  info.class_init = class_init;
  info.class_data = caps;
  info.instance_size = sizeof(GstElement);
  GType type = g_type_register_static(GST_TYPE_ELEMENT, name, &info, GTypeFlags(0));
  ASSERT_TRUE(gst_element_register(nullptr, name, GST_RANK_NONE, type));
}

class GstChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    static const PadCaps sink_only{"video/x-raw, format=(string)P010_10LE", "video/x-raw, format=(string)NV12"};
    static const PadCaps src_list{"video/x-h265", "video/x-raw, format=(string){ NV12, P010_10LE }"};
    static const PadCaps src_string{"video/x-h265", "video/x-raw, format=(string)NV12; video/x-raw, format=P010_10LE"};
    register_factory("zorvanetestsinkp010", &sink_only);
    register_factory("zorvanetestsrclist", &src_list);
    register_factory("zorvanetestsrcstring", &src_string);
  }
};

TEST_F(GstChecks, ElementExists) {
  EXPECT_TRUE(has_gst_element("videoconvert"));
  EXPECT_TRUE(has_gst_element("zorvanetestsrclist"));
  EXPECT_FALSE(has_gst_element("zorvane-no-such-element"));
}

TEST_F(GstChecks, P010OnlyCountsOnTheSourcePad) {
  EXPECT_FALSE(decoder_outputs_p010("zorvanetestsinkp010"));
  EXPECT_TRUE(decoder_outputs_p010("zorvanetestsrclist"));
  EXPECT_TRUE(decoder_outputs_p010("zorvanetestsrcstring"));
  EXPECT_FALSE(decoder_outputs_p010("fakesrc")) << "ANY caps list no format";
  EXPECT_FALSE(decoder_outputs_p010("zorvane-no-such-element"));
}

TEST_F(GstChecks, AudioPlayoutNeedsEveryElement) {
  bool all = true;
  for (const char* e : {"rtpopusdepay", "opusdec", "audioconvert", "audioresample", "level", "volume", "pulsesink"}) {
    all = all && has_gst_element(e);
  }
  EXPECT_EQ(audio_playout_available(), all);
}

template <class Report>
std::string capture(Report report) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  report(f);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST_F(GstChecks, VersionLine) {
  EXPECT_EQ(capture(print_version), "zorvane-app 0.8.4\n");
}

TEST_F(GstChecks, DryRunElementSectionsInOrder) {
  std::string out = capture([](std::FILE* f) { dry_run_report(f); });
  auto pos = [&](std::string_view s) { return out.find(s); };
  EXPECT_EQ(out.rfind("fontes:\n", 0), 0u);
  EXPECT_LT(pos("elementos obrigatórios:\n  ximagesrc: "), pos("  queue: "));
  EXPECT_LT(pos("  queue: "), pos("codificadores:\n"));
  EXPECT_LT(pos("codificadores:\n"), pos("elementos de áudio:\n  pulsesrc: "));
  EXPECT_LT(pos("  rtpopuspay: "), pos("elementos de decodificação:\n  appsrc: "));
  EXPECT_LT(pos("  av1parse: "), pos("decodificadores:\n"));
  EXPECT_LT(pos("decodificadores:\n"), pos("telas: (nenhuma)\nelementos de reprodução de áudio:\n  rtpopusdepay: "));
  EXPECT_NE(pos("  videoconvert: ok\n"), std::string::npos);
  EXPECT_NE(pos(audio_playout_available() ? "reprodução de áudio: ok\n"
                                          : "reprodução de áudio: indisponível (assiste sem som)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zorvane::cli
