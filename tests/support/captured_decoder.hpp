#pragma once
// Turns the packets a capture pipeline queued back into pictures: each payload gets an RTP header again (its own
// sequence numbers, the packet's timestamp and marker) and goes through GStreamer's depayloader and decoder into
// RGBA, so a test can check what really left the encoder.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/media/captured_packet.hpp"

namespace zorvane::test {

struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  // The colour (0xRRGGBB) at the centre of the picture.
  std::uint32_t centre() const { return pixel(width / 2, height / 2); }
  // The colour (0xRRGGBB) at a point of the picture.
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    std::size_t at = (std::size_t{y} * width + x) * 4;
    return (std::uint32_t{rgba[at]} << 16) | (std::uint32_t{rgba[at + 1]} << 8) | rgba[at + 2];
  }
};

// True when each channel of `a` is within `slack` of `b`'s (lossy coding moves colours a little).
inline bool near_colour(std::uint32_t a, std::uint32_t b, int slack = 40) {
  for (int shift : {16, 8, 0}) {
    int ca = static_cast<int>((a >> shift) & 0xFF);
    int cb = static_cast<int>((b >> shift) & 0xFF);
    if (ca - cb > slack || cb - ca > slack) return false;
  }
  return true;
}

class CapturedDecoder {
 public:
  // `encoding` is the RTP encoding name: "H264", "H265", "VP9".
  explicit CapturedDecoder(const std::string& encoding = "H264") {
    std::string depay = encoding == "H264"   ? "rtph264depay ! h264parse ! avdec_h264"
                        : encoding == "H265" ? "rtph265depay ! h265parse ! avdec_h265"
                                             : "rtpvp9depay ! vp9dec";
    std::string text =
        "appsrc name=in is-live=true format=time caps=application/x-rtp,media=video,clock-rate=90000,"
        "encoding-name=" +
        encoding + ",payload=96 ! " + depay + " ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false";
    pipeline_ = gst_parse_launch(text.c_str(), nullptr);
    if (pipeline_ == nullptr) return;
    in_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
      static_cast<CapturedDecoder*>(data)->take(sink);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  CapturedDecoder(const CapturedDecoder&) = delete;
  CapturedDecoder& operator=(const CapturedDecoder&) = delete;
  ~CapturedDecoder() {
    if (pipeline_ == nullptr) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(in_);
    gst_object_unref(pipeline_);
  }

  // Feeds one packet with the given wire timestamp (the packet's own when none) and the next sequence number.
  void push(const capture::CapturedPacket& packet, std::optional<std::uint32_t> timestamp = std::nullopt,
            std::optional<std::uint16_t> sequence = std::nullopt) {
    auto size = static_cast<guint>(packet.payload.size());
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(size, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_ssrc(&rtp, 0x5eed);
    gst_rtp_buffer_set_seq(&rtp, sequence ? *sequence : seq_++);
    gst_rtp_buffer_set_timestamp(&rtp, timestamp ? *timestamp : packet.rtp_timestamp);
    gst_rtp_buffer_set_marker(&rtp, packet.marker);
    if (size > 0) std::memcpy(gst_rtp_buffer_get_payload(&rtp), packet.payload.data(), size);
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(buffer) = packet.pts ? *packet.pts : GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(in_), buffer);
  }

  std::size_t pictures() const { return count_.load(); }
  std::optional<DecodedPicture> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void take(GstAppSink* sink) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return;
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0;
    int h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    DecodedPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      picture.rgba.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    {
      std::lock_guard lock(mutex_);
      last_ = std::move(picture);
    }
    count_.fetch_add(1);
  }

  GstElement* pipeline_ = nullptr;
  GstElement* in_ = nullptr;
  std::uint16_t seq_ = 1000;
  std::atomic<std::size_t> count_{0};
  mutable std::mutex mutex_;
  std::optional<DecodedPicture> last_;
};

}  // namespace zorvane::test
