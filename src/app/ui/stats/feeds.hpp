#pragma once
// The feeds the diagnostics sheet can inspect (the own transmission and the members' streams), each with the
// texts the sheet shows for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/clock.hpp"
#include "app/session/shared_state.hpp"
#include "app/ui/stats/history.hpp"

namespace zorvane::ui::stats {

inline constexpr const char* kQualityTexts[] = {"Sem medição", "Excelente", "Estável", "Atenção", "Crítico"};

// The dot colour of a quality 0..4 in the feed list and the banner's text colour.
std::uint32_t quality_dot_design(std::uint8_t quality);

// The own transmission's statistics count while at most this many whole seconds old.
inline constexpr std::int64_t kSendStatsWholeSeconds = 4;

// What a feed entry is built with besides the state: the frame's instant and whether the window paints HDR.
struct FeedContext {
  runtime::MonoTime now;
  bool hdr_output = false;
};

struct FeedEntry {
  StreamKey key;
  std::string title;
  std::string hover;
  std::string caption;
  // The feed subtitle of a member's stream; the codec and size of the own transmission.
  std::string subtitle;
  std::optional<std::uint64_t> bitrate_bps;
  // Media samples exist for the feed.
  bool live = false;
  std::uint8_t quality = 0;
  // Row values, "—" when unknown.
  std::string fps;
  std::string rate_line;
  std::string resolution;
  std::string jitter;
  std::string server_rtt;
  std::string loss;
  std::string video_buffer;
  std::string audio;
  std::string av_sync;
  std::uint32_t av_sync_design = 0xDFE2ED;
  std::string codec_chip;
  std::string signal_chip;
  std::string client_chip;
  std::string packets;
  std::string nacks_plis;
};

// The feed keys of the copy, in list order: the own transmission while live, then every transmitting member.
std::vector<StreamKey> feed_keys(const session::SharedSessionState& copy);

// One feed's entry.
FeedEntry feed_inspection_rows(const session::SharedSessionState& copy, const StreamKey& key, const FeedContext& fc);

// The quality 0..4 of a feed (see `kQualityTexts`).
std::uint8_t feed_quality(const session::SharedSessionState& copy, const StreamKey& key, runtime::MonoTime now);

// Row formats.
std::string fps_text(std::optional<float> rate, std::optional<std::uint32_t> target);
std::string ms_text(std::optional<float> ms);
std::string percent2_text(std::optional<float> pct);
std::string av_sync_text(std::optional<std::int64_t> offset_ms);
// Green up to 45 ms either way, amber to 90 ms, red beyond.
std::uint32_t av_sync_design(std::int64_t offset_ms);
// "{:.1}%" with a decimal comma; "—" when not finite.
std::string percent_comma(float pct);

}  // namespace zorvane::ui::stats
