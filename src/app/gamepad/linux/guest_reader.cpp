#include "app/gamepad/linux/guest_reader.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::gamepad::linux {

namespace {

namespace k = input::kernel;
using protocol::GamepadState;

constexpr std::string_view kTarget = "zorvane_app::gamepad::linux";
constexpr std::uint16_t kBtnSouth = 304;
constexpr std::uint16_t kAbsX = 0;
constexpr std::uint16_t kAbsY = 1;
constexpr std::uint16_t kRumbleLengthMs = 200;

// The button word's bit of each pad key.
std::optional<int> button_bit(std::uint16_t code) {
  switch (code) {
    case 304:
      return 12;  // A
    case 305:
      return 13;  // B
    case 307:
      return 15;  // Y
    case 308:
      return 14;  // X
    case 310:
      return 8;
    case 311:
      return 9;
    case 314:
      return 5;  // Back
    case 315:
      return 4;  // Start
    case 316:
      return 10;  // Guide
    case 317:
      return 6;
    case 318:
      return 7;
    default:
      return std::nullopt;
  }
}

std::optional<double> position(std::int32_t value, std::int32_t min, std::int32_t max) {
  if (max <= min) return std::nullopt;
  const double t = (static_cast<double>(value) - min) / (static_cast<double>(max) - min);
  return std::clamp(t, 0.0, 1.0);
}

void set_bit(std::uint16_t& word, int bit, bool on) {
  if (on) {
    word = static_cast<std::uint16_t>(word | (1U << bit));
  } else {
    word = static_cast<std::uint16_t>(word & ~(1U << bit));
  }
}

}  // namespace

std::int16_t scale_stick(std::int32_t value, std::int32_t min, std::int32_t max) {
  const auto t = position(value, min, max);
  if (!t) return 0;
  const double v = std::round((2.0 * *t - 1.0) * 32767.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

std::uint8_t scale_trigger(std::int32_t value, std::int32_t min, std::int32_t max) {
  const auto t = position(value, min, max);
  if (!t) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(*t * 255.0), 0.0, 255.0));
}

// --- the tracker ---

bool ForwardTracker::offer(std::uint64_t target, std::uint8_t index, const GamepadState& state) {
  return send_(target, index, state);
}

void ForwardTracker::send_neutral(std::uint64_t target, std::uint8_t index) {
  auto& s = slots_[index];
  s.sent.reset();
  s.pending_neutral = target;
  if (offer(target, index, GamepadState{})) s.pending_neutral.reset();
}

void ForwardTracker::retry_neutrals() {
  for (std::uint8_t i = 0; i < slots_.size(); ++i) {
    auto& s = slots_[i];
    if (s.pending_neutral && offer(*s.pending_neutral, i, GamepadState{})) s.pending_neutral.reset();
  }
}

void ForwardTracker::update(std::uint8_t index, const std::optional<Reading>& reading) {
  if (index >= slots_.size()) return;
  auto& s = slots_[index];
  if (!reading) {
    s.latest.reset();
    s.connected = false;
    if (on_ && s.sent && !protocol::control::gamepad_is_neutral(*s.sent)) send_neutral(target_, index);
    s.sent.reset();
    return;
  }
  s.connected = true;
  if (s.latest && s.latest->reports == reading->reports && s.sent) return;
  s.latest = reading;
  if (!on_ || (s.sent && *s.sent == reading->state)) return;
  if (offer(target_, index, reading->state)) {
    s.sent = reading->state;
    // A state the host took supersedes a neutral still owed to it.
    if (s.pending_neutral == target_) s.pending_neutral.reset();
  } else {
    s.latest.reset();
    s.sent.reset();
  }
}

void ForwardTracker::set_forwarding(bool on, std::uint64_t target) {
  if (on && on_ && target == target_) return;
  if (on_) {
    for (std::uint8_t i = 0; i < slots_.size(); ++i) {
      auto& s = slots_[i];
      if (s.sent && !protocol::control::gamepad_is_neutral(*s.sent)) send_neutral(target_, i);
      s.sent.reset();
    }
    on_ = false;
  }
  if (!on) return;
  on_ = true;
  target_ = target;
  for (std::uint8_t i = 0; i < slots_.size(); ++i) {
    auto& s = slots_[i];
    if (!s.connected) continue;
    const GamepadState state = s.latest ? s.latest->state : GamepadState{};
    if (offer(target_, i, state)) {
      s.sent = state;
      if (s.pending_neutral == target_) s.pending_neutral.reset();
    } else {
      s.latest.reset();
      s.sent.reset();
    }
  }
}

std::uint8_t ForwardTracker::connected() const {
  return static_cast<std::uint8_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.connected; }));
}

// --- the loop ---

ReaderLoop::ReaderLoop(runtime::Sender<session::InputBatch> input, std::uint64_t target,
                       std::shared_ptr<ReaderShared> shared, runtime::Receiver<std::uint32_t> rumble,
                       std::chrono::steady_clock::time_point now)
    : input_(std::move(input)),
      target_(target),
      shared_(std::move(shared)),
      rumble_(std::move(rumble)),
      tracker_([this](std::uint64_t to, std::uint8_t index, const GamepadState& state) {
        session::InputBatch batch;
        batch.member = to;
        batch.messages.push_back(protocol::control::Gamepad{0, index, state});
        return input_.try_send(std::move(batch)).has_value();
      }),
      // The first pass scans.
      last_scan_(now - std::chrono::seconds(1)) {}

