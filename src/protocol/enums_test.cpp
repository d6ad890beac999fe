#include "protocol/enums.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zorvane::protocol {
namespace {

TEST(Enums, NamesFollowDeclarationOrder) {
  EXPECT_EQ(json_name(ErrorCode::InvalidMessage), "invalid_message");
  EXPECT_EQ(json_name(ErrorCode::ControlUnsupported), "control_unsupported");
  EXPECT_EQ(printed_name(ErrorCode::InvalidToken), "InvalidToken");
  EXPECT_EQ(json_name(BitDepth::Ten), "10");
  EXPECT_EQ(printed_name(ChromaSubsampling::C420), "C420");
  EXPECT_EQ(json_name(LegRoute::RelayRemote), "relay_remote");
  EXPECT_EQ(printed_name(RouteMode::P2p), "P2p");
}

TEST(Enums, ErrorCodeHasEighteenDistinctCodes) {
  const auto& names = EnumNames<ErrorCode>::json;
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 18u);
  EXPECT_EQ(enum_from_json_name<ErrorCode>("forbidden"), ErrorCode::Forbidden);
}

TEST(Enums, ReadingMatchesWholeNamesExactly) {
  EXPECT_EQ(enum_from_json_name<TransferFunction>("bt709"), TransferFunction::Bt709);
  EXPECT_EQ(enum_from_json_name<MatrixCoefficients>("bt709"), MatrixCoefficients::Bt709);
  EXPECT_EQ(enum_from_json_name<ColorPrimaries>("unknown"), ColorPrimaries::Unknown);
  EXPECT_FALSE(enum_from_json_name<ColorPrimaries>("BT709").has_value());
  EXPECT_FALSE(enum_from_json_name<ColorPrimaries>("bt709 ").has_value());
  EXPECT_FALSE(enum_from_json_name<ErrorCode>("Forbidden").has_value());
  EXPECT_FALSE(enum_from_json_name<ClientKind>("").has_value());
}

TEST(Enums, ValueOutsideTheEnumerationHasNoName) {
  EXPECT_EQ(json_name(static_cast<RoutePath>(9)), "");
  EXPECT_EQ(printed_name(static_cast<RoutePath>(9)), "");
}

}  // namespace
}  // namespace zorvane::protocol
