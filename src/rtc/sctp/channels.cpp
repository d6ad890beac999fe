#include "rtc/sctp/channels.hpp"

#include <algorithm>

#include "base/overloaded.hpp"
#include "rtc/sctp/sctp_stack.hpp"

namespace zorvane::rtc {
namespace {

// Packets that arrive before start() (the other side's INIT can overtake our DTLS completion) wait this many.
constexpr std::size_t kMaxEarlyPackets = 32;

bool user_ppid(std::uint32_t p) {
  return p == ppid::kString || p == ppid::kBinary || p == ppid::kStringEmpty || p == ppid::kBinaryEmpty ||
         p == ppid::kStringPartial || p == ppid::kBinaryPartial;
}

}  // namespace

Channels::~Channels() = default;

ChannelId Channels::create(DataChannelParams params) {
  const ChannelId id = next_id_++;
  Channel c;
  c.params = std::move(params);
  auto& ch = channels_.emplace(id, std::move(c)).first->second;
  if (started()) {
    // The role is known: the stream id is given now and the OPEN goes out once the association is up.
    assign_stream(id, ch);
    process();
  }
  return id;
}

Result<void> Channels::start(DtlsRole role, Instant now, SctpPorts ports) {
  if (started()) return fail(Error::Kind::State, "data channels already started");
  role_ = role;
  now_ = now;
  for (auto& [id, c] : channels_)
    if (c.state == State::Pending) assign_stream(id, c);
  auto association = SctpAssociation::create(ports);
  if (!association) return std::unexpected(association.error());
  association_ = std::move(*association);
  SctpStack::instance().tick(now);
  if (auto r = association_->connect(); !r) return r;
  while (!early_.empty()) {
    association_->handle_packet(early_.front());
    early_.pop_front();
  }
  process();
  return {};
}

void Channels::handle_packet(Instant now, std::span<const std::uint8_t> bytes) {
  now_ = now;
  if (!started()) {
    if (early_.size() < kMaxEarlyPackets) early_.emplace_back(bytes.begin(), bytes.end());
    return;
  }
  SctpStack::instance().tick(now);
  association_->handle_packet(bytes);
  process();
}

void Channels::handle_timeout(Instant now) {
  now_ = now;
  if (!started()) return;
  SctpStack::instance().tick(now);
  process();
}

std::optional<Instant> Channels::next_timeout() const {
  if (!started() || down_ || !now_) return std::nullopt;
  return *now_ + SctpStack::kTickInterval;
}

std::optional<std::vector<std::uint8_t>> Channels::poll_transmit() {
  if (!association_ || !association_->has_queued()) return std::nullopt;
  return association_->poll_packet();
}

std::optional<sctp::ChannelEvent> Channels::poll_event() {
  if (started()) process();
  if (events_.empty()) return std::nullopt;
  auto e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void Channels::set_remote_max_message_size(std::optional<std::uint32_t> announced) {
  if (!announced)
    remote_max_message_ = kDefaultRemoteMaxMessage;
  else if (*announced == 0)
    remote_max_message_.reset();
  else
    remote_max_message_ = *announced;
}

Result<bool> Channels::write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes) {
  auto* c = find(id);
  if (c == nullptr || c->state != State::Open || !association_ || down_) return false;
  // The other side would drop it or end the association: refused whole, like a message over the budget.
  if (remote_max_message_ && bytes.size() > *remote_max_message_) return false;
  // SCTP cannot carry an empty message: it travels as one byte under its own PPID (RFC 8831 section 6.6).
  static constexpr std::uint8_t kEmpty[1] = {0};
  const auto payload = bytes.empty() ? std::span<const std::uint8_t>(kEmpty) : bytes;
  if (payload.size() > kBufferBudget - std::min(buffered_total_, kBufferBudget)) return false;
  const std::uint32_t ppid = binary ? (bytes.empty() ? ppid::kBinaryEmpty : ppid::kBinary)
                                    : (bytes.empty() ? ppid::kStringEmpty : ppid::kString);
  SctpSendOptions options;
  options.unordered = !c->params.ordered && c->acked;
  options.reliability = c->params.reliability;
  options.reliability_value = c->params.reliability_value;
  switch (association_->send(*c->stream, ppid, payload, options)) {
    case SctpSendResult::Sent:
      in_flight_.push_back({id, payload.size(), true});
      in_flight_total_ += payload.size();
      c->buffered += payload.size();
      buffered_total_ += payload.size();
      return true;
    case SctpSendResult::NoRoom:
      return false;
    case SctpSendResult::Failed:
      break;
  }
  return fail(Error::Kind::State, "data channel: send failed");
}

bool Channels::is_open(ChannelId id) const {
  const auto* c = find(id);
  return c != nullptr && c->state == State::Open;
}

std::size_t Channels::buffered_amount(ChannelId id) const {
  const auto* c = find(id);
  return c == nullptr ? 0 : c->buffered;
}

const DataChannelParams* Channels::params(ChannelId id) const {
  const auto* c = find(id);
  return c == nullptr ? nullptr : &c->params;
}

std::optional<std::uint16_t> Channels::stream_id(ChannelId id) const {
  const auto* c = find(id);
  return c == nullptr ? std::nullopt : c->stream;
}

void Channels::close(ChannelId id) {
  auto* c = find(id);
  if (c == nullptr || c->state == State::Closed || c->state == State::Closing) return;
  if (c->state == State::Pending || !up_ || down_) {
    // Nothing was announced on the stream: there is nothing to reset.
    c->state = State::Closed;
    report_close(id, *c);
    forget(id);
    return;
  }
  c->state = State::Closing;
  if (!c->reset_requested) {
    c->reset_requested = true;
    pending_resets_.push_back(*c->stream);
  }
  process();
}

void Channels::close() {
  if (association_) association_->close();
  if (started()) {
    process();
  } else {
    for (auto& [id, c] : channels_)
      c.state = State::Closed;
  }
}

Channels::Channel* Channels::find(ChannelId id) {
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : &it->second;
}

const Channels::Channel* Channels::find(ChannelId id) const {
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : &it->second;
}

std::optional<std::uint16_t> Channels::free_stream() const {
  if (!role_) return std::nullopt;
  // RFC 8832 section 6: the DTLS client takes even stream ids, the server odd ones.
  const std::uint32_t first = *role_ == DtlsRole::Client ? 0 : 1;
  for (std::uint32_t s = first; s < stream_limit_; s += 2)
    if (!by_stream_.contains(static_cast<std::uint16_t>(s))) return static_cast<std::uint16_t>(s);
  return std::nullopt;
}

void Channels::assign_stream(ChannelId id, Channel& c) {
  if (c.stream) return;
  if (auto s = free_stream()) {
    c.stream = *s;
    by_stream_[*s] = id;
  }
}

void Channels::process() {
  if (!association_) return;
  if (association_->has_queued()) {
    for (auto& in : association_->take_inbound()) {
      std::visit(overloaded{
                     [this](SctpMessage&& e) { on_message(std::move(e)); },
                     [this](SctpUp&& e) { on_up(e); },
                     [this](SctpDown&&) { on_down(); },
                     [this](SctpStreamReset&& e) { on_reset(e); },
                     [this](SctpSenderDry&&) { account_queued(0); },
                 },
                 std::move(in));
    }
    if (auto queued = association_->take_queued_report()) account_queued(*queued);
  }
  flush_resets();
  open_pending();
}

void Channels::on_up(const SctpUp& up) {
  if (up_) return;
  up_ = true;
  stream_limit_ = std::min<std::uint16_t>({up.inbound_streams, up.outbound_streams, SctpAssociation::kStreams});
}

void Channels::on_down() {
  down_ = true;
  for (auto& [id, c] : channels_) {
    c.buffered = 0;
    if (c.state == State::Closed) continue;
    c.state = State::Closed;
    report_close(id, c);
  }
  in_flight_.clear();
  in_flight_total_ = 0;
  buffered_total_ = 0;
  pending_resets_.clear();
}

void Channels::on_reset(const SctpStreamReset& reset) {
  for (const auto stream : reset.streams) {
    auto it = by_stream_.find(stream);
    if (it == by_stream_.end()) continue;
    const ChannelId id = it->second;
    auto& c = channels_.at(id);
    if (reset.incoming) {
      c.incoming_reset = true;
      // The other side closed: close our direction too, as RFC 8831 section 6.7 asks.
      if (!c.reset_requested && c.state != State::Pending) {
        c.reset_requested = true;
        pending_resets_.push_back(stream);
      }
    }
    if (reset.outgoing || reset.failed) c.outgoing_reset = true;
    if (c.state == State::Pending) continue;
    if (c.state != State::Closed) c.state = c.outgoing_reset ? State::Closed : State::Closing;
    report_close(id, c);
    // Both directions are reset: the stream id is free for a new channel.
    if (c.incoming_reset && c.outgoing_reset) forget(id);
  }
}

void Channels::on_message(SctpMessage&& m) {
  if (m.ppid == ppid::kDcep) {
    auto message = parse_dcep(m.bytes);
    if (!message) return;
    std::visit(overloaded{
                   [&](DcepOpen&& open) { on_open(m.stream, std::move(open)); },
                   [&](DcepAck&&) {
                     auto it = by_stream_.find(m.stream);
                     if (it != by_stream_.end()) channels_.at(it->second).acked = true;
                   },
               },
               std::move(*message));
    return;
  }
  if (!user_ppid(m.ppid)) return;
  auto it = by_stream_.find(m.stream);
  if (it == by_stream_.end()) return;
  auto& c = channels_.at(it->second);
  if ((c.state != State::Open && c.state != State::Closing) || c.close_reported) return;
  // Data before the ACK means the ACK was lost or overtaken: the channel is acknowledged all the same.
  c.acked = true;
  const bool binary = m.ppid == ppid::kBinary || m.ppid == ppid::kBinaryEmpty || m.ppid == ppid::kBinaryPartial;
  if (m.ppid == ppid::kBinaryEmpty || m.ppid == ppid::kStringEmpty) m.bytes.clear();
  events_.push_back(sctp::ChannelData{it->second, binary, std::move(m.bytes)});
}

void Channels::on_open(std::uint16_t stream, DcepOpen&& open) {
  // A stream already in use keeps its channel; a second OPEN on it is not a new one.
  if (by_stream_.contains(stream) || stream >= stream_limit_ || down_) return;
  const ChannelId id = next_id_++;
  Channel c;
  c.params.label = std::move(open.label);
  c.params.protocol = std::move(open.protocol);
  c.params.ordered = open.ordered();
  c.params.reliability = open.reliability();
  c.params.reliability_value = open.reliability_value;
  c.params.priority = open.priority;
  c.stream = stream;
  c.state = State::Open;
  c.acked = true;
  auto& ch = channels_.emplace(id, std::move(c)).first->second;
  by_stream_[stream] = id;
  send_control(stream, DcepAck{}, id);
  ch.open_reported = true;
  events_.push_back(sctp::ChannelOpen{id, ch.params.label});
}

void Channels::open_pending() {
  if (!up_ || down_) return;
  for (auto& [id, c] : channels_) {
    if (c.state != State::Pending) continue;
    assign_stream(id, c);
    if (!c.stream || *c.stream >= stream_limit_) {
      // No stream left for it: the channel never opens.
      c.state = State::Closed;
      if (c.stream && by_stream_[*c.stream] == id) by_stream_.erase(*c.stream);
      c.stream.reset();
      continue;
    }
    DcepOpen open;
    open.type = dcep_channel_type(c.params.ordered, c.params.reliability);
    open.priority = c.params.priority;
    open.reliability_value = c.params.reliability == DataChannelReliability::Reliable ? 0 : c.params.reliability_value;
    open.label = c.params.label;
    open.protocol = c.params.protocol;
    if (!send_control(*c.stream, open, id)) continue;
    // Like browsers, the channel is usable as soon as its OPEN is sent; messages keep order until the ACK.
    c.state = State::Open;
    c.open_reported = true;
    events_.push_back(sctp::ChannelOpen{id, c.params.label});
  }
}

void Channels::flush_resets() {
  if (pending_resets_.empty() || !up_ || down_) return;
  if (association_->reset_streams(pending_resets_)) pending_resets_.clear();
}

void Channels::account_queued(std::size_t queued) {
  // SCTP acknowledges by TSN, not per channel: what it no longer holds is taken from the oldest messages first.
  std::vector<ChannelId> drained;
  while (in_flight_total_ > queued && !in_flight_.empty()) {
    auto& f = in_flight_.front();
    const std::size_t take = std::min(in_flight_total_ - queued, f.bytes);
    f.bytes -= take;
    in_flight_total_ -= take;
    if (f.user) {
      buffered_total_ -= take;
      if (auto* c = find(f.id)) {
        c->buffered -= take;
        if (c->buffered == 0 && std::find(drained.begin(), drained.end(), f.id) == drained.end())
          drained.push_back(f.id);
      }
    }
    if (f.bytes == 0) in_flight_.pop_front();
  }
  for (const auto id : drained) {
    const auto* c = find(id);
    if (c != nullptr && c->open_reported && !c->close_reported) events_.push_back(sctp::ChannelBufferedAmountLow{id});
  }
}

void Channels::report_close(ChannelId id, Channel& c) {
  if (!c.open_reported || c.close_reported) return;
  c.close_reported = true;
  events_.push_back(sctp::ChannelClose{id});
}

void Channels::forget(ChannelId id) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  if (it->second.stream) {
    auto s = by_stream_.find(*it->second.stream);
    if (s != by_stream_.end() && s->second == id) by_stream_.erase(s);
  }
  channels_.erase(it);
}

bool Channels::send_control(std::uint16_t stream, const DcepMessage& message, ChannelId id) {
  const auto bytes = encode_dcep(message);
  // DCEP messages go ordered and reliable whatever the channel's own settings.
  if (association_->send(stream, ppid::kDcep, bytes, SctpSendOptions{}) != SctpSendResult::Sent) return false;
  in_flight_.push_back({id, bytes.size(), false});
  in_flight_total_ += bytes.size();
  return true;
}

}  // namespace zorvane::rtc
