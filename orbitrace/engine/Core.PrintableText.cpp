#include "Core.PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace orbitrace {

namespace {

void AppendEscaped(std::string& Out, uint32_t Value) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, Value > 0xFF ? "\\u%04x" : "\\x%02x", Value);
  Out += Buffer;
}

// The bidirectional controls count too: they reorder the text around them on screen, so
// that a name shows as another.
bool IsControl(uint32_t CodePoint) {
  return CodePoint < 0x20 || (CodePoint >= 0x7F && CodePoint <= 0x9F) || CodePoint == 0x2028 ||
         CodePoint == 0x2029 || CodePoint == 0x200E || CodePoint == 0x200F ||
         (CodePoint >= 0x202A && CodePoint <= 0x202E) || (CodePoint >= 0x2066 && CodePoint <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at Text[At] and its code point; 0 when
// the bytes there are not one (stray, overlong, surrogate, cut short or beyond U+10FFFF).
size_t DecodeAt(std::string_view Text, size_t At, uint32_t& CodePoint) {
  const auto Lead = static_cast<unsigned char>(Text[At]);
  size_t Extra;
  uint32_t Min;
  if (Lead < 0x80) {
    CodePoint = Lead;
    return 1;
  }
  if ((Lead & 0xE0) == 0xC0) {
    Extra = 1;
    Min = 0x80;
  } else if ((Lead & 0xF0) == 0xE0) {
    Extra = 2;
    Min = 0x800;
  } else if ((Lead & 0xF8) == 0xF0) {
    Extra = 3;
    Min = 0x10000;
  } else
    return 0;
  if (At + Extra >= Text.size())
    return 0;  // cut short
  uint32_t Value = Lead & (0x3F >> Extra);
  for (size_t K = 1; K <= Extra; ++K) {
    const auto Next = static_cast<unsigned char>(Text[At + K]);
    if ((Next & 0xC0) != 0x80)
      return 0;
    Value = (Value << 6) | (Next & 0x3F);
  }
  if (Value < Min || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF))
    return 0;
  CodePoint = Value;
  return Extra + 1;
}

}  // namespace

std::string PrintableText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    uint32_t CodePoint = 0;
    const size_t Length = DecodeAt(Text, I, CodePoint);
    if (Length == 0) {
      AppendEscaped(Out, static_cast<unsigned char>(Text[I]));
      ++I;
      continue;
    }
    if (IsControl(CodePoint))
      AppendEscaped(Out, CodePoint);
    else
      Out.append(Text.substr(I, Length));
    I += Length;
  }
  return Out;
}

}  // namespace orbitrace
