#include "IPUtil.Linux.EchoSocketPool.h"

#include <unistd.h>

namespace orbitrace {

TEchoSocketPool& TEchoSocketPool::Instance() {
  // Never destroyed: a probe thread cut off at exit may still hand its socket back.
  static TEchoSocketPool* const Pool = new TEchoSocketPool;
  return *Pool;
}

TEchoSocketPool::~TEchoSocketPool() {
  // Lent sockets are closed by whoever holds them when the pool is gone (tests only).
  for (const TFamilySet* Sockets : {&FIPv4, &FIPv6})
    for (int Fd : Sockets->Idle)
      close(Fd);
}

void TEchoSocketPool::Add(TAddrType Family, int Fd) {
  {
    std::lock_guard Lock(FMutex);
    TFamilySet& Sockets = Set(Family);
    Sockets.Idle.push_back(Fd);
    ++Sockets.Owned;
  }
  FReturned.notify_one();
}

int TEchoSocketPool::Take(TAddrType Family, std::chrono::milliseconds Wait) {
  std::unique_lock Lock(FMutex);
  TFamilySet& Sockets = Set(Family);
  if (Sockets.Owned == 0)
    return -1;
  if (!FReturned.wait_for(Lock, Wait, [&Sockets] { return !Sockets.Idle.empty(); }))
    return -1;
  const int Fd = Sockets.Idle.back();
  Sockets.Idle.pop_back();
  return Fd;
}

void TEchoSocketPool::Give(TAddrType Family, int Fd) {
  {
    std::lock_guard Lock(FMutex);
    Set(Family).Idle.push_back(Fd);
  }
  // Both families share the condition, so every waiter looks again.
  FReturned.notify_all();
}

size_t TEchoSocketPool::Reserved(TAddrType Family) const {
  std::lock_guard Lock(FMutex);
  return Set(Family).Owned;
}

}  // namespace orbitrace
