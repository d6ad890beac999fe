#pragma once
// The screens' colours by name: a palette field (`Slot`) where the theme has one, else a colour painted alike in
// both themes, named by what it is for (these never go through `Palette::resolve`).
#include <imgui.h>

#include <cstdint>

#include "app/ui/theme/palette.hpp"

namespace zorvane::theme {

// A palette field, as a screen names it where it paints with one of the theme's colour words.
using Slot = Color32 Palette::*;

// The colour word of `slot` in the current theme's palette, packed for the toolkit.
inline ImU32 packed(Slot slot) {
  return (Palette::current().*slot).packed();
}

// `c` with alpha `alpha`.
constexpr Color32 with_alpha(Color32 c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}

namespace fixed {
inline constexpr Color32 kClear{0, 0, 0, 0};
inline constexpr Color32 kWhite = Color32::rgb(0xFFFFFF);
// A switch's and a slider's knob.
inline constexpr Color32 kKnob = kWhite;
// The tint that keeps a texture's own colours.
inline constexpr Color32 kNoTint = kWhite;
// Behind a picture that has not arrived, and the letterbox around one.
inline constexpr Color32 kVideoBlack = Color32::rgb(0x000000);
// The route and control pills of the viewer's control menu and the host panel.
inline constexpr Color32 kDirectRoutePill = Color32::rgb(0x7C3AED);
inline constexpr Color32 kControllingPill = Color32::rgb(0xD97706);
inline constexpr Color32 kPlayingPill = Color32::rgb(0x2563EB);
inline constexpr Color32 kIdlePill = Color32::rgb(0xB45309);
// The reason the host gave for refusing a change to the live transmission.
inline constexpr Color32 kRefusalText = Color32::rgb(0xFF8080);
// A raised frame's soft shadow, at the alpha its frame gives.
inline constexpr Color32 kShadow = Color32::rgb(0x000000);
// The red outline of the dock and the toolbar while transmitting (at alpha 0x4D).
inline constexpr Color32 kLiveOutline = Color32::rgb(0xFF5350);

// A light/dark pair given outside the palette's fields.
struct ThemePair {
  Color32 dark;
  Color32 light;
  constexpr Color32 for_dark(bool dark_theme) const { return dark_theme ? dark : light; }
};
inline constexpr ThemePair kStatsWindow{Color32::rgb(0x181C23), Color32::rgb(0xF9FAFB)};
inline constexpr ThemePair kCameraPreview{Color32::rgb(0x2B2F35), Color32::rgb(0xE8EAF0)};
// The diagnostics sheet's secondary buttons, their text and outline, and its feed popup.
inline constexpr ThemePair kSheetButton{Color32::rgb(0x2B3135), Color32::rgb(0xE8EBF0)};
inline constexpr ThemePair kSheetButtonText{Color32::rgb(0xDFE2ED), Color32::rgb(0x1B2028)};
inline constexpr ThemePair kSheetPopup{Color32::rgb(0x22252A), Color32::rgb(0xFFFFFF)};
// The participants sidebar: a guest's badge outline and the live dot of a transmitting member's title.
inline constexpr Color32 kGuestBadgeOutline = Color32::rgb(0x715024);
inline constexpr Color32 kLiveDot = Color32::rgb(0xEF4444);
// A WHIP member's client pill and avatar (violet, the program's second accent in the sidebar).
inline constexpr Color32 kWhipPillFill = Color32::rgb(0x32243F);
inline constexpr Color32 kWhipOutline = Color32::rgb(0x62398A);
inline constexpr Color32 kWhipPillInk = Color32::rgb(0xD8B4FE);
inline constexpr Color32 kWhipAvatarFill = Color32::rgb(0x3D205B);
inline constexpr Color32 kWhipAvatarLetter = Color32::rgb(0xE9D5FF);
// A member badge whose request waits for the host's answer.
inline constexpr Color32 kPendingBadgeFill = Color32::rgb(0x2A2414);
inline constexpr Color32 kPendingBadgeOutline = kGuestBadgeOutline;
}  // namespace fixed

// Drawn over the video, which looks the same in both themes.
namespace overlay {
// The gradient darkening the picture's top and bottom under the HUD.
inline constexpr Color32 kShade = Color32::rgb(0x000000);
inline constexpr Color32 kText = Color32::rgb(0xE2E8F0);
inline constexpr Color32 kTextSoft = Color32::rgb(0xCBD5E1);
inline constexpr Color32 kCaption = Color32::rgb(0x94A3B8);
inline constexpr Color32 kCaptionFaint = Color32::rgb(0x64748B);
inline constexpr Color32 kHover = Color32::rgb(0x1E293B);
inline constexpr Color32 kFocusRing = Color32::rgb(0x60A5FA);
// The tile's 2 px border while the pointer is captured, and while the capture is paused.
inline constexpr Color32 kCapturing = Color32::rgb(0xF59E0B);
inline constexpr Color32 kCapturePaused = kFocusRing;
// The pointer-mode hint: its pill, and the chip of each mode.
inline constexpr Color32 kHintPill = Color32::rgb(0x0A0C0E);
inline constexpr Color32 kHintPillOutline = kHover;
inline constexpr Color32 kPausedChip = Color32::rgb(0x1D4ED8);
inline constexpr Color32 kModeChip = Color32::rgb(0x334155);
// The HUD's cards: solid over the picture's own frame, glass in full screen and before the picture shows.
inline constexpr Color32 kSolidCard = Color32::rgb(0x17181C);
inline constexpr Color32 kSolidCardOutline = Color32::rgb(0x535C69);
inline constexpr Color32 kGlassCard = kHintPill;
inline constexpr Color32 kGlassCardOutline = Color32::rgb(0x30343B);
inline constexpr Color32 kStatusCard = kHintPill;
// The software-decoding notice.
inline constexpr Color32 kNoticeFill = Color32::rgb(0x0D0F12);
inline constexpr Color32 kNoticeOutline = Color32::rgb(0xD97706);
inline constexpr Color32 kNoticeText = Color32::rgb(0xFBBF24);
inline constexpr Color32 kAvatar = Color32::rgb(0x9333EA);
inline constexpr Color32 kLiveBadge = Color32::rgb(0xDC2626);
inline constexpr Color32 kControllingBadge = Color32::rgb(0xD97706);
// The link grade's colour, from 0 (no figures) to 4 (bad); and the bars of the signal a grade does not reach.
inline constexpr Color32 kGrade[] = {Color32::rgb(0x94A3B8), Color32::rgb(0x34D399), Color32::rgb(0x10B981),
                                     Color32::rgb(0xFBBF24), Color32::rgb(0xF87171)};
inline constexpr Color32 kSignalRestIdle = kCaption;
inline constexpr Color32 kSignalRest = Color32::rgb(0x475569);
// A bad link's chip and cells.
inline constexpr Color32 kBadFill = Color32::rgb(0x1C1113);
inline constexpr Color32 kBadOutline = Color32::rgb(0x7F1D1D);
inline constexpr Color32 kBadCellFill = Color32::rgb(0x280B0E);
// The telemetry cells, inline and in the popup.
inline constexpr Color32 kCellOutline = kHover;
inline constexpr Color32 kCellFill = Color32::rgb(0x181C26);
inline constexpr Color32 kPopupCellOutline = kModeChip;
inline constexpr Color32 kPopupCellFill = Color32::rgb(0x121620);
inline constexpr Color32 kCodecFigure = kFocusRing;
// The statistics panel over the picture, and the own preview's name tag (alpha 0xAA and 0x99).
inline constexpr Color32 kStatsPanel = kShade;
inline constexpr Color32 kNameTag = kShade;
// The HUD's volume group.
inline constexpr Color32 kMuteStrike = Color32::rgb(0xF87171);
inline constexpr Color32 kVolumeTrack = kModeChip;
inline constexpr Color32 kVolumeFill = Color32::rgb(0x10B981);
inline constexpr Color32 kVolumePercent = Color32::rgb(0x34D399);
inline constexpr Color32 kGlyph = kTextSoft;
}  // namespace overlay

}  // namespace zorvane::theme
