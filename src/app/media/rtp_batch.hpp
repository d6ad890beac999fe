#pragma once
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "app/media/gst_ref.hpp"

// Video packets pushed into a receive pipeline's "src" a list at a time.
namespace zorvane::decode {

// Packets taken in one pass over the engine's output, each stamped with the pipeline running time it was taken
// at. Pushed as one list, they wake the pipeline's streaming thread once per pass instead of once per packet; the
// stamps keep each packet's own arrival, where the source's own stamping would give the whole list one time.
struct RtpBatch {
  media::MiniRef<GstBufferList> list;
};

// Adds one packet to the batch, without a copy, arrived at `arrival_ns` of pipeline running time.
void batch_rtp(RtpBatch& batch, std::vector<std::uint8_t> packet, std::uint64_t arrival_ns);

// Pushes the batch into "src" and empties it; true when it was empty, false when the source refused it.
bool push_rtp(GstAppSrc* source, RtpBatch& batch);

}  // namespace zorvane::decode
