#pragma once
#include "rtc/engine/config.hpp"

// The engine configuration every media leg starts from.
namespace zorvane::client {

// RTP mode, the 14-entry codec table (H.264, H.265, VP9, AV1, VP8, H.265 Main 10, Opus), statistics every
// second, a 4096-packet loss window and absolute capture time at extension id 5. Without `retransmission`
// no video entry has an RTX payload type or NACK; Opus keeps both.
rtc::Config build_rtc(bool retransmission);

// Replaces any Opus entry with Opus 111 (RTX 112, NACK on) at the end of the table and keeps the last 100
// audio packets for retransmission.
rtc::Config build_rtc_with_opus(rtc::Config config);

}  // namespace zorvane::client
