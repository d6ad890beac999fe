#include "app/ui/theme/palette.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "app/ui/theme/visuals.hpp"

namespace zorvane::theme {

namespace {
constexpr Color32 c(std::uint32_t v) {
  return Color32::rgb(v);
}

// Slot numbers in field order.
enum Slot : std::uint8_t {
  kSurface = 1,
  kSurfaceRaised = 2,
  kSurfaceHover = 3,
  kInset = 5,
  kBorder = 6,
  kText = 9,
  kTextMuted = 10,
  kTextFaint = 11,
  kOnAccent = 12,
  kAccentText = 13,
  kPrimary = 15,
  kPrimaryTint = 18,
  kDanger = 19,
  kDangerTint = 20,
  kDangerBorder = 21,
  kDangerText = 22,
  kSuccessTint = 24,
  kSuccessText = 25,
  kWarning = 26,
  kError = 27
};

struct Entry {
  std::uint32_t design;
  Slot slot;
};

// Sorted by design colour for bisection.
constexpr auto kTable = [] {
  std::array<Entry, 46> t{{
      {0x141822, kSurface},      {0x181C23, kSurface},      {0x181D28, kSurfaceRaised}, {0x1C2027, kSurfaceRaised},
      {0x1E293B, kSurfaceHover}, {0x222C3F, kSurfaceHover}, {0x262A32, kSurfaceHover},  {0x0A0E15, kInset},
      {0x252B3B, kBorder},       {0x2A303C, kBorder},       {0x31353D, kBorder},        {0x334155, kBorder},
      {0xCBD5E1, kText},         {0xDFE2ED, kText},         {0xE2E8F0, kText},          {0x8C909F, kTextMuted},
      {0x94A3B8, kTextMuted},    {0xC2C6D6, kTextMuted},    {0x475569, kTextFaint},     {0x5C606F, kTextFaint},
      {0x64748B, kTextFaint},    {0x00285D, kOnAccent},     {0x002E6A, kOnAccent},      {0x93C5FD, kAccentText},
      {0x2563EB, kPrimary},      {0x4D8EFF, kPrimary},      {0xADC6FF, kPrimary},       {0x193360, kPrimaryTint},
      {0x1C2B40, kPrimaryTint},  {0x1C3354, kPrimaryTint},  {0x294775, kPrimaryTint},   {0x9B353D, kDanger},
      {0xDC2626, kDanger},       {0x2A1C26, kDangerTint},   {0x49222C, kDangerBorder},  {0xF87171, kDangerText},
      {0x164C3B, kSuccessTint},  {0x172E2E, kSuccessTint},  {0x19413B, kSuccessTint},   {0x203C35, kSuccessTint},
      {0x34D399, kSuccessText},  {0x4EDEA3, kSuccessText},  {0xB45309, kWarning},       {0xD97706, kWarning},
      {0xFBBF24, kWarning},      {0xFFB3AD, kError},
  }};
  std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.design < b.design; });
  return t;
}();

const Color32& slot_of(const Palette& p, Slot slot) {
  return (&p.background)[slot];
}
}  // namespace

const Palette Palette::DARK{c(0x101214), c(0x191B1F), c(0x22252A), c(0x2B2F35), c(0x25314A), c(0x15171B),
                            c(0x30343B), c(0x535C69), c(0x4263D7), c(0xECEEF2), c(0xA6ADB8), c(0x737C89),
                            c(0xFFFFFF), c(0x9BAFF4), c(0xB8A4D6), c(0x4263D7), c(0x4A6BDB), c(0x3655C4),
                            c(0x25314A), c(0xC84F5A), c(0x3B252B), c(0x49222C), c(0xF87171), c(0x73C5A6),
                            c(0x20352F), c(0x73C5A6), c(0xD7B779), c(0xD65B66), c(0xE2717B), c(0x0D0F12)};
const Palette Palette::LIGHT{c(0xF3F4F6), c(0xFFFFFF), c(0xF9FAFB), c(0xE8EBF0), c(0xE9EEF9), c(0xFFFFFF),
                             c(0xDDE1E7), c(0xA6AFBC), c(0x3157C6), c(0x1B2028), c(0x5C6572), c(0x7F8793),
                             c(0xFFFFFF), c(0x3157C6), c(0x70508E), c(0x3157C6), c(0x294AAF), c(0x243F95),
                             c(0xE9EEF9), c(0xB53F4B), c(0xF9E8EA), c(0xE3B4B9), c(0xB53F4B), c(0x216E53),
                             c(0xE4F2EB), c(0x216E53), c(0x825C20), c(0xB53F4B), c(0x98343E), c(0x0D0F12)};

Palette Palette::current() {
  return for_dark(effective_dark());
}

Color32 Palette::resolve(std::uint32_t design) const {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), design,
                             [](const Entry& e, std::uint32_t v) { return e.design < v; });
  if (it != kTable.end() && it->design == design) return slot_of(*this, it->slot);
  return Color32::rgb(design & 0xFFFFFF);
}

Color32 Palette::text_color(std::uint32_t design) const {
  if (design == 0xADC6FF) return accent_text;
  return resolve(design);
}

Color32 color(std::uint32_t design) {
  return Palette::current().resolve(design);
}

}  // namespace zorvane::theme
