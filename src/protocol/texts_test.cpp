#include "protocol/texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvane::protocol {
namespace {

struct ReasonCase {
  const char* name;
  std::string reason;
  std::optional<std::string> text;
};

class ReasonMessages : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonMessages, MatchOnlyTheExactCode) {
  auto text = reason_message(GetParam().reason);
  ASSERT_EQ(text.has_value(), GetParam().text.has_value());
  if (text) {
    EXPECT_EQ(*text, *GetParam().text);
  }
}

const std::string kP2pFailed =
    "Não foi possível conectar direto a esta transmissão, e este servidor do Discord não tem servidor de mídia "
    "disponível.";
const std::string kWatcherLimit = "O transmissor usa uma versão antiga: só um espectador por vez nesta transmissão.";

INSTANTIATE_TEST_SUITE_P(Texts, ReasonMessages,
                         ::testing::Values(ReasonCase{"p2p_failed", "p2p_failed", kP2pFailed},
                                           ReasonCase{"watcher_limit", "watcher_limit", kWatcherLimit},
                                           ReasonCase{"trailing_space", "p2p_failed ", std::nullopt},
                                           ReasonCase{"leading_space", " watcher_limit", std::nullopt},
                                           ReasonCase{"capitals", "P2P_FAILED", std::nullopt},
                                           ReasonCase{"prefix", "p2p_fail", std::nullopt},
                                           ReasonCase{"trailing_nul", std::string("p2p_failed\0", 11), std::nullopt},
                                           ReasonCase{"empty", "", std::nullopt},
                                           ReasonCase{"other_reason", "sfu_gone", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ColorCase {
  const char* name;
  ColorSpec color;
  std::string text;
};

class ColorDisplay : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorDisplay, GivesTransferPrimariesAndDepth) {
  EXPECT_EQ(color_spec_display(GetParam().color), GetParam().text);
}

const std::string kAllUnknown = "transferência ? · primárias ? · profundidade ?";

INSTANTIATE_TEST_SUITE_P(
    Texts, ColorDisplay,
    ::testing::Values(
        ColorCase{"unspecified", ColorSpec{}, "não informado"},
        ColorCase{
            "hdr10",
            ColorSpec{.depth = BitDepth::Ten, .primaries = ColorPrimaries::Bt2020, .transfer = TransferFunction::Pq},
            "HDR10 · BT.2020 · 10 bits"},
        ColorCase{
            "srgb_bt709_8bit",
            ColorSpec{.depth = BitDepth::Eight, .primaries = ColorPrimaries::Bt709, .transfer = TransferFunction::Srgb},
            "SDR · BT.709 · 8 bits"},
        ColorCase{"bt709_transfer_is_sdr", ColorSpec{.transfer = TransferFunction::Bt709},
                  "SDR · primárias ? · profundidade ?"},
        ColorCase{"hlg", ColorSpec{.primaries = ColorPrimaries::Bt2020, .transfer = TransferFunction::Hlg},
                  "HLG · BT.2020 · profundidade ?"},
        ColorCase{"linear", ColorSpec{.depth = BitDepth::Ten, .transfer = TransferFunction::Linear},
                  "linear · primárias ? · 10 bits"},
        ColorCase{"only_range", ColorSpec{.range = ColorRange::Full}, kAllUnknown},
        ColorCase{"only_matrix", ColorSpec{.matrix = MatrixCoefficients::Bt601}, kAllUnknown},
        ColorCase{"only_chroma", ColorSpec{.chroma = ChromaSubsampling::C420}, kAllUnknown},
        ColorCase{"only_mastering", ColorSpec{.mastering = MasteringDisplay{}}, kAllUnknown},
        ColorCase{"only_light", ColorSpec{.light = ContentLight{.max_cll = 1000, .max_fall = 400}}, kAllUnknown},
        ColorCase{"matrix_range_chroma_not_printed",
                  ColorSpec{.depth = BitDepth::Eight,
                            .primaries = ColorPrimaries::Bt709,
                            .transfer = TransferFunction::Bt709,
                            .matrix = MatrixCoefficients::Bt709,
                            .range = ColorRange::Limited,
                            .chroma = ChromaSubsampling::C420},
                  "SDR · BT.709 · 8 bits"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::protocol
