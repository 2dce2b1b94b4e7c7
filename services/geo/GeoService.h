#pragma once

// The geolocation endpoint's work, apart from HTTP: request body in, status and body out.

#include "GeoDatabase.h"
#include "NetworkTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orbitrace {

struct TGeoReply {
  int Status;
  std::string ContentType;
  std::string Body;
};

class TGeoService {
public:
  // Opens the database at DatabasePath. When it cannot, the service still stands and
  // answers every request with 503 and the reason (see StatusText()).
  explicit TGeoService(const std::string& DatabasePath, TDataFiles Files = TDataFiles::Mapped);
  ~TGeoService();

  bool Available() const { return FDatabase != nullptr; }
  // Why the service is unavailable, or the database's description when it is available.
  const std::string& StatusText() const { return FStatus; }
  // The database's build date in seconds since 1970; -1 when unavailable.
  int64_t BuildEpoch() const;

  // Safe to call from any number of threads at once. Records carry their networks
  // when Networks is given.
  TGeoReply Handle(std::string_view Body, const TNetworkTable* Networks = nullptr) const;

private:
  std::unique_ptr<TGeoDatabase> FDatabase;
  std::string FStatus;
};

}  // namespace orbitrace
