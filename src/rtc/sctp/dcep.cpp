#include "rtc/sctp/dcep.hpp"

#include <algorithm>

#include "base/overloaded.hpp"
#include "rtc/base/bytes.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::uint8_t kMessageAck = 0x02;
constexpr std::uint8_t kMessageOpen = 0x03;
constexpr std::size_t kOpenHeaderLen = 12;

std::optional<DcepChannelType> channel_type_from(std::uint8_t v) {
  switch (v) {
    case 0x00:
    case 0x80:
    case 0x01:
    case 0x81:
    case 0x02:
    case 0x82:
      return static_cast<DcepChannelType>(v);
    default:
      return std::nullopt;
  }
}

}  // namespace

DataChannelReliability DcepOpen::reliability() const {
  switch (static_cast<std::uint8_t>(type) & 0x7f) {
    case 0x01:
      return DataChannelReliability::MaxRetransmits;
    case 0x02:
      return DataChannelReliability::MaxPacketLifetime;
    default:
      return DataChannelReliability::Reliable;
  }
}

DcepChannelType dcep_channel_type(bool ordered, DataChannelReliability reliability) {
  std::uint8_t v = 0x00;
  if (reliability == DataChannelReliability::MaxRetransmits) v = 0x01;
  if (reliability == DataChannelReliability::MaxPacketLifetime) v = 0x02;
  if (!ordered) v |= 0x80;
  return static_cast<DcepChannelType>(v);
}

namespace {

void encode_open(std::vector<std::uint8_t>& out, const DcepOpen& open) {
  ByteWriter w(out);
  // The length fields are 16 bits wide: longer texts are cut rather than written inconsistent.
  const std::size_t label_len = std::min<std::size_t>(open.label.size(), 0xffff);
  const std::size_t protocol_len = std::min<std::size_t>(open.protocol.size(), 0xffff);
  out.reserve(kOpenHeaderLen + label_len + protocol_len);
  w.u8(kMessageOpen);
  w.u8(static_cast<std::uint8_t>(open.type));
  w.u16(open.priority);
  w.u32(open.reliability_value);
  w.u16(static_cast<std::uint16_t>(label_len));
  w.u16(static_cast<std::uint16_t>(protocol_len));
  w.text(std::string_view(open.label).substr(0, label_len));
  w.text(std::string_view(open.protocol).substr(0, protocol_len));
}

}  // namespace

std::vector<std::uint8_t> encode_dcep(const DcepMessage& message) {
  std::vector<std::uint8_t> out;
  std::visit(overloaded{
                 [&](const DcepOpen& open) { encode_open(out, open); },
                 [&](const DcepAck&) { ByteWriter(out).u8(kMessageAck); },
             },
             message);
  return out;
}

Result<DcepMessage> parse_dcep(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  auto kind = r.u8();
  if (!kind) return fail(Error::Kind::Parse, "data channel: empty control message");
  if (*kind == kMessageAck) return DcepAck{};
  if (*kind != kMessageOpen) return fail(Error::Kind::Parse, "data channel: unknown control message");
  auto type = r.u8();
  auto priority = r.u16();
  auto reliability = r.u32();
  auto label_len = r.u16();
  auto protocol_len = r.u16();
  if (!protocol_len) return fail(Error::Kind::Parse, "data channel: short open message");
  auto channel_type = channel_type_from(*type);
  if (!channel_type) return fail(Error::Kind::Parse, "data channel: unknown channel type");
  auto label = r.take(*label_len);
  auto protocol = label ? r.take(*protocol_len) : std::nullopt;
  if (!protocol) return fail(Error::Kind::Parse, "data channel: open message shorter than its lengths");
  DcepOpen open;
  open.type = *channel_type;
  open.priority = *priority;
  open.reliability_value = *reliability;
  open.label.assign(label->begin(), label->end());
  open.protocol.assign(protocol->begin(), protocol->end());
  return open;
}

}  // namespace zorvane::rtc