ReaderLoop::~ReaderLoop() {
  for (auto& slot : slots_)
    close(slot);
}

std::string ReaderLoop::slot_path(std::uint8_t index) const {
  return index < slots_.size() && slots_[index] ? slots_[index]->path : std::string();
}

void ReaderLoop::close(std::optional<Pad>& slot) {
  if (!slot) return;
  if (slot->effect) (void)slot->device->remove_effect(*slot->effect);
  slot.reset();
}

bool ReaderLoop::pass(std::chrono::steady_clock::time_point now) {
  if (stopped_) return false;
  if (shared_->stop.load() != 0) {
    tracker_.set_forwarding(false, target_);
    for (auto& slot : slots_)
      close(slot);
    stopped_ = true;
    return false;
  }
  tracker_.set_forwarding(shared_->forwarded && shared_->forwarded->load(std::memory_order_relaxed), target_);
  tracker_.retry_neutrals();
  if (now - last_scan_ >= std::chrono::seconds(1)) {
    scan();
    last_scan_ = now;
  }
  for (std::uint8_t i = 0; i < slots_.size(); ++i) {
    auto& slot = slots_[i];
    if (!slot) continue;
    auto events = slot->device->read_pending();
    if (!events) {
      runtime::log_event(kTarget, spdlog::level::info, "controle de jogo desconectado",
                         runtime::kv("path", slot->path));
      close(slot);
      tracker_.update(i, std::nullopt);
      continue;
    }
    for (const auto& e : *events)
      apply(*slot, e);
    // Every pass: a state the session did not take is offered again.
    tracker_.update(i, ForwardTracker::Reading{slot->reports, slot->state});
  }
  while (auto request = rumble_.try_receive()) {
    const std::uint32_t r = *request;
    rumble(static_cast<std::uint8_t>(r & 0xFF), static_cast<std::uint8_t>((r >> 8) & 0xFF),
           static_cast<std::uint8_t>((r >> 16) & 0xFF));
  }
  const std::uint8_t count = tracker_.connected();
  if (count != last_count_) {
    runtime::log_event(kTarget, spdlog::level::info, "controles de jogo do convidado (evdev)",
                       runtime::kv("connected", count), runtime::kv("stream", target_));
    last_count_ = count;
    shared_->connected.store(count);
  }
  return true;
}

void ReaderLoop::apply(Pad& pad, const k::Event& e) {
  auto range = [&](std::uint16_t code) {
    auto it = pad.ranges.find(code);
    return it != pad.ranges.end() ? it->second : std::pair<std::int32_t, std::int32_t>{-32768, 32767};
  };
  auto& s = pad.state;
  if (e.type == k::kEvKey) {
    if (auto bit = button_bit(e.code)) set_bit(s.buttons, *bit, e.value != 0);
  } else if (e.type == k::kEvAbs) {
    const auto [min, max] = range(e.code);
    switch (e.code) {
      case 0:
        s.left_x = scale_stick(e.value, min, max);
        break;
      case 1:
        s.left_y = scale_stick(e.value, min, max);
        break;
      case 3:
        s.right_x = scale_stick(e.value, min, max);
        break;
      case 4:
        s.right_y = scale_stick(e.value, min, max);
        break;
      case 2:
        s.left_trigger = scale_trigger(e.value, min, max);
        break;
      case 5:
        s.right_trigger = scale_trigger(e.value, min, max);
        break;
      case 16:
        set_bit(s.buttons, 3, e.value > 0);
        set_bit(s.buttons, 2, e.value < 0);
        break;
      case 17:
        set_bit(s.buttons, 1, e.value > 0);
        set_bit(s.buttons, 0, e.value < 0);
        break;
      default:
        break;
    }
  } else if (e.type == k::kEvSyn && e.code == k::kSynReport) {
    ++pad.reports;
  }
}

