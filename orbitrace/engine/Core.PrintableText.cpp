#include "Core.PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace orbitrace {

namespace {

void AppendEscaped(std::string& Out, uint32_t Value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, Value > 0xFF ? "\\u%04x" : "\\x%02x", Value);
  Out += buffer;
}

bool IsControl(uint32_t CodePoint) {
  return CodePoint < 0x20 || (CodePoint >= 0x7F && CodePoint <= 0x9F) || CodePoint == 0x2028 ||
         CodePoint == 0x2029;
}

// The length of the well-formed UTF-8 sequence at Text[At] and its code point; 0 when
// the bytes there are not one (stray, overlong, surrogate, cut short or beyond U+10FFFF).
size_t DecodeAt(std::string_view Text, size_t At, uint32_t& CodePoint) {
  const auto lead = static_cast<unsigned char>(Text[At]);
  size_t extra;
  uint32_t min;
  if (lead < 0x80) {
    CodePoint = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) { extra = 1; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; min = 0x10000; }
  else return 0;
  if (At + extra >= Text.size()) return 0;  // cut short
  uint32_t value = lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(Text[At + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  CodePoint = value;
  return extra + 1;
}

}  // namespace

std::string PrintableText(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    uint32_t codePoint = 0;
    const size_t length = DecodeAt(Text, i, codePoint);
    if (length == 0) {
      AppendEscaped(out, static_cast<unsigned char>(Text[i]));
      ++i;
      continue;
    }
    if (IsControl(codePoint))
      AppendEscaped(out, codePoint);
    else
      out.append(Text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace orbitrace
