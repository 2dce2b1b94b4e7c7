#pragma once

// The tables that the reader matches codes against, beside the data: metropolitan codes
// that are no airport's, the regions that end a CLLI-style code, and the words of router
// names that are never a city.

#include <span>
#include <string_view>
#include <vector>

namespace orbitrace {

// A city named by its folded GeoNames name and its country, as the tables give it.
struct TCityRef {
  std::string_view Key;          // "newyorkcity"
  std::string_view CountryCode;  // "US"
};

struct TMetroCode {
  std::string_view Code;         // "nyc"
  std::vector<TCityRef> Cities;  // the likeliest first
};

// IATA's metropolitan codes (a city's airports together) and the codes that operators
// use for a city whose airport code is another place's (`ash` for Ashburn).
std::span<const TMetroCode> MetroCodes();

// A region that the last two letters of a CLLI-style code name. Admin1 empty: the whole
// country.
struct TClliRegion {
  std::string_view CountryCode;
  std::string_view Admin1;
};

// The regions two letters may name: a US state or Canadian province, or a country as
// operators write it in these codes (`ge` Germany, `en` England); empty when none.
std::vector<TClliRegion> ClliRegions(std::string_view Letters);

// Interface names, router roles, reverse-DNS filler and operators' infrastructure words:
// tokens that look like a code or a name but never say a city.
bool IsStopWord(std::string_view Token);

}  // namespace orbitrace
