#pragma once

// A host name read as a router's name: its labels without the operator's domain, and
// within them the runs of letters that may be a code or a city's name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

// Longer is not a host name (RFC 1035).
inline constexpr size_t kMaxHostNameLength = 253;
inline constexpr size_t kMaxLabelLength = 63;

struct TNameToken {
  std::string Text;           // lower-case letters a-z
  size_t Label = 0;           // which label, 0 the leftmost
  bool DigitsAfter = false;   // "fra" in "fra1", "stocse" in "stocse01"
  bool DigitsBefore = false;  // "zrh" in "r1zrh1"
  bool WholeLabel = false;    // the label is these letters alone: "fra", "ashburn"
  bool InWords = false;       // one word of a label of several: "fra" in "cr1-fra2"
  bool Joined = false;        // letters of several runs joined: "saltlakecity", "paloalto"
};

struct TNameTokens {
  std::vector<std::string> Labels;  // lower case, without the operator's domain
  std::vector<TNameToken> Tokens;   // left to right
};

// Why HostName is not a host name, or empty when it is one.
std::string HostNameProblem(std::string_view HostName);

// The labels and tokens of HostName; none when it is not a host name or has no label
// left before its domain (the last two labels, three under a country's second level
// such as co.uk).
std::optional<TNameTokens> ReadNameTokens(std::string_view HostName);

}  // namespace orbitrace
