#pragma once

// Reverse lookups of a route's addresses, beside the trace and never in its path: a few
// threads take them from a bounded queue, and an answer counts only when it comes within
// a bound of its asking, so a resolver that does not answer delays nobody by more than
// that, and a route with new responders every probe cannot pile up threads.

#include "Core.Thread.h"
#include "IPUtil.Cross.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orbitrace {

// How long an answer may take and still count.
inline constexpr std::chrono::milliseconds kNameLookupBound{1000};
// Threads resolving at once. A lookup that hangs cannot be cancelled, so these are all
// a resolver that never answers can hold.
inline constexpr size_t kNameLookupThreads = 4;
// Addresses waiting for a thread; more are not looked up until asked again with room.
inline constexpr size_t kNameLookupQueue = 256;

struct THostNameLimits {
  size_t Threads = kNameLookupThreads;
  size_t Queue = kNameLookupQueue;
};

class THostNames {
public:
  // Turns an address into its name; false when it has none. The resolver runs on the
  // lookup's own thread.
  using TResolver = std::function<bool(const TIPAddr& Address, std::string& Name)>;
  // On the owner's thread, once per address that got a name within the bound.
  using TOnName = std::function<void(const TIPAddr& Address, const std::string& Name)>;

  enum TState { nsPending, nsNamed, nsNone };

  using TLimits = THostNameLimits;

  // The system's resolver (reverse lookups through the name service) unless given.
  THostNames(TOwnerThread& Owner, TOnName OnName, TResolver Resolver = {},
             std::chrono::milliseconds Bound = kNameLookupBound, TLimits Limits = {});
  // Cuts the lookups off at once, without waiting for a resolver: no OnName comes after
  // this, none touches this object, and each thread ends when its lookup returns.
  ~THostNames();
  THostNames(const THostNames&) = delete;
  THostNames& operator=(const THostNames&) = delete;

  // Queues a lookup for Address, unless one was asked already; when the queue is full,
  // Address is not looked up (NotLookedUp counts it) and may be asked again later. One
  // that waited past the bound without a thread free is not looked up either.
  void Lookup(const TIPAddr& Address);
  // Where Address's lookup stands: named (Name set), none (no name, or not within the
  // bound), or still pending. An address never looked up has none.
  TState State(const TIPAddr& Address, std::string* Name = nullptr) const;
  // True when no lookup is pending any more.
  bool Settled() const;
  // Addresses asked whose lookup never started for want of room, less those looked up
  // since.
  size_t NotLookedUp() const;
  // Lookup threads alive, and addresses waiting for one.
  size_t Threads() const;
  size_t Queued() const;

private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
};

// For the user, when NotLookedUp counts any: how many went without a name, and why.
std::string NotLookedUpText(size_t Count);

}  // namespace orbitrace
