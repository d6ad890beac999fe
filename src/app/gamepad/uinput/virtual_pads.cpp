#include "app/gamepad/uinput/virtual_pads.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/runtime/logging.hpp"

namespace zorvane::gamepad::uinput {

namespace {

namespace k = input::kernel;

constexpr std::string_view kTarget = "zorvane_app::gamepad::uinput";

constexpr std::uint16_t kBtnSouth = 304;
constexpr std::uint16_t kBtnEast = 305;
constexpr std::uint16_t kBtnNorth = 307;
constexpr std::uint16_t kBtnWest = 308;
constexpr std::uint16_t kBtnTl = 310;
constexpr std::uint16_t kBtnTr = 311;
constexpr std::uint16_t kBtnSelect = 314;
constexpr std::uint16_t kBtnStart = 315;
constexpr std::uint16_t kBtnMode = 316;
constexpr std::uint16_t kBtnThumbL = 317;
constexpr std::uint16_t kBtnThumbR = 318;

int bit(std::uint16_t buttons, int n) {
  return (buttons >> n) & 1U;
}

}  // namespace

k::DeviceDescription pad_description() {
  k::DeviceDescription d;
  d.name = kPadName;
  d.id = {3, 0x1234, 0x5678, 0x0111};
  d.keys = {kBtnSouth,  kBtnEast,  kBtnNorth, kBtnWest,   kBtnTl,    kBtnTr,
            kBtnSelect, kBtnStart, kBtnMode,  kBtnThumbL, kBtnThumbR};
  d.axes = {{0, -32768, 32767}, {1, -32768, 32767}, {3, -32768, 32767}, {4, -32768, 32767},
            {2, 0, 255},        {5, 0, 255},        {16, -1, 1},        {17, -1, 1}};
  return d;
}

std::vector<k::Event> pad_events(const protocol::GamepadState& s) {
  const std::uint16_t b = s.buttons;
  return {
      {k::kEvKey, kBtnSouth, bit(b, 12)},
      {k::kEvKey, kBtnEast, bit(b, 13)},
      {k::kEvKey, kBtnNorth, bit(b, 15)},
      {k::kEvKey, kBtnWest, bit(b, 14)},
      {k::kEvKey, kBtnTl, bit(b, 8)},
      {k::kEvKey, kBtnTr, bit(b, 9)},
      {k::kEvKey, kBtnSelect, bit(b, 5)},
      {k::kEvKey, kBtnStart, bit(b, 4)},
      {k::kEvKey, kBtnMode, bit(b, 10)},
      {k::kEvKey, kBtnThumbL, bit(b, 6)},
      {k::kEvKey, kBtnThumbR, bit(b, 7)},
      {k::kEvAbs, 0, s.left_x},
      {k::kEvAbs, 1, s.left_y},
      {k::kEvAbs, 3, s.right_x},
      {k::kEvAbs, 4, s.right_y},
      {k::kEvAbs, 2, s.left_trigger},
      {k::kEvAbs, 5, s.right_trigger},
      {k::kEvAbs, 16, bit(b, 3) - bit(b, 2)},
      {k::kEvAbs, 17, bit(b, 1) - bit(b, 0)},
      {k::kEvSyn, k::kSynReport, 0},
  };
}

VirtualPadSet::~VirtualPadSet() {
  const std::size_t count = pads_.size();
  pads_.clear();
  if (count > 0)
    runtime::log_event(kTarget, spdlog::level::info, "controles virtuais desconectados", runtime::kv("count", count));
  connected_ = 0;
}

void VirtualPadSet::apply(std::uint64_t player, std::uint8_t index, const protocol::GamepadState& state) {
  if (index > 3) return;
  const Key key{player, index};
  auto it = pads_.find(key);
  if (it == pads_.end()) {
    if (failed_.contains(key)) return;
    auto made = k::kernel_input().create(pad_description());
    if (!made) {
      failed_.insert(key);
      runtime::log_event(kTarget, spdlog::level::warn, "controle virtual uinput não criado",
                         runtime::kv("err", made.error().error.message()), runtime::kv("player", player),
                         runtime::kv("index", index));
      (void)outgoing_.try_send(
          {player, protocol::control::GamepadUnavailable{protocol::GamepadUnavailableReason::Failed}});
      return;
    }
    runtime::log_event(kTarget, spdlog::level::info, "controle virtual uinput plugado", runtime::kv("player", player),
                       runtime::kv("index", index));
    it = pads_.insert_or_assign(key, std::move(*made)).first;
  }
  const auto events = pad_events(state);
  if (auto written = it->second->write(events); !written) {
    runtime::log_event(kTarget, spdlog::level::debug, "estado do controle virtual não aplicado",
                       runtime::kv("err", written.error().message()), runtime::kv("player", player),
                       runtime::kv("index", index));
  }
  connected_ = static_cast<std::uint8_t>(pads_.size() & 0xFF);
}

void VirtualPadSet::disconnect(std::uint64_t player) {
  std::size_t removed = 0;
  for (auto it = pads_.begin(); it != pads_.end();) {
    if (it->first.first == player) {
      it = pads_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  std::erase_if(failed_, [&](const Key& k) { return k.first == player; });
  if (removed > 0)
    runtime::log_event(kTarget, spdlog::level::info, "controles virtuais desconectados", runtime::kv("player", player),
                       runtime::kv("count", removed));
  connected_ = static_cast<std::uint8_t>(pads_.size() & 0xFF);
}

std::expected<std::unique_ptr<input::PadSet>, input::PadUnavailable> probe(ViewerControlSender outgoing) {
  const char* env = std::getenv("ZORVANE_TEST_GAMEPAD_NO_DRIVER");
  if (env != nullptr && std::string_view(env) == "1")
    return std::unexpected(input::PadUnavailable{input::PadUnavailable::NoAccess{}});
  if (auto access = k::kernel_input().uinput_access(); !access) {
    runtime::log_event(kTarget, spdlog::level::info, "uinput indisponível (regra udev/grupo input?)",
                       runtime::kv("err", access.error().message()));
    return std::unexpected(input::PadUnavailable{input::PadUnavailable::NoAccess{}});
  }
  return std::make_unique<VirtualPadSet>(std::move(outgoing));
}

input::PadFactory pad_factory(ViewerControlSender outgoing) {
  return [outgoing = std::move(outgoing)]() { return probe(outgoing); };
}

}  // namespace zorvane::gamepad::uinput
