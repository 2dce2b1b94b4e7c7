#pragma once

// The loaded index as the reader searches it; shared by the loader and the reader only.
// Names and keys point into the index file's text, which the index keeps, so that a load
// allocates little beyond the tables themselves.

#include "Places.NameHints.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orbitrace {

// A place as the index holds it: its texts are views into the index file's.
struct TIndexPlace {
  std::string_view Name;
  std::string_view CountryCode;
  std::string_view Region;
  double Lat = 0;
  double Lon = 0;
  uint32_t Population = 0;

  TPlaceCandidate Candidate() const {
    return {std::string(Name), std::string(CountryCode), Lat, Lon, Population, std::string(Region)};
  }
};

struct TIndexCity {
  TIndexPlace Place;
  std::string_view PrimaryKeys;    // its names folded to a-z, comma-separated: "muenchen,munchen"
  std::string_view AlternateKeys;  // its other Latin names folded: "wien,vienne"
};

// Calls Visit(Key) for each key of a comma-separated list until it returns true.
template <typename TVisit>
bool AnyKey(std::string_view Keys, TVisit&& Visit) {
  while (!Keys.empty()) {
    const size_t Comma = Keys.find(',');
    if (Visit(Keys.substr(0, Comma)))
      return true;
    if (Comma == std::string_view::npos)
      break;
    Keys.remove_prefix(Comma + 1);
  }
  return false;
}

// Keys to lists of cities (indexes into TData::Cities, so larger city first): an open
// addressing table of keys, each with its range of a flat list of cities. Built once
// at load, where a node per key would cost most of the load's time.
class TKeyTable {
public:
  void Reserve(size_t Keys);
  // Cities must be added in the order of their indexes.
  void Add(std::string_view Key, uint32_t City);
  void Finish();
  std::span<const uint32_t> Find(std::string_view Key) const;

private:
  struct TEntry {
    std::string_view Key;
    uint32_t Start = 0;
    uint32_t Count = 0;
  };
  size_t Bucket(std::string_view Key) const;  // where Key is or would go
  void Grow();

  std::vector<TEntry> FEntries;
  std::vector<uint32_t> FBuckets;                       // an entry's index + 1; 0 for an empty bucket
  std::vector<std::pair<uint32_t, uint32_t>> FPending;  // entry, city
  std::vector<uint32_t> FIds;
};

// A region's cities whose names start with one letter, for CLLI-style codes: country,
// letter and GeoNames region packed into one number, in that order.
uint64_t RegionLetterKey(std::string_view Country, std::string_view Region, char Letter);

// Three letters a-z as a number below 26^3; other text has none.
inline constexpr size_t kAirportSlots = 26 * 26 * 26;
std::optional<size_t> AirportSlot(std::string_view Code);

struct TAbbreviationKey {
  std::string_view Key;
  uint32_t City;
  bool operator<(const TAbbreviationKey& Other) const { return Key < Other.Key; }
};

struct TPlaceIndex::TData {
  std::string Text;                // the index file, which the views below point into
  std::vector<TIndexCity> Cities;  // larger city first
  TKeyTable ByPrimaryName;
  TKeyTable ByAlternateName;
  // RegionLetterKey and city, sorted: a region's, or a country's, cities of one letter
  // are one range.
  std::vector<std::pair<uint64_t, uint32_t>> ByRegionLetter;
  // The names of the cities large enough that an operator's plain abbreviation may stand
  // for them, sorted, so that the names a code begins are one range.
  std::vector<TAbbreviationKey> AbbreviationPrimary;
  std::vector<TAbbreviationKey> AbbreviationAlternate;
  // Airports by code: AirportSlots[AirportSlot("fra")] is an index into Airports + 1, or 0.
  std::vector<TIndexPlace> Airports;
  std::vector<uint32_t> AirportSlots;
  std::unordered_map<std::string, std::vector<TPlaceCandidate>> Metros;  // "lon", "ash"
};

}  // namespace orbitrace
