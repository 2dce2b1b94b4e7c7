#pragma once

// Reverse lookups of a route's addresses, beside the trace and never in its path: each
// runs on a thread of its own, and its answer counts only when it comes within a bound
// of its start, so a resolver that does not answer delays nobody by more than that.

#include "Core.Thread.h"
#include "IPUtil.Cross.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orbitrace {

// How long an answer may take and still count.
inline constexpr std::chrono::milliseconds kNameLookupBound{1000};

class THostNames {
public:
  // Turns an address into its name; false when it has none. The resolver runs on the
  // lookup's own thread.
  using TResolver = std::function<bool(const TIPAddr& Address, std::string& Name)>;
  // On the owner's thread, once per address that got a name within the bound.
  using TOnName = std::function<void(const TIPAddr& Address, const std::string& Name)>;

  enum TState { nsPending, nsNamed, nsNone };

  // The system's resolver (reverse lookups through the name service) unless given.
  THostNames(TOwnerThread& Owner, TOnName OnName, TResolver Resolver = {},
             std::chrono::milliseconds Bound = kNameLookupBound);
  // Cuts the lookups off: no OnName comes after this, and none touches this object.
  ~THostNames();
  THostNames(const THostNames&) = delete;
  THostNames& operator=(const THostNames&) = delete;

  // Starts a lookup for Address, unless one was started already.
  void Lookup(const TIPAddr& Address);
  // Where Address's lookup stands: named (Name set), none (no name, or not within the
  // bound), or still pending. An address never looked up has none.
  TState State(const TIPAddr& Address, std::string* Name = nullptr) const;
  // True when no lookup is pending any more.
  bool Settled() const;

private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
};

}  // namespace orbitrace
