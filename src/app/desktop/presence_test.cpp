#include "app/desktop/presence.hpp"

#include <gtest/gtest.h>

#include "protocol/utf8.hpp"

namespace zorvane::presence {
namespace {

std::size_t scalars(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    auto d = protocol::utf8::decode_first(text);
    text.remove_prefix(d ? d->length : 1);
    ++n;
  }
  return n;
}

// The cut counts characters, not bytes: 128 two-byte letters stay whole, 129 become 127 and "…".
TEST(ActivityTexts, CutCountsScalarValues) {
  struct Row {
    std::size_t letters;
    std::string letter;
    bool cut;
  };
  const Row rows[] = {{128, "é", false}, {129, "é", true}, {128, "a", false}, {129, "a", true}, {200, "😀", true}};
  for (const auto& row : rows) {
    PresenceState s;
    std::string name;
    for (std::size_t i = 0; i < row.letters; ++i)
      name += row.letter;
    s.watching = name.substr(0, name.size());
    s.room_url = "https://h/r";
    auto [first, second] = activity_texts(s);
    const std::string full = "Assistindo " + name;
    if (scalars(full) <= 128) {
      EXPECT_EQ(first, full);
      continue;
    }
    EXPECT_EQ(scalars(first), 128u) << row.letter << row.letters;
    EXPECT_TRUE(first.ends_with("…"));
    EXPECT_TRUE(protocol::utf8::is_valid(first)) << "no character split";
  }
}

TEST(ActivityTexts, Lines) {
  PresenceState s;
  EXPECT_EQ(activity_texts(s), (std::pair<std::string, std::string>{"Aguardando uma sala", "sozinho na sala"}));
  s.room_url = "https://h/r";
  s.members = 3;
  EXPECT_EQ(activity_texts(s), (std::pair<std::string, std::string>{"Na sala", "3 na sala"}));
  s.transmitting = true;
  EXPECT_EQ(activity_texts(s).second, "ninguém assistindo ainda");
  s.watchers = 1;
  EXPECT_EQ(activity_texts(s).second, "1 assistindo");
  auto activity = activity_json(s);
  EXPECT_FALSE(activity.contains("timestamps"));
  EXPECT_EQ(activity["buttons"][0]["label"], "Assistir na página");
}

}  // namespace
}  // namespace zorvane::presence