void ReaderLoop::scan() {
  auto& kernel = k::kernel_input();
  const auto paths = kernel.list_event_devices();
  std::vector<std::pair<std::string, std::unique_ptr<k::EvdevDevice>>> found;
  std::size_t kept = 0;
  for (const auto& path : paths) {
    const bool held = std::any_of(slots_.begin(), slots_.end(), [&](const auto& s) { return s && s->path == path; });
    if (held) {
      ++kept;
      continue;
    }
    auto device = kernel.open(path);
    if (!device) continue;
    if (!(*device)->has_key(kBtnSouth) || !(*device)->has_abs(kAbsX) || !(*device)->has_abs(kAbsY)) continue;
    ++kept;
    found.emplace_back(path, std::move(*device));
  }
  if (kept == 0 && !warned_) {
    warned_ = true;
    runtime::log_event(kTarget, spdlog::level::warn,
                       "nenhum controle de jogo legível em /dev/input (grupo input/regra udev?)");
  }
  for (std::uint8_t i = 0; i < slots_.size(); ++i) {
    auto& slot = slots_[i];
    if (slot && std::find(paths.begin(), paths.end(), slot->path) == paths.end()) {
      close(slot);
      tracker_.update(i, std::nullopt);
    }
  }
  for (auto& [path, device] : found) {
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s.has_value(); });
    if (free == slots_.end()) break;
    Pad pad;
    for (std::uint16_t code = 0; code <= 0x3f; ++code) {
      if (!device->has_abs(code)) continue;
      auto r = device->abs_range(code);
      if (!r) {
        pad.ranges.clear();
        break;
      }
      pad.ranges[code] = {r->minimum, r->maximum};
    }
    if (!device->set_nonblocking()) {
      runtime::log_event(kTarget, spdlog::level::debug, "controle de jogo não abriu", runtime::kv("path", path));
      continue;
    }
    pad.device = std::move(device);
    pad.path = path;
    const auto index = static_cast<std::uint8_t>(free - slots_.begin());
    runtime::log_event(kTarget, spdlog::level::info, "controle de jogo conectado", runtime::kv("path", path),
                       runtime::kv("index", index));
    *free = std::move(pad);
  }
}

void ReaderLoop::rumble(std::uint8_t index, std::uint8_t strong, std::uint8_t weak) {
  if (index >= slots_.size() || !slots_[index]) return;
  auto& pad = *slots_[index];
  const auto strong16 = static_cast<std::uint16_t>(strong * 257);
  const auto weak16 = static_cast<std::uint16_t>(weak * 257);
  const bool play = strong != 0 || weak != 0;
  if (pad.effect) {
    if (auto updated = pad.device->upload_rumble(*pad.effect, strong16, weak16, kRumbleLengthMs); !updated) {
      runtime::log_event(kTarget, spdlog::level::debug, "vibração do controle local não atualizada",
                         runtime::kv("err", updated.error().message()));
      return;
    }
    (void)pad.device->play_effect(*pad.effect, play ? 1 : 0);
    return;
  }
  if (pad.upload_tried) return;
  pad.upload_tried = true;
  auto uploaded = pad.device->upload_rumble(-1, strong16, weak16, kRumbleLengthMs);
  if (!uploaded) {
    runtime::log_event(kTarget, spdlog::level::info,
                       "controle sem force feedback; a vibração do host não toca neste controle",
                       runtime::kv("err", uploaded.error().message()), runtime::kv("path", pad.path));
    return;
  }
  pad.effect = *uploaded;
  if (play) (void)pad.device->play_effect(*pad.effect, 1);
}

// --- the handle ---

GamepadReader::~GamepadReader() {
  shared_->stop.store(1);
  if (thread_ && thread_->joinable()) thread_->join();
}

void GamepadReader::rumble(std::uint8_t pad, std::uint8_t strong, std::uint8_t weak) {
  send_rumble(*shared_, pad, strong, weak);
}

void send_rumble(const ReaderShared& shared, std::uint8_t index, std::uint8_t strong, std::uint8_t weak) {
  if (index > 3) return;
  const std::uint32_t packed = std::uint32_t{index} | (std::uint32_t{strong} << 8) | (std::uint32_t{weak} << 16);
  (void)shared.rumble.try_send(packed);
}

void send_rumble(const GamepadReader& reader, std::uint8_t index, std::uint8_t strong, std::uint8_t weak) {
  send_rumble(reader.shared(), index, strong, weak);
}

std::unique_ptr<GamepadReader> spawn_reader(runtime::Sender<session::InputBatch> input, std::uint64_t target,
                                            std::shared_ptr<const session::GamepadForwarding> forwarded) {
  auto [tx, rx] = runtime::unbounded<std::uint32_t>();
  auto shared = std::make_shared<ReaderShared>();
  shared->rumble = std::move(tx);
  shared->forwarded = std::move(forwarded);
  auto thread =
      runtime::spawn("gamepad-guest-linux", [input = std::move(input), target, shared, rx = std::move(rx)]() mutable {
        ReaderLoop loop(std::move(input), target, shared, std::move(rx), std::chrono::steady_clock::now());
        try {
          while (loop.pass(std::chrono::steady_clock::now()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } catch (...) {
          // A failure in the thread ends it; the session's handle still joins it.
        }
      });
  if (!thread) {
    runtime::log_event(kTarget, spdlog::level::warn, "leitor do controle de jogo não iniciou",
                       runtime::kv("err", fmt::format("{}", thread.error())));
    return std::make_unique<GamepadReader>(std::move(shared), std::nullopt);
  }
  return std::make_unique<GamepadReader>(std::move(shared), std::move(*thread));
}

session::GamepadReaderFactory session_gamepad_readers(std::shared_ptr<const session::GamepadForwarding> forwarded) {
  return [forwarded = std::move(forwarded)](session::SessionId stream, runtime::Sender<session::InputBatch> sender)
             -> std::unique_ptr<session::InputReader> { return spawn_reader(std::move(sender), stream, forwarded); };
}

}  // namespace zorvane::gamepad::linux
