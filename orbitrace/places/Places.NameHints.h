#pragma once

// Places that routers' host names give. Operators name their routers after the city they
// stand in, in one of four ways: an airport or metropolitan code (`fra`, `lon`), a
// CLLI-style code (`mnchge`), the city's name (`Dublin1`, `SaltLakeCity2`) or their own
// plain abbreviation of it (`wie` for Wien). A hint says which code was read and which
// cities it may name; which of them is right (if any) is for the route's own times to say.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

enum class THintKind { Iata, Clli, City, Abbreviation };

// "iata", "clli", "city", "abbreviation": the words of the reports.
std::string_view HintKindText(THintKind Kind);

// How far a city read from a name may lie from the router: a metropolitan area's reach.
inline constexpr double kNameHintAccuracyKm = 40.0;

// One city a code may name.
struct TPlaceCandidate {
  std::string City;         // its common name in English, as the data have it
  std::string CountryCode;  // ISO 3166-1 alpha-2, upper case
  double Lat = 0;
  double Lon = 0;
  uint32_t Population = 0;  // 0 where only an airport is known
  std::string Region;       // GeoNames' first-level division: "VA", "ENG", "05"; may be empty
};

// What one host name says of its place.
struct TNameHint {
  std::string Code;  // the part of a label that was read, lower case: "fra", "mnchge", "dublin"
  THintKind Kind = THintKind::Iata;
  std::vector<TPlaceCandidate> Places;  // never empty; the likeliest first (the larger city)
};

// The index files are missing or cannot be read; what() names the file and why.
class EPlaceIndexError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The airports and cities, indexed for lookups by code and by name. Immutable once
// loaded, so one index serves every thread.
class TPlaceIndex {
public:
  // Reads the index that the set-up writes into Dir (data/places). Throws
  // EPlaceIndexError.
  static std::shared_ptr<const TPlaceIndex> Load(const std::string& Dir);

  // The same from the index file's text; Source names it in errors. For tests and fuzzing.
  static std::shared_ptr<const TPlaceIndex> FromText(std::string_view Text, const std::string& Source);

  // The hint that HostName gives from its name alone, or none when it names no city (or
  // is not a host name). Costs microseconds.
  std::optional<TNameHint> Hint(std::string_view HostName) const;

  size_t CityCount() const;
  size_t AirportCount() const;

  ~TPlaceIndex();
  TPlaceIndex(const TPlaceIndex&) = delete;
  TPlaceIndex& operator=(const TPlaceIndex&) = delete;

  // The tables, as this library's own files read them (Places.Data.h).
  struct TData;

private:
  static std::shared_ptr<const TPlaceIndex> Parse(std::string&& Text, const std::string& Source);
  explicit TPlaceIndex(std::unique_ptr<TData> Data);
  std::unique_ptr<TData> FData;
};

}  // namespace orbitrace
