#pragma once

// The loaded index as the reader searches it; shared by the loader and the reader only.
// Names and keys point into the index file's text, which the index keeps, so that a load
// allocates little beyond the tables themselves.

#include "Places.NameHints.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orbitrace {

struct TIndexCity {
  TPlaceCandidate Place;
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

// Keys to lists of cities (indexes into TData::Cities, so larger city first), stored
// flat: a key's slot, then its cities from Starts[slot] to Starts[slot + 1].
class TKeyTable {
public:
  void Reserve(size_t Keys) { FSlots.reserve(Keys); }
  // Cities must be added in the order of their indexes.
  void Add(std::string_view Key, uint32_t City);
  void Finish();
  std::span<const uint32_t> Find(std::string_view Key) const;

private:
  std::unordered_map<std::string_view, uint32_t> FSlots;
  std::vector<std::pair<uint32_t, uint32_t>> FPending;  // slot, city
  std::vector<uint32_t> FStarts;
  std::vector<uint32_t> FIds;
};

// A region's cities whose names start with one letter, for CLLI-style codes: country,
// GeoNames region (empty for the whole country) and letter packed into one number.
uint64_t RegionLetterKey(std::string_view Country, std::string_view Region, char Letter);

struct TPlaceIndex::TData {
  std::string Text;                // the index file, which the views below point into
  std::vector<TIndexCity> Cities;  // larger city first
  TKeyTable ByPrimaryName;
  TKeyTable ByAlternateName;
  std::unordered_map<uint64_t, std::vector<uint32_t>> ByRegionLetter;
  // The cities large enough that an operator's plain abbreviation may stand for them.
  std::vector<uint32_t> AbbreviationCities;
  std::unordered_map<std::string, TPlaceCandidate> Airports;             // "fra"
  std::unordered_map<std::string, std::vector<TPlaceCandidate>> Metros;  // "lon", "ash"
};

}  // namespace orbitrace
