// The engine's data channels: SCTP (rtc/sctp) carried as DTLS application data.
#include <algorithm>

#include "base/overloaded.hpp"
#include "rtc/engine/engine_state.hpp"

namespace zorvane::rtc {
namespace {

DataChannelReliability reliability_of(Reliability r) {
  switch (r) {
    case Reliability::Reliable:
      return DataChannelReliability::Reliable;
    case Reliability::MaxRetransmits:
      return DataChannelReliability::MaxRetransmits;
    case Reliability::MaxPacketLifetime:
      return DataChannelReliability::MaxPacketLifetime;
  }
  return DataChannelReliability::Reliable;
}

}  // namespace

ChannelId SdpChanges::add_channel(ChannelConfig config) {
  // Only in-band (DCEP) channels are opened; the handle is the data channels' own.
  DataChannelParams params;
  params.label = config.label;
  params.protocol = config.protocol;
  params.ordered = config.ordered;
  params.reliability = reliability_of(config.reliability);
  params.reliability_value = config.reliability_value;
  const ChannelId id = engine_->channels_.create(std::move(params));
  engine_->dirty_ = true;
  channels_.emplace_back(id, std::move(config));
  return id;
}

Result<bool> EngineState::ChannelView::write(bool binary, std::span<const std::uint8_t> bytes) {
  return channels_->write(id_, binary, bytes);
}

std::size_t EngineState::ChannelView::buffered_amount() const {
  return channels_->buffered_amount(id_);
}

Channel* EngineState::channel(ChannelId id) {
  dirty_ = true;
  if (!channels_.is_open(id)) return nullptr;
  return &channel_views_.try_emplace(id, &channels_, id).first->second;
}

void EngineState::pump_channels(Instant now) {
  if (!dtls_) return;
  const bool connected = dtls_->state() == DtlsEndpoint::State::Connected;
  if (connected) {
    const auto data = std::find_if(media_.begin(), media_.end(), [](const std::unique_ptr<Media>& m) {
      return m->application() && !m->spec().rejected;
    });
    const bool negotiated = data != media_.end();
    if (negotiated && !channels_.started()) {
      SctpPorts ports;
      if (auto remote = (*data)->spec().remote_sctp_port) ports.remote = *remote;
      channels_.set_remote_max_message_size((*data)->spec().remote_max_message_size);
      if (auto r = channels_.start(dtls_->role(), now, ports); !r && !pending_error_) pending_error_ = r.error();
    }
    while (auto packet = dtls_->poll_app_data())
      if (negotiated) channels_.handle_packet(now, *packet);
  } else if (channels_.started()) {
    // DTLS has ended, so nothing more reaches SCTP: the channels are closed now rather than at SCTP's timeout.
    channels_.close();
  }
  while (auto packet = channels_.poll_transmit())
    if (connected) dtls_->write(*packet);
  while (auto e = channels_.poll_event()) {
    events_.push_back(
        std::visit(overloaded{
                       [](sctp::ChannelOpen&& v) -> Event {
                         return ChannelOpen{v.id, std::move(v.label)};
                       },
                       [](sctp::ChannelData&& v) -> Event {
                         return ChannelData{v.id, v.binary, std::move(v.bytes)};
                       },
                       [this](sctp::ChannelClose&& v) -> Event {
                         channel_views_.erase(v.id);
                         return ChannelClose{v.id};
                       },
                       [](sctp::ChannelBufferedAmountLow&& v) -> Event { return ChannelBufferedAmountLow{v.id}; },
                   },
                   std::move(*e)));
  }
}

}  // namespace zorvane::rtc
