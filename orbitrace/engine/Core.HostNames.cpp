#include "Core.HostNames.h"

#include "IPUtil.Linux.h"

#include <mutex>
#include <thread>
#include <unordered_map>

namespace orbitrace {

struct THostNames::TShared {
  struct TEntry {
    std::chrono::steady_clock::time_point Deadline;
    bool Done = false;
    std::string Name;  // empty: none
  };

  TOwnerThread& Owner;
  TOnName OnName;
  TResolver Resolver;
  std::chrono::milliseconds Bound;
  mutable std::mutex Mutex;
  std::unordered_map<TIPAddr, TEntry, TIPAddrRawHash, TIPAddrRawEqual> Entries;  // guarded by Mutex
  bool CutOff = false;                                                          // guarded by Mutex

  TShared(TOwnerThread& AOwner, TOnName AOnName, TResolver AResolver, std::chrono::milliseconds ABound)
      : Owner(AOwner), OnName(std::move(AOnName)), Resolver(std::move(AResolver)), Bound(ABound) {}
};

namespace {

bool SystemResolver(const TIPAddr& Address, std::string& Name) {
  TPlatformNetIO netIO;
  // The name service answers an address without a name with its own text.
  return netIO.GetNameFromIPAddr(Address, Name) && !Name.empty() && Name != Address.ToString();
}

}  // namespace

THostNames::THostNames(TOwnerThread& Owner, TOnName OnName, TResolver Resolver, std::chrono::milliseconds Bound)
    : FShared(std::make_shared<TShared>(Owner, std::move(OnName),
                                        Resolver ? std::move(Resolver) : TResolver(SystemResolver), Bound)) {}

THostNames::~THostNames() {
  std::lock_guard lock(FShared->Mutex);
  FShared->CutOff = true;
}

void THostNames::Lookup(const TIPAddr& Address) {
  {
    std::lock_guard lock(FShared->Mutex);
    if (FShared->CutOff || FShared->Entries.count(Address)) return;
    FShared->Entries[Address].Deadline = std::chrono::steady_clock::now() + FShared->Bound;
  }
  // Detached: a resolver that hangs keeps only its own thread, and the shared state
  // outlives this object for it.
  std::thread([shared = FShared, Address] {
    std::string name;
    if (!shared->Resolver(Address, name)) name.clear();
    std::lock_guard lock(shared->Mutex);
    TShared::TEntry& entry = shared->Entries[Address];
    entry.Done = true;
    if (shared->CutOff || std::chrono::steady_clock::now() > entry.Deadline) return;  // too late to count
    entry.Name = name;
    // Posted under the lock: once cut off, nothing reaches the owner any more.
    if (!name.empty() && shared->OnName)
      shared->Owner.Post([shared, Address, name] {
        bool cutOff;
        {
          std::lock_guard inner(shared->Mutex);
          cutOff = shared->CutOff;
        }
        if (!cutOff) shared->OnName(Address, name);
      });
  }).detach();
}

THostNames::TState THostNames::State(const TIPAddr& Address, std::string* Name) const {
  std::lock_guard lock(FShared->Mutex);
  const auto found = FShared->Entries.find(Address);
  if (found == FShared->Entries.end()) return nsNone;
  const TShared::TEntry& entry = found->second;
  if (!entry.Done) return std::chrono::steady_clock::now() > entry.Deadline ? nsNone : nsPending;
  if (entry.Name.empty()) return nsNone;
  if (Name) *Name = entry.Name;
  return nsNamed;
}

bool THostNames::Settled() const {
  std::lock_guard lock(FShared->Mutex);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [address, entry] : FShared->Entries)
    if (!entry.Done && now <= entry.Deadline) return false;
  return true;
}

}  // namespace orbitrace
