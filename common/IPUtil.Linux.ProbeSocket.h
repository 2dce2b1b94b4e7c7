#pragma once

// What the UDP and TCP probes share: an owned descriptor, the send time and the RTT
// taken from it, and the errors that make a destination unprobeable from here.

#include "IPUtil.Cross.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace orbitrace {

struct TQueuedReport;

// A descriptor closed with the object.
class TOwnedFd {
public:
  TOwnedFd() noexcept = default;
  explicit TOwnedFd(int Fd) noexcept : FFd(Fd) {}
  TOwnedFd(TOwnedFd&& Other) noexcept;
  TOwnedFd& operator=(TOwnedFd&& Other) noexcept;
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  ~TOwnedFd();

  int Get() const noexcept { return FFd; }
  bool Valid() const noexcept { return FFd >= 0; }

private:
  int FFd = -1;
};

// Keeps the kernel stamping every arrival for the rest of the process. The kernel starts
// stamping a moment after the first socket of the system asks for stamps and stops when
// the last one closes, and an arrival it did not stamp is stamped when it is read, which
// would lengthen that probe's RTT by the reader's delay. Called early, so that the moment
// has passed when the first probe goes; later calls do nothing.
void KeepArrivalStampsOn();

// A non-blocking UDP or TCP socket of the family (SOCK_DGRAM or SOCK_STREAM) with its
// error queue and arrival times on. Raises EOSError.
TOwnedFd OpenProbeSocket(TAddrType Family, int Type);

using TProbeClock = std::chrono::steady_clock;

// When a probe left, on both clocks: the kernel stamps arrivals on the real-time one.
struct TSendTime {
  TProbeClock::time_point Steady;
  timespec Real;
  static TSendTime Now();
};

// Microseconds from Sent to the report's arrival as the kernel stamped it, so that a
// late reader does not lengthen it; to now when there is no stamp or the real-time
// clock stepped in between.
uint32_t RttUs(const TSendTime& Sent, const TQueuedReport* Report);

// Raises EOSError for a send or connect refused for a reason that holds for every
// TTL (a broadcast address, no route, a family this machine lacks); returns for an
// error of this probe alone (out of buffers, a filter), which counts as no answer.
void RaiseIfDestinationError(const TIPAddr& Dest, int Error);

// Raises EOSError for destinations that no probe of the family can be sent to: an
// IPv4-mapped IPv6 address would leave as IPv4, beyond the IPv6 hop limit's reach.
void CheckProbeDestination(const TIPAddr& Dest);

}  // namespace orbitrace
