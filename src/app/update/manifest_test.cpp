#include "app/update/manifest.hpp"

#include <gtest/gtest.h>

#include "app/update/install.hpp"
#include "app/update/worker.hpp"

namespace zorvane::update {
namespace {

constexpr std::string_view kGood =
    R"({"version":"0.9.0","notes":"n","appimage":{"url":"https://h/z.AppImage","sha256":"ab","size":7},"extra":[1,{"a":2}]})";

TEST(Manifest, ReadsTheFieldsAndSkipsUnknownOnes) {
  auto m = parse_manifest(kGood);
  ASSERT_TRUE(m) << fmt::format("{}", m.error());
  EXPECT_EQ(*m, (LinuxManifest{"0.9.0", {"https://h/z.AppImage", "ab", 7}, "n"}));
}

// Each refused text and a piece of the message it must give.
TEST(Manifest, RefusesWhatIsNotExactlyTheManifest) {
  struct Row {
    std::string_view text;
    std::string_view message;
  };
  const Row rows[] = {
      {R"({"version":"1","version":"2","appimage":{"url":"u","sha256":"s","size":1}})", "\"version\" repetido"},
      {R"({"version":"1","appimage":{"url":"u","url":"v","sha256":"s","size":1}})", "\"url\" repetido"},
      {R"({"version":1,"appimage":{"url":"u","sha256":"s","size":1}})", "tipo errado em \"version\""},
      {R"({"version":"1","appimage":{"url":"u","sha256":"s","size":-1}})", "tipo errado em \"size\""},
      {R"({"version":"1","appimage":{"url":"u","sha256":"s","size":1.5}})", "tipo errado em \"size\""},
      {R"({"version":"1","appimage":{"url":"u","sha256":"s","size":18446744073709551616}})", "tipo errado em \"size\""},
      {R"({"version":"1","appimage":{"url":"u","sha256":"s","size":"1"}})", "tipo errado em \"size\""},
      {R"({"version":"1","appimage":{"url":"u","sha256":"s"}})", "\"size\" ausente"},
      {R"({"appimage":{"url":"u","sha256":"s","size":1}})", "\"version\" ausente"},
      {R"({"version":"1","notes":null,"appimage":{"url":"u","sha256":"s","size":1}})", "tipo errado em \"notes\""},
      {R"([1])", "precisa ser um objeto"},
  };
  for (const auto& row : rows) {
    auto m = parse_manifest(row.text);
    ASSERT_FALSE(m) << row.text;
    EXPECT_EQ(m.error().kind, UpdateError::Kind::Manifest);
    EXPECT_NE(m.error().detail.find(row.message), std::string::npos) << row.text << " -> " << m.error().detail;
  }
}

TEST(Manifest, TrailingTextAndPositionsAreReported) {
  auto trailing = parse_manifest(std::string(kGood) + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, UpdateError::Kind::Manifest);

  auto repeated = parse_manifest("{\n  \"version\": \"1\",\n  \"version\": \"2\"}");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().detail.find("linha 3"), std::string::npos) << repeated.error().detail;
  EXPECT_EQ(fmt::format("{}", repeated.error()).rfind("manifesto inválido: ", 0), 0u);
}

TEST(Version, ComparesDottedNumbersBeforeTheDash) {
  EXPECT_EQ(parse_version("1.2.3-beta"), (VersionTriple{1, 2, 3}));
  EXPECT_EQ(parse_version("v1.0.0"), (VersionTriple{0, 0, 0}));
  EXPECT_EQ(parse_version("2"), (VersionTriple{2, 0, 0}));
  EXPECT_EQ(parse_version("1.x.4"), (VersionTriple{1, 0, 4}));
  EXPECT_EQ(parse_version("99999999999999999999.1"), (VersionTriple{0, 1, 0}));

  auto offer_for = [](std::string version, std::string url) {
    return update_check(LinuxManifest{std::move(version), {std::move(url), "ab", 1}, ""});
  };
  EXPECT_TRUE(offer_for("0.8.5", "https://h/a.AppImage"));
  EXPECT_TRUE(offer_for("0.10.0", "https://h/a.AppImage")) << "numbers, not text";
  EXPECT_FALSE(offer_for("0.8.4", "https://h/a.AppImage"));
  EXPECT_FALSE(offer_for("v1.0.0", "https://h/a.AppImage"));
  EXPECT_FALSE(offer_for("0.9.0", "https://h/a.tar.gz")) << "not an AppImage";
}

TEST(DownloadName, OnlyAPlainAppImageNameIsKept) {
  struct Row {
    std::string_view url;
    std::string_view name;
  };
  const Row rows[] = {
      {"https://h/d/zorvane-0.9.0.AppImage", "zorvane-0.9.0.AppImage"},
      {"https://h/d/z.AppImage?token=1/x.AppImage", "z.AppImage"},
      {"https://h/d/z.AppImage#frag", "z.AppImage"},
      {"https://h/d/a%2F..%2Fb.AppImage", "zorvane-app-update.AppImage"},
      {"https://h/d/..", "zorvane-app-update.AppImage"},
      {"https://h/d/.hidden.AppImage", "zorvane-app-update.AppImage"},
      {"https://h/d/-rf.AppImage", "zorvane-app-update.AppImage"},
      {"https://h/d/with%20space.AppImage", "zorvane-app-update.AppImage"},
      {"https://h/d/z%2DA.AppImage", "z-A.AppImage"},
      {"https://h/d/", "zorvane-app-update.AppImage"},
      {"https://h/d/z.tar.gz", "zorvane-app-update.AppImage"},
      {"not a url", "zorvane-app-update.AppImage"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(download_name(std::string(row.url)), row.name) << row.url;
}

TEST(WorkerState, StagedVersionWinsOverTheSameOffer) {
  const runtime::MonoTime now{};
  auto offer = [](std::string version) {
    return UpdateOffer{std::move(version), {"https://h/z.AppImage", "ab", 1}, "", UpdateKind::AppImage};
  };
  WorkerState state;
  EXPECT_EQ(apply_manifest(state, std::nullopt, now), UpdateStatus(status::UpToDate{now}));
  EXPECT_EQ(apply_manifest(state, offer("0.9.0"), now), UpdateStatus(status::Available{offer("0.9.0")}));
  state.staged = Staging{"0.9.0", "/a/z.AppImage"};
  EXPECT_EQ(apply_manifest(state, offer("0.9.0"), now), UpdateStatus(status::Staged{"0.9.0", "/a/z.AppImage"}));
  EXPECT_EQ(apply_manifest(state, offer("0.9.1"), now), UpdateStatus(status::Available{offer("0.9.1")}));
  EXPECT_EQ(apply_manifest(state, std::nullopt, now), UpdateStatus(status::Staged{"0.9.0", "/a/z.AppImage"}));
}

}  // namespace
}  // namespace zorvane::update
