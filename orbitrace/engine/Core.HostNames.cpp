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
  bool CutOff = false;                                                           // guarded by Mutex

  TShared(TOwnerThread& AOwner, TOnName AOnName, TResolver AResolver, std::chrono::milliseconds ABound)
      : Owner(AOwner), OnName(std::move(AOnName)), Resolver(std::move(AResolver)), Bound(ABound) {}
};

namespace {

bool SystemResolver(const TIPAddr& Address, std::string& Name) {
  TPlatformNetIO NetIo;
  // The name service answers an address without a name with its own text.
  return NetIo.GetNameFromIPAddr(Address, Name) && !Name.empty() && Name != Address.ToString();
}

}  // namespace

THostNames::THostNames(TOwnerThread& Owner, TOnName OnName, TResolver Resolver,
                       std::chrono::milliseconds Bound)
    : FShared(std::make_shared<TShared>(Owner, std::move(OnName),
                                        Resolver ? std::move(Resolver) : TResolver(SystemResolver), Bound)) {}

THostNames::~THostNames() {
  std::lock_guard Lock(FShared->Mutex);
  FShared->CutOff = true;
}

void THostNames::Lookup(const TIPAddr& Address) {
  {
    std::lock_guard Lock(FShared->Mutex);
    if (FShared->CutOff || FShared->Entries.count(Address))
      return;
    FShared->Entries[Address].Deadline = std::chrono::steady_clock::now() + FShared->Bound;
  }
  // Detached: a resolver that hangs keeps only its own thread, and the shared state
  // outlives this object for it.
  std::thread([Shared = FShared, Address] {
    std::string Name;
    if (!Shared->Resolver(Address, Name))
      Name.clear();
    std::lock_guard Lock(Shared->Mutex);
    TShared::TEntry& Entry = Shared->Entries[Address];
    Entry.Done = true;
    if (Shared->CutOff || std::chrono::steady_clock::now() > Entry.Deadline)
      return;  // too late to count
    Entry.Name = Name;
    // Posted under the lock: once cut off, nothing reaches the owner any more.
    if (!Name.empty() && Shared->OnName)
      Shared->Owner.Post([Shared, Address, Name] {
        bool CutOff;
        {
          std::lock_guard Inner(Shared->Mutex);
          CutOff = Shared->CutOff;
        }
        if (!CutOff)
          Shared->OnName(Address, Name);
      });
  }).detach();
}

THostNames::TState THostNames::State(const TIPAddr& Address, std::string* Name) const {
  std::lock_guard Lock(FShared->Mutex);
  const auto Found = FShared->Entries.find(Address);
  if (Found == FShared->Entries.end())
    return nsNone;
  const TShared::TEntry& Entry = Found->second;
  if (!Entry.Done)
    return std::chrono::steady_clock::now() > Entry.Deadline ? nsNone : nsPending;
  if (Entry.Name.empty())
    return nsNone;
  if (Name)
    *Name = Entry.Name;
  return nsNamed;
}

bool THostNames::Settled() const {
  std::lock_guard Lock(FShared->Mutex);
  const auto Now = std::chrono::steady_clock::now();
  for (const auto& [address, entry] : FShared->Entries)
    if (!entry.Done && Now <= entry.Deadline)
      return false;
  return true;
}

}  // namespace orbitrace
