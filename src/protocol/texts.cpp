#include "protocol/texts.hpp"

#include <array>
#include <cstddef>

#include "protocol/enums.hpp"

namespace zorvane::protocol {
namespace {

// Indexed by the enumerations' values; matrix, range and chroma never reach the short form.
constexpr std::array<std::string_view, 6> kTransferTexts = {"transferência ?", "SDR", "SDR", "HDR10", "HLG", "linear"};
constexpr std::array<std::string_view, 3> kPrimariesTexts = {"primárias ?", "BT.709", "BT.2020"};
constexpr std::array<std::string_view, 3> kDepthTexts = {"profundidade ?", "8 bits", "10 bits"};
static_assert(kTransferTexts.size() == EnumNames<TransferFunction>::json.size());
static_assert(kPrimariesTexts.size() == EnumNames<ColorPrimaries>::json.size());
static_assert(kDepthTexts.size() == EnumNames<BitDepth>::json.size());

template <std::size_t N, class E>
std::string_view text_of(const std::array<std::string_view, N>& texts, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? texts[i] : texts[0];
}

}  // namespace

std::optional<std::string_view> reason_message(std::string_view reason) {
  if (reason == "p2p_failed") {
    return "Não foi possível conectar direto a esta transmissão, e este servidor do Discord não tem servidor de "
           "mídia disponível.";
  }
  if (reason == "watcher_limit")
    return "O transmissor usa uma versão antiga: só um espectador por vez nesta transmissão.";
  return std::nullopt;
}

std::string color_spec_display(const ColorSpec& color) {
  if (color_spec_is_unspecified(color)) return "não informado";
  std::string out;
  out += text_of(kTransferTexts, color.transfer);
  out += " · ";
  out += text_of(kPrimariesTexts, color.primaries);
  out += " · ";
  out += text_of(kDepthTexts, color.depth);
  return out;
}

}  // namespace zorvane::protocol
