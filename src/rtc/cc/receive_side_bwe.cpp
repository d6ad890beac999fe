#include "rtc/cc/receive_side_bwe.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::uint32_t kWrap = 1u << 24;
// Far enough from zero that packets reordered behind the first stay positive.
constexpr std::int64_t kUnitsBase = std::int64_t{1} << 30;

double ms(Duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

ReceiveSideBwe::ReceiveSideBwe(double min_bps, double max_bps) : aimd_(min_bps, min_bps, max_bps) {}

void ReceiveSideBwe::on_packet(std::uint32_t abs_send_time, Instant arrival, std::size_t bytes) {
  abs_send_time &= kWrap - 1;
  if (!origin_) {
    origin_ = arrival;
    send_units_ = kUnitsBase;
  } else {
    // The nearest reading of the 24-bit clock: forward up to half its span, else back.
    std::int64_t diff = static_cast<std::int64_t>((abs_send_time - last_raw_) & (kWrap - 1));
    if (diff >= static_cast<std::int64_t>(kWrap / 2)) diff -= kWrap;
    send_units_ += diff;
  }
  last_raw_ = abs_send_time;
  const Instant sent = Instant{} + std::chrono::duration_cast<Duration>(
                                       std::chrono::microseconds(send_units_ * 1'000'000 / (std::int64_t{1} << 18)));
  const Duration since = arrival - *origin_;

  incoming_.on_packet(since, bytes);
  const std::optional<double> incoming = incoming_.bitrate();
  if (auto d = inter_arrival_.on_packet(sent, since, arrival, bytes))
    trendline_.update(ms(d->arrival), ms(d->send), ms(since));
  if (!incoming) return;
  if (!started_) {
    // The first measured rate is where the estimate starts.
    started_ = true;
    aimd_.set_estimate(arrival, *incoming);
    return;
  }
  if (trendline_.state() == BandwidthUsage::Overusing) {
    if (aimd_.time_to_reduce_further(arrival, *incoming))
      aimd_.update(arrival, BandwidthUsage::Overusing, incoming);
  } else {
    aimd_.update(arrival, trendline_.state(), incoming);
  }
}

std::optional<double> ReceiveSideBwe::estimate() const {
  if (!started_) return std::nullopt;
  return aimd_.estimate();
}

}  // namespace zorvane::rtc
