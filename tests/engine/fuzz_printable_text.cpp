// Outside text made printable: whatever the bytes, what comes out is valid UTF-8 with no
// control character (C0, DEL, C1), no line or paragraph separator and no bidirectional
// control, and text that needed nothing comes out as it went in.

#include "Core.PrintableText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The code points of Text, or false when it is not valid UTF-8.
template <typename TVisit>
bool DecodeUtf8(std::string_view Text, TVisit Visit) {
  for (size_t I = 0; I < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    const size_t Length = Lead < 0x80           ? 1
                          : (Lead >> 5) == 0x6  ? 2
                          : (Lead >> 4) == 0xE  ? 3
                          : (Lead >> 3) == 0x1E ? 4
                                                : 0;
    if (Length == 0 || I + Length > Text.size())
      return false;
    uint32_t Point = Length == 1 ? Lead : Lead & (0x7F >> Length);
    for (size_t K = 1; K < Length; ++K) {
      const auto Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next & 0xC0) != 0x80)
        return false;
      Point = Point << 6 | (Next & 0x3F);
    }
    const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Point < Least[Length] || Point > 0x10FFFF || (Point >= 0xD800 && Point <= 0xDFFF))
      return false;
    Visit(Point);
    I += Length;
  }
  return true;
}

bool Harmless(uint32_t Point) {
  const bool Bidi = Point == 0x200E || Point == 0x200F || (Point >= 0x202A && Point <= 0x202E) ||
                    (Point >= 0x2066 && Point <= 0x2069);
  return Point >= 0x20 && Point != 0x7F && !(Point >= 0x80 && Point <= 0x9F) && Point != 0x2028 &&
         Point != 0x2029 && !Bidi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  const std::string Shown = orbitrace::PrintableText(Input);
  bool AllHarmless = true;
  if (!DecodeUtf8(Shown, [&](uint32_t Point) { AllHarmless &= Harmless(Point); }) || !AllHarmless)
    std::abort();
  // Text that was valid and harmless already is kept as it was.
  bool InputHarmless = true;
  if (DecodeUtf8(Input, [&](uint32_t Point) { InputHarmless &= Harmless(Point); }) && InputHarmless &&
      Shown != Input)
    std::abort();
  return 0;
}
