#include "app/media/captured_packet.hpp"

#include <gst/rtp/gstrtpbuffer.h>

#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "app/media/gst_ref.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::capture {

namespace {

void release_context(gpointer data) {
  delete static_cast<RtpSinkContext*>(data);
}

std::uint64_t clock_rate(const PacketTrack& track) {
  return std::holds_alternative<track::Audio>(track) ? 48000 : 90000;
}

}  // namespace

GstFlowReturn on_rtp_sample(GstAppSink* sink, gpointer data) {
  const auto& ctx = *static_cast<const RtpSinkContext*>(data);
  auto sample = media::MiniRef<GstSample>::adopt(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (buffer == nullptr) return GST_FLOW_ERROR;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return GST_FLOW_ERROR;
  guint length = gst_rtp_buffer_get_payload_len(&rtp);
  const std::uint8_t* payload = nullptr;
  if (length > 0) {
    payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    if (payload == nullptr) {
      gst_rtp_buffer_unmap(&rtp);
      return GST_FLOW_ERROR;
    }
  }
  CapturedPacket packet{
      ctx.track,
      GST_BUFFER_PTS_IS_VALID(buffer) ? std::optional<std::uint64_t>(GST_BUFFER_PTS(buffer)) : std::nullopt,
      std::chrono::steady_clock::now(),
      length > 0 ? rtc::SharedBytes(std::vector<std::uint8_t>(payload, payload + length)) : rtc::SharedBytes(),
      ctx.epoch,
      gst_rtp_buffer_get_timestamp(&rtp),
      gst_rtp_buffer_get_marker(&rtp) != FALSE,
  };
  gst_rtp_buffer_unmap(&rtp);
  // A full or closed queue loses the packet; the pipeline goes on.
  if (!ctx.packets.try_send(std::move(packet))) ctx.dropped->fetch_add(1, std::memory_order_relaxed);
  return GST_FLOW_OK;
}

void install_rtp_sink(GstAppSink* sink, RtpSinkContext context) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_rtp_sample;
  gst_app_sink_set_callbacks(sink, &callbacks, new RtpSinkContext(std::move(context)), release_context);
}

std::pair<std::uint64_t, std::uint64_t> rtp_timestamp_extend(RtpClockState& state, const CapturedPacket& packet) {
  std::uint64_t elapsed =
      packet.arrival > state.base
          ? static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(packet.arrival - state.base).count())
          : 0;
  // elapsed × rate / 1e9 without overflow: whole seconds and the rest apart.
  std::uint64_t rate = clock_rate(packet.track);
  std::uint64_t expected = elapsed / 1'000'000'000U * rate + elapsed % 1'000'000'000U * rate / 1'000'000'000U;
  auto [it, fresh] = state.tracks.try_emplace(packet.track);
  auto& entry = it->second;
  if (fresh) entry = RtpClockState::Entry{packet.epoch, expected, expected, packet.rtp_timestamp};

  std::uint64_t start = 0;
  std::uint32_t previous = 0;
  if (entry.epoch == packet.epoch) {
    start = entry.extended;
    previous = entry.last_rtp;
  } else {
    entry.epoch = packet.epoch;
    start = std::max(expected, entry.highest + 1);
    previous = packet.rtp_timestamp;
  }
  std::uint64_t result = start + static_cast<std::uint32_t>(packet.rtp_timestamp - previous);
  entry.highest = std::max(entry.highest, result);
  entry.last_rtp = packet.rtp_timestamp;
  entry.extended = result;
  return {result, entry.highest};
}

std::uint64_t PacketCounters::next(const PacketTrack& track) {
  auto [it, fresh] = next_.try_emplace(track, start_);
  return it->second++;
}

std::uint64_t parse_seq_advance(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view v = *value;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && space(v.front()))
    v.remove_prefix(1);
  while (!v.empty() && space(v.back()))
    v.remove_suffix(1);
  return protocol::parse_decimal(v, std::numeric_limits<std::uint64_t>::max(), protocol::LeadingPlus::Allowed)
      .value_or(0);
}

std::uint64_t seq_advance_from_env() {
  const char* value = std::getenv("ZORVANE_TEST_SEQ_ADVANCE");
  return parse_seq_advance(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace zorvane::capture
