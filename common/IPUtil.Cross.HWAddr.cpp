#include "IPUtil.Cross.h"

#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

namespace {

constexpr const char* kUnit = "common/IPUtil.Cross";

// The text as characters (code points), so that lengths and positions count
// characters, not UTF-8 bytes. A byte that starts no valid sequence stands alone.
std::u32string Characters(const std::string& Text) {
  std::u32string result;
  size_t i = 0;
  while (i < Text.size()) {
    const auto lead = static_cast<unsigned char>(Text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > Text.size()) length = 1;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(Text[i + k]);
      if ((next & 0xC0) != 0x80) {
        length = 1;
        c = lead;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    result.push_back(c);
    i += length;
  }
  return result;
}

bool IsBlankOrControl(char32_t c) { return c >= 1 && c <= U' '; }

// Splits at Delimiter the way delimited text lists do: blanks and control characters
// also end an item and are skipped around delimiters, double quotes group characters
// (a doubled quote inside stands for one), and a delimiter at the very end adds an
// empty item. A NUL ends the text.
std::vector<std::u32string> SplitDelimited(const std::u32string& Text, char32_t Delimiter) {
  constexpr char32_t kQuote = U'"';
  std::vector<std::u32string> items;
  const size_t end = std::min(Text.find(U'\0'), Text.size());
  size_t p = 0;
  auto skipBlanks = [&] { while (p < end && IsBlankOrControl(Text[p])) ++p; };
  skipBlanks();
  while (p < end) {
    std::u32string item;
    if (Text[p] == kQuote) {
      ++p;
      while (p < end) {
        if (Text[p] == kQuote) {
          if (p + 1 < end && Text[p + 1] == kQuote) {
            item.push_back(kQuote);
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.push_back(Text[p++]);
      }
    } else {
      const size_t start = p;
      while (p < end && Text[p] > U' ' && Text[p] != Delimiter) ++p;
      item = Text.substr(start, p - start);
    }
    items.push_back(std::move(item));
    skipBlanks();
    if (p < end && Text[p] == Delimiter) {
      if (p + 1 >= end) items.emplace_back();
      do ++p; while (p < end && IsBlankOrControl(Text[p]));
    }
  }
  return items;
}

int HexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

// A hexadecimal number of one to eight digits (what a 32-bit integer holds).
std::optional<uint32_t> ReadHex(const std::u32string& Text) {
  constexpr size_t kMaxDigits = 8;
  if (Text.empty() || Text.size() > kMaxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char32_t c : Text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

const THWAddr ZeroHWAddr = THWAddr::FromBytes({0, 0, 0, 0, 0, 0});
const THWAddr BroadcastHWAddr = THWAddr::FromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

THWAddr THWAddr::FromBytes(const THWBytes& Bytes) noexcept {
  THWAddr result;
  result.FValue = Bytes;
  return result;
}

THWAddr THWAddr::Create(const std::string& Value) { return StrToHWAddr(Value); }

uint64_t THWAddr::Value() const noexcept {
  uint64_t value = 0;
  for (uint8_t b : FValue) value = (value << 8) | b;
  return value;
}

void THWAddr::SetByte(int Index, uint8_t Value) {
  if (Index < 0 || Index > 5) AssertionFailure(kUnit, 1021);
  FValue[static_cast<size_t>(Index)] = Value;
}

// Rules:
//  1. '-' is tried before ':'; the first that occurs splits the text, and with
//     exactly six items item i gives byte i (its low eight bits).
//  2. With neither separator, twelve characters give the six bytes pairwise.
//  3. An item or pair that is no hexadecimal number ends the conversion with false;
//     the bytes written before it stay.
bool TryStrToHWAddr(const std::string& Value, THWAddr& HWAddr) {
  const std::u32string text = Characters(Value);
  for (char32_t separator : {U'-', U':'}) {
    if (text.find(separator) == std::u32string::npos) continue;
    const std::vector<std::u32string> items = SplitDelimited(text, separator);
    if (items.size() != 6) return false;
    for (int i = 0; i < 6; ++i) {
      const std::optional<uint32_t> number = ReadHex(items[static_cast<size_t>(i)]);
      if (!number) return false;
      HWAddr.SetByte(i, static_cast<uint8_t>(*number & 0xFF));
    }
    return true;
  }
  HWAddr = ZeroHWAddr;
  if (text.size() != 12) return false;
  for (int i = 0; i < 6; ++i) {
    const std::optional<uint32_t> number = ReadHex(text.substr(static_cast<size_t>(2 * i), 2));
    if (!number) return false;
    HWAddr.SetByte(i, static_cast<uint8_t>(*number));
  }
  return true;
}

THWAddr StrToHWAddr(const std::string& Value) {
  THWAddr result;
  TryStrToHWAddr(Value, result);
  return result;
}

}  // namespace orbitrace
