#pragma once

// A MaxMind DB (the GeoLite2 City database) opened once, memory-mapped and read-only, so
// that any number of request threads may look addresses up at once.

#include "SealedCopy.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct MMDB_s;

namespace orbitrace {

class TGeoDatabase {
public:
  // Throws std::runtime_error naming the file and the reason when it cannot be opened
  // or is not a City database that the service can answer from (see Validate()). Copied
  // maps a sealed copy of the file instead of the file (see SealedCopy.h).
  static std::unique_ptr<TGeoDatabase> Open(const std::string& Path, TDataFiles Files = TDataFiles::Mapped);
  ~TGeoDatabase();

  // The whole record for an address text, as JSON. Empty when the text is not an address
  // in its standard form (what inet_pton accepts) or the database has no record for it.
  // Throws std::runtime_error when the database itself is damaged.
  std::optional<nlohmann::json> Lookup(const std::string& Item) const;

  // "GeoLite2-City, built 2024-05-21" for the log.
  std::string Description() const;
  // When the database was built, in seconds since 1970 (its metadata's build_epoch).
  int64_t BuildEpoch() const;

  TGeoDatabase(const TGeoDatabase&) = delete;
  TGeoDatabase& operator=(const TGeoDatabase&) = delete;

private:
  struct TCloser {
    void operator()(MMDB_s* Db) const;
  };
  explicit TGeoDatabase(std::unique_ptr<MMDB_s, TCloser> Db);
  // Throws std::runtime_error with what is wrong.
  void Validate() const;
  std::unique_ptr<MMDB_s, TCloser> FDb;
};

}  // namespace orbitrace
