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
  std::u32string Result;
  size_t I = 0;
  while (I < Text.size()) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    size_t Length = Lead < 0x80           ? 1
                    : (Lead >> 5) == 0x6  ? 2
                    : (Lead >> 4) == 0xE  ? 3
                    : (Lead >> 3) == 0x1E ? 4
                                          : 1;
    if (I + Length > Text.size())
      Length = 1;
    char32_t C = Length == 1 ? Lead : Lead & (0x7F >> Length);
    for (size_t K = 1; K < Length; ++K) {
      const auto Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next & 0xC0) != 0x80) {
        Length = 1;
        C = Lead;
        break;
      }
      C = (C << 6) | (Next & 0x3F);
    }
    Result.push_back(C);
    I += Length;
  }
  return Result;
}

bool IsBlankOrControl(char32_t C) {
  return C >= 1 && C <= U' ';
}

// Splits at Delimiter the way delimited text lists do: blanks and control characters
// also end an item and are skipped around delimiters, double quotes group characters
// (a doubled quote inside stands for one), and a delimiter at the very end adds an
// empty item. A NUL ends the text.
std::vector<std::u32string> SplitDelimited(const std::u32string& Text, char32_t Delimiter) {
  constexpr char32_t kQuote = U'"';
  std::vector<std::u32string> Items;
  const size_t End = std::min(Text.find(U'\0'), Text.size());
  size_t P = 0;
  auto SkipBlanks = [&] {
    while (P < End && IsBlankOrControl(Text[P]))
      ++P;
  };
  SkipBlanks();
  while (P < End) {
    std::u32string Item;
    if (Text[P] == kQuote) {
      ++P;
      while (P < End) {
        if (Text[P] == kQuote) {
          if (P + 1 < End && Text[P + 1] == kQuote) {
            Item.push_back(kQuote);
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item.push_back(Text[P++]);
      }
    } else {
      const size_t Start = P;
      while (P < End && Text[P] > U' ' && Text[P] != Delimiter)
        ++P;
      Item = Text.substr(Start, P - Start);
    }
    Items.push_back(std::move(Item));
    SkipBlanks();
    if (P < End && Text[P] == Delimiter) {
      if (P + 1 >= End)
        Items.emplace_back();
      do
        ++P;
      while (P < End && IsBlankOrControl(Text[P]));
    }
  }
  return Items;
}

int HexDigit(char32_t C) {
  if (C >= U'0' && C <= U'9')
    return static_cast<int>(C - U'0');
  if (C >= U'a' && C <= U'f')
    return static_cast<int>(C - U'a' + 10);
  if (C >= U'A' && C <= U'F')
    return static_cast<int>(C - U'A' + 10);
  return -1;
}

// A hexadecimal number of one to eight digits (what a 32-bit integer holds).
std::optional<uint32_t> ReadHex(const std::u32string& Text) {
  constexpr size_t kMaxDigits = 8;
  if (Text.empty() || Text.size() > kMaxDigits)
    return std::nullopt;
  uint32_t Value = 0;
  for (char32_t C : Text) {
    const int Digit = HexDigit(C);
    if (Digit < 0)
      return std::nullopt;
    Value = (Value << 4) | static_cast<uint32_t>(Digit);
  }
  return Value;
}

}  // namespace

const THWAddr kZeroHWAddr = THWAddr::FromBytes({0, 0, 0, 0, 0, 0});
const THWAddr kBroadcastHWAddr = THWAddr::FromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

THWAddr THWAddr::FromBytes(const THWBytes& Bytes) noexcept {
  THWAddr Result;
  Result.FValue = Bytes;
  return Result;
}

THWAddr THWAddr::Create(const std::string& Value) {
  return StrToHWAddr(Value);
}

uint64_t THWAddr::Value() const noexcept {
  uint64_t Value = 0;
  for (uint8_t B : FValue)
    Value = (Value << 8) | B;
  return Value;
}

void THWAddr::SetByte(int Index, uint8_t Value) {
  if (Index < 0 || Index > 5)
    AssertionFailure(kUnit, 1021);
  FValue[static_cast<size_t>(Index)] = Value;
}

// Rules:
//  1. '-' is tried before ':'; the first that occurs splits the text, and with
//     exactly six items item i gives byte i (its low eight bits).
//  2. With neither separator, twelve characters give the six bytes pairwise.
//  3. An item or pair that is no hexadecimal number ends the conversion with false;
//     the bytes written before it stay.
bool TryStrToHWAddr(const std::string& Value, THWAddr& HWAddr) {
  const std::u32string Text = Characters(Value);
  for (char32_t Separator : {U'-', U':'}) {
    if (Text.find(Separator) == std::u32string::npos)
      continue;
    const std::vector<std::u32string> Items = SplitDelimited(Text, Separator);
    if (Items.size() != 6)
      return false;
    for (int I = 0; I < 6; ++I) {
      const std::optional<uint32_t> Number = ReadHex(Items[static_cast<size_t>(I)]);
      if (!Number)
        return false;
      HWAddr.SetByte(I, static_cast<uint8_t>(*Number & 0xFF));
    }
    return true;
  }
  HWAddr = kZeroHWAddr;
  if (Text.size() != 12)
    return false;
  for (int I = 0; I < 6; ++I) {
    const std::optional<uint32_t> Number = ReadHex(Text.substr(static_cast<size_t>(2 * I), 2));
    if (!Number)
      return false;
    HWAddr.SetByte(I, static_cast<uint8_t>(*Number));
  }
  return true;
}

THWAddr StrToHWAddr(const std::string& Value) {
  THWAddr Result;
  TryStrToHWAddr(Value, Result);
  return Result;
}

}  // namespace orbitrace
