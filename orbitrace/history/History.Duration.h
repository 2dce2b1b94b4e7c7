#pragma once

// Periods back from now, as --history takes them: a whole number and a unit, "90s",
// "30m", "2h", "7d".

#include <chrono>
#include <optional>
#include <string>

namespace orbitrace {

// Far beyond any retention: a longer period is a slip.
inline constexpr std::chrono::seconds kMaxHistoryDuration{3650LL * 24 * 3600};

// Empty for any other text, for 0 and for more than kMaxHistoryDuration.
std::optional<std::chrono::seconds> ParseHistoryDuration(const std::string& Text);

}  // namespace orbitrace
