#pragma once

// The geolocation request: {"version": 1, "target": "<address>", "items": ["<address>", ...]}.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

// A route has at most 29 hops; these leave ample room and still bound the work per request.
inline constexpr std::size_t kMaxGeoRequestBytes = 64 * 1024;
inline constexpr std::size_t kMaxGeoItems = 512;
inline constexpr int kGeoRequestVersion = 1;

struct TGeoRequest {
  std::string Target;
  std::vector<std::string> Items;  // as sent: order and repeats kept
};

// A request the service refuses: the HTTP status to answer and the reason for the client.
class EGeoRequestError : public std::runtime_error {
public:
  EGeoRequestError(int Status, const std::string& Reason);
  int Status() const noexcept { return FStatus; }

private:
  int FStatus;
};

// Throws EGeoRequestError (400, or 413 over a size limit) for anything but a well-formed
// request. Members other than the three are ignored.
TGeoRequest ParseGeoRequest(std::string_view Body);

// True when Text is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool IsValidUtf8(std::string_view Text);

}  // namespace orbitrace
