#include "Core.HostNames.h"

#include "IPUtil.Linux.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace orbitrace {

// Shared with the lookup threads, which are detached and may outlive the owner: a
// resolver that hangs cannot be cancelled, so nobody waits for them.
struct THostNames::TShared {
  using TClock = std::chrono::steady_clock;

  struct TEntry {
    TClock::time_point Deadline;
    bool Done = false;
    std::string Name;  // empty: none
  };

  TOwnerThread& Owner;
  TOnName OnName;
  TResolver Resolver;
  std::chrono::milliseconds Bound;
  TLimits Limits;
  mutable std::mutex Mutex;
  // Guarded by Mutex, all of them.
  std::unordered_map<TIPAddr, TEntry, TIPAddrRawHash, TIPAddrRawEqual> Entries;
  std::deque<TIPAddr> Queue;  // in the order asked, so their deadlines ascend
  std::unordered_set<TIPAddr, TIPAddrRawHash, TIPAddrRawEqual> NotLookedUp;
  size_t Threads = 0;
  bool CutOff = false;

  TShared(TOwnerThread& AOwner, TOnName AOnName, TResolver AResolver, std::chrono::milliseconds ABound,
          TLimits ALimits)
      : Owner(AOwner),
        OnName(std::move(AOnName)),
        Resolver(std::move(AResolver)),
        Bound(ABound),
        Limits(ALimits) {}

  // Under Mutex. An address that waited past its bound would not count even if answered
  // now: it leaves the queue unasked and may be asked again.
  void DropExpired(TClock::time_point Now) {
    while (!Queue.empty()) {
      const auto Found = Entries.find(Queue.front());
      if (Found != Entries.end() && Now <= Found->second.Deadline)
        return;
      if (Found != Entries.end())
        Entries.erase(Found);
      NotLookedUp.insert(Queue.front());
      Queue.pop_front();
    }
  }

  // Under Mutex: the queue has work and the pool has room.
  bool TakeThread() {
    if (Threads >= Limits.Threads)
      return false;
    ++Threads;
    return true;
  }

  void Resolved(const TIPAddr& Address, const std::string& Name, const std::shared_ptr<TShared>& Self);
  // One pool thread: lookups from the queue until it is empty or cut off.
  static void Work(const std::shared_ptr<TShared>& Self);
};

namespace {

bool SystemResolver(const TIPAddr& Address, std::string& Name) {
  TPlatformNetIO NetIo;
  // The name service answers an address without a name with its own text.
  return NetIo.GetNameFromIPAddr(Address, Name) && !Name.empty() && Name != Address.ToString();
}

}  // namespace

// Under Mutex.
void THostNames::TShared::Resolved(const TIPAddr& Address, const std::string& Name,
                                   const std::shared_ptr<TShared>& Self) {
  const auto Found = Entries.find(Address);
  if (CutOff || Found == Entries.end())
    return;
  TEntry& Entry = Found->second;
  Entry.Done = true;
  if (TClock::now() > Entry.Deadline)
    return;  // too late to count
  Entry.Name = Name;
  // Posted under the lock: once cut off, nothing reaches the owner any more.
  if (!Name.empty() && OnName)
    Owner.Post([Self, Address, Name] {
      bool Cut;
      {
        std::lock_guard Inner(Self->Mutex);
        Cut = Self->CutOff;
      }
      if (!Cut)
        Self->OnName(Address, Name);
    });
}

THostNames::THostNames(TOwnerThread& Owner, TOnName OnName, TResolver Resolver,
                       std::chrono::milliseconds Bound, TLimits Limits)
    : FShared(std::make_shared<TShared>(Owner, std::move(OnName),
                                        Resolver ? std::move(Resolver) : TResolver(SystemResolver), Bound,
                                        Limits)) {}

THostNames::~THostNames() {
  std::lock_guard Lock(FShared->Mutex);
  FShared->CutOff = true;
  FShared->Queue.clear();
}

void THostNames::Lookup(const TIPAddr& Address) {
  {
    std::lock_guard Lock(FShared->Mutex);
    const auto Now = TShared::TClock::now();
    FShared->DropExpired(Now);
    if (FShared->CutOff || FShared->Entries.count(Address))
      return;
    if (FShared->Queue.size() >= FShared->Limits.Queue) {
      FShared->NotLookedUp.insert(Address);
      return;
    }
    FShared->Entries[Address].Deadline = Now + FShared->Bound;
    FShared->Queue.push_back(Address);
    FShared->NotLookedUp.erase(Address);
    if (!FShared->TakeThread())
      return;  // a pool thread takes it
  }
  try {
    std::thread(&TShared::Work, FShared).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the address waits for one of the others, or past its bound.
    std::lock_guard Lock(FShared->Mutex);
    --FShared->Threads;
  }
}

void THostNames::TShared::Work(const std::shared_ptr<TShared>& Shared) {
  for (;;) {
    TIPAddr Address;
    {
      std::lock_guard Lock(Shared->Mutex);
      Shared->DropExpired(TClock::now());
      if (Shared->CutOff || Shared->Queue.empty()) {
        --Shared->Threads;
        return;
      }
      Address = Shared->Queue.front();
      Shared->Queue.pop_front();
    }
    std::string Name;
    if (!Shared->Resolver(Address, Name))
      Name.clear();
    std::lock_guard Lock(Shared->Mutex);
    Shared->Resolved(Address, Name, Shared);
  }
}

THostNames::TState THostNames::State(const TIPAddr& Address, std::string* Name) const {
  std::lock_guard Lock(FShared->Mutex);
  const auto Found = FShared->Entries.find(Address);
  if (Found == FShared->Entries.end())
    return nsNone;
  const TShared::TEntry& Entry = Found->second;
  if (!Entry.Done)
    return TShared::TClock::now() > Entry.Deadline ? nsNone : nsPending;
  if (Entry.Name.empty())
    return nsNone;
  if (Name)
    *Name = Entry.Name;
  return nsNamed;
}

bool THostNames::Settled() const {
  std::lock_guard Lock(FShared->Mutex);
  const auto Now = TShared::TClock::now();
  for (const auto& [address, entry] : FShared->Entries)
    if (!entry.Done && Now <= entry.Deadline)
      return false;
  return true;
}

size_t THostNames::NotLookedUp() const {
  std::lock_guard Lock(FShared->Mutex);
  FShared->DropExpired(TShared::TClock::now());
  return FShared->NotLookedUp.size();
}

size_t THostNames::Threads() const {
  std::lock_guard Lock(FShared->Mutex);
  return FShared->Threads;
}

size_t THostNames::Queued() const {
  std::lock_guard Lock(FShared->Mutex);
  FShared->DropExpired(TShared::TClock::now());
  return FShared->Queue.size();
}

std::string NotLookedUpText(size_t Count) {
  return std::to_string(Count) + (Count == 1 ? " address" : " addresses") +
         " not looked up: the resolver was slower than the responders came";
}

}  // namespace orbitrace
