/*
 * Turns a period into seconds. The period must be one to nine decimal digits followed by one unit
 * letter: s, m, h or d. Zero and anything above kMaxHistoryDuration are rejected.
 */
#include "History.Duration.h"

#include <cstdint>

namespace orbitrace {

std::optional<std::chrono::seconds> ParseHistoryDuration(const std::string& Text) {
  // Digits enough for kMaxHistoryDuration in seconds, and no overflow on the way.
  constexpr size_t kMaxDigits = 9;
  if (Text.size() < 2 || Text.size() - 1 > kMaxDigits)
    return std::nullopt;
  const std::string Digits = Text.substr(0, Text.size() - 1);
  if (Digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  int64_t Unit = 0;
  switch (Text.back()) {
    case 's':
      Unit = 1;
      break;
    case 'm':
      Unit = 60;
      break;
    case 'h':
      Unit = 3600;
      break;
    case 'd':
      Unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  // Nine digits times 86400 stays well inside int64_t, so stoll and the product cannot overflow.
  // For example, "2h" gives 2 * 3600 = 7200 s.
  const std::chrono::seconds Value(std::stoll(Digits) * Unit);
  if (Value.count() == 0 || Value > kMaxHistoryDuration)
    return std::nullopt;
  return Value;
}

}  // namespace orbitrace
