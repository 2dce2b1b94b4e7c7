#pragma once

// Raw ICMP sockets opened at start-up, while the process still could, and lent to echo
// requests after it has given up its capabilities. Used only by TEchoSocket.

#include "IPUtil.Cross.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace orbitrace {

class TEchoSocketPool {
public:
  // How long Take waits for a lent socket to come back when all are out. A socket is
  // held for one request and its time-out, so only callers beyond the reserved count
  // (a stopped trace's probes still in flight beside a new trace's) ever wait.
  static constexpr std::chrono::seconds kLendWait{5};

  // The process's one pool.
  static TEchoSocketPool& Instance();

  TEchoSocketPool() = default;
  TEchoSocketPool(const TEchoSocketPool&) = delete;
  TEchoSocketPool& operator=(const TEchoSocketPool&) = delete;
  ~TEchoSocketPool();

  // Takes ownership of an open socket of that family.
  void Add(TAddrType Family, int Fd);
  // A reserved socket of that family, waiting up to Wait while all are lent; -1 when
  // none was ever reserved or none came back in time.
  int Take(TAddrType Family, std::chrono::milliseconds Wait = kLendWait);
  // Returns a socket that Take lent.
  void Give(TAddrType Family, int Fd);
  // Sockets of that family owned by the pool, lent or not.
  size_t Reserved(TAddrType Family) const;

private:
  struct TFamilySet {
    std::vector<int> Idle;
    size_t Owned = 0;
  };
  TFamilySet& Set(TAddrType Family) { return Family == atIPv6 ? FIPv6 : FIPv4; }
  const TFamilySet& Set(TAddrType Family) const { return Family == atIPv6 ? FIPv6 : FIPv4; }

  mutable std::mutex FMutex;
  std::condition_variable FReturned;
  TFamilySet FIPv4;
  TFamilySet FIPv6;
};

}  // namespace orbitrace
