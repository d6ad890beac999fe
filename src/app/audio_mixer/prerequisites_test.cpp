// The mixer's prerequisites: elements taken out of this process's registry, and stand-ins for `pw-dump` on the
// search path.
#include "app/audio_mixer/prerequisites.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/runtime/test_env.hpp"
#include "tests/support/fake_encoders.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

using zorvane::runtime::testing::EnvGuard;
using zorvane::runtime::testing::TempDir;
using zorvane::runtime::testing::write_file;

class Prerequisites : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    for (const char* name : kMixerElements) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) GTEST_SKIP() << name << " is not installed here";
      gst_object_unref(factory);
    }
    // Only the stand-in is found on the search path.
    env.set("PATH", bin.path().string());
  }

  void pw_dump(const std::string& body) { write_file(bin.path() / "pw-dump", "#!/bin/sh\n" + body + "\n", 0755); }

  TempDir bin;
  EnvGuard env;
};

TEST_F(Prerequisites, TheFirstMissingElementIsNamed) {
  pw_dump("echo '[]'");
  struct Row {
    std::vector<const char*> removed;
    const char* text;
  };
  for (const Row& row : {
           Row{{"pulsesrc"}, "Mixer indisponível: componente pulsesrc ausente."},
           Row{{"pipewiresrc", "pulsesrc"}, "Mixer indisponível: componente pipewiresrc ausente."},
           Row{{"opusenc"}, "Mixer indisponível: componente opusenc ausente."},
           Row{{"level", "audiomixer"}, "Mixer indisponível: componente audiomixer ausente."},
           Row{{"appsrc", "rtpopuspay"}, "Mixer indisponível: componente appsrc ausente."},
       }) {
    std::vector<std::unique_ptr<zorvane::test::RemovedElement>> removed;
    for (const char* name : row.removed)
      removed.push_back(std::make_unique<zorvane::test::RemovedElement>(name));
    auto answer = check_prerequisites();
    ASSERT_FALSE(answer.has_value()) << row.text;
    EXPECT_EQ(answer.error(), row.text);
  }
  // Every element back: only `pw-dump` is asked.
  EXPECT_TRUE(check_prerequisites().has_value());
}

TEST_F(Prerequisites, PwDumpMustStartAndSucceed) {
  struct Row {
    const char* name;
    std::optional<std::string> script;
    std::optional<std::string> text;
  };
  // A listing larger than a pipe holds must not stall the check.
  const std::string long_listing =
      "i=0; while [ $i -lt 3000 ]; do echo '{\"id\": 1, \"type\": \"PipeWire:Interface:Node\"}'; "
      "i=$((i+1)); done";
  for (const Row& row : {
           Row{"missing", std::nullopt, "Mixer requer PipeWire (pw-dump não encontrado)."},
           Row{"fails", "echo 'Error: connection refused' >&2; exit 1", "Mixer requer PipeWire em execução."},
           Row{"killed", "kill -9 $$", "Mixer requer PipeWire em execução."},
           Row{"lists", "echo '[]'", std::nullopt},
           Row{"long listing", long_listing, std::nullopt},
       }) {
    std::filesystem::remove(bin.path() / "pw-dump");
    if (row.script) pw_dump(*row.script);
    auto answer = check_prerequisites();
    if (row.text) {
      ASSERT_FALSE(answer.has_value()) << row.name;
      EXPECT_EQ(answer.error(), *row.text) << row.name;
    } else {
      EXPECT_TRUE(answer.has_value()) << row.name << ": " << (answer ? "" : answer.error());
    }
  }
}

TEST_F(Prerequisites, AMissingElementIsReportedBeforePwDumpIsRun) {
  // The stand-in leaves a mark when it runs.
  pw_dump(": > '" + (bin.path() / "ran").string() + "'; exit 1");
  zorvane::test::RemovedElement gone("audiodynamic");
  EXPECT_EQ(check_prerequisites().error(), "Mixer indisponível: componente audiodynamic ausente.");
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "ran"));
}

// The cached answer spawns nothing and follows the latest full check: a sound server that was down at the first
// check and up at a later mixer start is seen from then on, and the other way round.
TEST_F(Prerequisites, TheCachedAnswerIsTheLatestCheck) {
  const auto ran = bin.path() / "ran";
  pw_dump(": > '" + ran.string() + "'; exit 1");
  EXPECT_FALSE(check_prerequisites().has_value());
  std::filesystem::remove(ran);
  EXPECT_EQ(cached_prerequisites().error(), "Mixer requer PipeWire em execução.");
  EXPECT_FALSE(mixer_available());
  EXPECT_FALSE(std::filesystem::exists(ran)) << "the cached answer runs no pw-dump";

  pw_dump(": > '" + ran.string() + "'; echo '[]'");
  EXPECT_FALSE(mixer_available()) << "still the last check's answer";
  EXPECT_TRUE(check_prerequisites().has_value());
  EXPECT_TRUE(cached_prerequisites().has_value());
  EXPECT_TRUE(mixer_available());

  std::filesystem::remove(bin.path() / "pw-dump");
  EXPECT_FALSE(check_prerequisites().has_value());
  EXPECT_FALSE(mixer_available());
}

}  // namespace
}  // namespace zorvane::audio_mixer::runtime
