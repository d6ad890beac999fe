#include "frame_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace zorvane::roomserver {
namespace {

TEST(FrameRecord, JoinTokenIsNeverRecorded) {
  EXPECT_EQ(recorded_frame(R"({"type":"join","room_id":"s","route":"auto","token":"v2.1.QW5h.x.y.z","name":"A"})"),
            R"({"type":"join","room_id":"s","route":"auto","token":"***","name":"A"})");
}

TEST(FrameRecord, OtherFramesAreKeptByteForByte) {
  for (const char* text : {R"({"type":"join","room_id":"s","route":"auto"})", R"({ "type" : "ping" })",
                           R"({"type":"share_token","token":"x"})", "not json", R"([1,2])"}) {
    EXPECT_EQ(recorded_frame(text), text);
  }
}

TEST(FrameRecord, WritesOneObjectPerLineIntoAPrivateFile) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "roomserver-record.jsonl";
  std::filesystem::remove(path);
  {
    std::ofstream(path) << "old\n";
    std::filesystem::permissions(path, std::filesystem::perms::all);
    auto record = FrameRecord::open(path.string());
    ASSERT_TRUE(record.has_value()) << record.error();
    record->write(1, std::nullopt, R"({"type":"ping"})");
    record->write(2, 7, "a\nb");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, R"({"connection":1,"frame":"{\"type\":\"ping\"}","session":null})");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(nlohmann::json::parse(line)["frame"], "a\nb");
  EXPECT_EQ(nlohmann::json::parse(line)["session"], 7);
  EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
}  // namespace zorvane::roomserver
