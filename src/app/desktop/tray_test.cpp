#include "app/desktop/tray.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <thread>

#include "app/desktop/tray_icon.hpp"
#include "app/runtime/test_env.hpp"

namespace zorvane::tray {
namespace {

using namespace std::chrono_literals;

// A PNG of 2 × 1 pixels in the given colour type and depth, written with libpng.
std::vector<std::uint8_t> make_png(int color_type, int depth, std::vector<std::uint8_t> row,
                                   std::vector<png_color> palette = {}) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 1, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(DecodeIcon, EveryFormatBecomesEightBitRgba) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> rgba;
  };
  const Row rows[] = {
      {"rgba8", make_png(PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"rgb8", make_png(PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
      {"gray1", make_png(PNG_COLOR_TYPE_GRAY, 1, {0b10000000}), {255, 255, 255, 255, 0, 0, 0, 255}},
      {"gray-alpha8", make_png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 10, 11, 12}), {9, 9, 9, 10, 11, 11, 11, 12}},
      {"rgba16",
       make_png(PNG_COLOR_TYPE_RGBA, 16, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0}),
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"palette",
       make_png(PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{10, 20, 30}, {40, 50, 60}}),
       {40, 50, 60, 255, 10, 20, 30, 255}},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.png.empty()) << row.name;
    auto icon = decode_icon(row.png);
    ASSERT_TRUE(icon) << row.name << ": " << icon.error();
    EXPECT_EQ(icon->width, 2u);
    EXPECT_EQ(icon->height, 1u);
    EXPECT_EQ(icon->rgba, row.rgba) << row.name;
  }
  const std::uint8_t garbage[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_icon(garbage));
  auto cut = make_png(PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decode_icon(cut)) << "a truncated file";
}

TEST(DecodeIcon, EmbeddedIcons) {
  auto small = decode_icon(icon_png_64());
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 64u);
  EXPECT_EQ(small->rgba.size(), 64u * 64u * 4u);
  auto large = decode_icon(icon_png_256());
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->height, 256u);
}

// The frame answers its most urgent event, so a revoke is never lost behind a later "Abrir".
TEST(TrayEvents, PollAnswersByPriority) {
  struct Row {
    std::vector<TrayEvent> sent;
    std::uint8_t answer;
  };
  using E = TrayEvent;
  const Row rows[] = {
      {{}, kNoEvent},
      {{E::Show}, 0},
      {{E::RevokeControl, E::Show}, 1},
      {{E::Show, E::RevokeControl, E::Show}, 1},
      {{E::Quit, E::RevokeControl, E::Show}, 2},
      {{E::Show, E::Quit}, 2},
  };
  for (const auto& row : rows) {
    auto [sender, receiver] = runtime::unbounded<TrayEvent>();
    for (auto e : row.sent)
      ASSERT_TRUE(sender.try_send(e));
    EXPECT_EQ(drain_events(receiver), row.answer);
    EXPECT_EQ(drain_events(receiver), kNoEvent) << "drained";
  }
}

TEST(TrayIcons, DataFolderIgnoresARelativeXdgDataHome) {
  runtime::DesktopEnv desktop;
  desktop.home = "/home/u";
  desktop.data_home = "relative/data";
  EXPECT_EQ(user_data_dir(desktop), std::filesystem::path("/home/u/.local/share"));
  desktop.data_home = "/x/data";
  EXPECT_EQ(user_data_dir(desktop), std::filesystem::path("/x/data"));
  EXPECT_EQ(theme_icon_path("/x/data", 64), std::filesystem::path("/x/data/icons/hicolor/64x64/apps/zorvane-app.png"));
}

// A probe that answers what the test sets and can be held back.
struct FakeProbe {
  std::mutex mutex;
  std::condition_variable cv;
  bool answer = false;
  bool hold = false;
  int calls = 0;
  bool operator()() {
    std::unique_lock lock(mutex);
    ++calls;
    cv.wait(lock, [&] { return !hold; });
    return answer;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

template <class F>
bool eventually(F done, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return done();
}

TEST(HostWatch, ReprobesAfterTenSecondsOfVirtualTime) {
  runtime::ManualClock clock;
  auto probe = std::make_shared<FakeProbe>();
  probe->answer = true;
  HostWatch watch(clock, [probe] { return (*probe)(); });
  watch.start(5s);
  EXPECT_EQ(probe->count(), 1);
  EXPECT_TRUE(watch.poll());
  clock.advance(9900ms);
  EXPECT_TRUE(watch.poll());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe->count(), 1) << "re-probed before 10 s";
  {
    std::lock_guard lock(probe->mutex);
    probe->answer = false;
  }
  clock.advance(100ms);
  (void)watch.poll();
  ASSERT_TRUE(eventually([&] { return probe->count() == 2; }));
  EXPECT_TRUE(eventually([&] { return !watch.poll(); })) << "the new answer lands";
}

// A probe stuck on a silent bus never holds the frame: `poll` answers at once and the late answer still lands.
TEST(HostWatch, AStuckProbeNeverBlocksPoll) {
  runtime::ManualClock clock;
  auto probe = std::make_shared<FakeProbe>();
  probe->hold = true;
  probe->answer = true;
  HostWatch watch(clock, [probe] { return (*probe)(); });
  auto before = std::chrono::steady_clock::now();
  watch.start(300ms);
  EXPECT_FALSE(watch.poll());
  clock.advance(30s);
  EXPECT_FALSE(watch.poll());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(probe->count(), 1) << "one probe at a time";
  probe->release();
  EXPECT_TRUE(eventually([&] { return watch.poll(); }));
}

}  // namespace
}  // namespace zorvane::tray
