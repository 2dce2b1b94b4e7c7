#pragma once

// A synchronous HTTP(S) client over libcurl: one fresh handle per request, certificates
// verified, redirects not followed, bounded connect and total times.

#include <chrono>
#include <stdexcept>
#include <string>

namespace orbitrace {

// A request that got no response: no connection, name resolution, TLS, time-out,
// or a body over the size limit. The message names the method and the URL.
class EHttpError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A service that hangs must not keep a worker busy for ever.
inline constexpr std::chrono::milliseconds kHttpConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kHttpTotalTimeout{30000};
// Larger replies are refused: a map image or a geolocation reply is far smaller.
inline constexpr size_t kMaxHttpBodyBytes = 16 * 1024 * 1024;
// Names an extra CA bundle to trust, e.g. for a service with a private certificate.
inline constexpr const char* kCAFileVariable = "ORBITRACE_CA_FILE";

// The time-outs in force; tests shorten them. Set before any request runs.
struct THttpTimeouts {
  std::chrono::milliseconds Connect = kHttpConnectTimeout;
  std::chrono::milliseconds Total = kHttpTotalTimeout;
};
THttpTimeouts HttpTimeouts();
void SetHttpTimeouts(const THttpTimeouts& Value);

// Initialises the HTTP library now instead of at the first request (it reads the TLS
// configuration then), for a program with time to spare before its first request.
// Throws EHttpError when it cannot be initialised.
void PrepareHttp();

// Each call makes and frees its own curl handle. Returns the response's status code
// with its body in Body (replaced); throws EHttpError when no response came.
long HttpGet(const std::string& Url, std::string& Body);
long HttpPost(const std::string& Url, const std::string& ContentType, const std::string& Data,
              std::string& Body);

}  // namespace orbitrace
