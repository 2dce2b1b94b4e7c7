#include "IPUtil.Linux.EchoSocketPool.h"

#include <unistd.h>

namespace orbitrace {

TEchoSocketPool& TEchoSocketPool::Instance() {
  // Never destroyed: a probe thread cut off at exit may still hand its socket back.
  static TEchoSocketPool* const pool = new TEchoSocketPool;
  return *pool;
}

TEchoSocketPool::~TEchoSocketPool() {
  // Lent sockets are closed by whoever holds them when the pool is gone (tests only).
  for (const TFamilySet* set : {&FIPv4, &FIPv6})
    for (int fd : set->Idle) close(fd);
}

void TEchoSocketPool::Add(TAddrType Family, int Fd) {
  {
    std::lock_guard lock(FMutex);
    TFamilySet& set = Set(Family);
    set.Idle.push_back(Fd);
    ++set.Owned;
  }
  FReturned.notify_one();
}

int TEchoSocketPool::Take(TAddrType Family, std::chrono::milliseconds Wait) {
  std::unique_lock lock(FMutex);
  TFamilySet& set = Set(Family);
  if (set.Owned == 0) return -1;
  if (!FReturned.wait_for(lock, Wait, [&set] { return !set.Idle.empty(); })) return -1;
  const int fd = set.Idle.back();
  set.Idle.pop_back();
  return fd;
}

void TEchoSocketPool::Give(TAddrType Family, int Fd) {
  {
    std::lock_guard lock(FMutex);
    Set(Family).Idle.push_back(Fd);
  }
  // Both families share the condition, so every waiter looks again.
  FReturned.notify_all();
}

size_t TEchoSocketPool::Reserved(TAddrType Family) const {
  std::lock_guard lock(FMutex);
  return Set(Family).Owned;
}

}  // namespace orbitrace
