// Outside text made printable: whatever the bytes, what comes out is valid UTF-8 with no
// control character (C0, DEL, C1) and no line or paragraph separator, and text that
// needed nothing comes out as it went in.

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
  for (size_t i = 0; i < Text.size();) {
    const auto lead = static_cast<unsigned char>(Text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > Text.size()) return false;
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(Text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    Visit(point);
    i += length;
  }
  return true;
}

bool Harmless(uint32_t Point) {
  return Point >= 0x20 && Point != 0x7F && !(Point >= 0x80 && Point <= 0x9F) && Point != 0x2028 && Point != 0x2029;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  const std::string shown = orbitrace::PrintableText(input);
  bool harmless = true;
  if (!DecodeUtf8(shown, [&](uint32_t Point) { harmless &= Harmless(Point); }) || !harmless) std::abort();
  // Text that was valid and harmless already is kept as it was.
  bool inputHarmless = true;
  if (DecodeUtf8(input, [&](uint32_t Point) { inputHarmless &= Harmless(Point); }) && inputHarmless &&
      shown != input)
    std::abort();
  return 0;
}
