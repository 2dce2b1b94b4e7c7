// The start-up reserve of raw sockets: lending, waiting for a lent socket to come back,
// families kept apart. Plain descriptors stand in for the sockets.

#include "IPUtil.Linux.EchoSocketPool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kShortWait{150};
// A call that must not wait ends well within this; one that waits ends no earlier than
// its wait and not much later.
constexpr milliseconds kNoWaitBound{50};
constexpr milliseconds kWaitSlack{300};

int NewFd() {
  return eventfd(0, EFD_CLOEXEC);
}
bool IsOpen(int Fd) {
  return fcntl(Fd, F_GETFD) != -1;
}

milliseconds Since(TClock::time_point Start) {
  return std::chrono::duration_cast<milliseconds>(TClock::now() - Start);
}

// What Take gives, and how long it may take, for each state of the pool.
TEST(EchoSocketPool, TakeByFamilyAndState) {
  struct Case {
    const char* What;
    int IPv4Added;  // sockets added to the IPv4 set
    int IPv4Taken;  // of those, already lent
    TAddrType Asked;
    bool Gets;
    bool Waits;  // for kShortWait, in vain
  };
  const Case Cases[] = {
      {"nothing reserved: the ladder goes on at once", 0, 0, atIPv4, false, false},
      {"the other family's sockets are not lent", 2, 0, atIPv6, false, false},
      {"an idle socket is lent at once", 2, 1, atIPv4, true, false},
      {"all lent: waits, then gives up", 2, 2, atIPv4, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TEchoSocketPool Pool;
    for (int I = 0; I < C.IPv4Added; ++I)
      Pool.Add(atIPv4, NewFd());
    for (int I = 0; I < C.IPv4Taken; ++I)
      ASSERT_GE(Pool.Take(atIPv4, kShortWait), 0);
    const auto Start = TClock::now();
    const int Fd = Pool.Take(C.Asked, kShortWait);
    const milliseconds Took = Since(Start);
    EXPECT_EQ(Fd >= 0, C.Gets) << Fd;
    if (C.Gets) {
      EXPECT_TRUE(IsOpen(Fd));
    }
    if (C.Waits) {
      EXPECT_GE(Took, kShortWait);
      EXPECT_LT(Took, kShortWait + kWaitSlack);
    } else {
      EXPECT_LT(Took, kNoWaitBound);
    }
    EXPECT_EQ(Pool.Reserved(atIPv4), static_cast<size_t>(C.IPv4Added));
    EXPECT_EQ(Pool.Reserved(atIPv6), 0u);
  }
}

// A probe beyond the reserve waits for another probe's socket, and gets that one.
TEST(EchoSocketPool, WaiterGetsTheSocketGivenBack) {
  TEchoSocketPool Pool;
  const int Only = NewFd();
  Pool.Add(atIPv6, Only);
  ASSERT_EQ(Pool.Take(atIPv6, kShortWait), Only);
  const milliseconds LongWait{2000};
  const auto Start = TClock::now();
  std::future<int> Waiter = std::async(std::launch::async, [&] { return Pool.Take(atIPv6, LongWait); });
  std::this_thread::sleep_for(kShortWait);
  Pool.Give(atIPv6, Only);
  ASSERT_EQ(Waiter.wait_for(LongWait + kWaitSlack), std::future_status::ready);
  EXPECT_EQ(Waiter.get(), Only);
  const milliseconds Took = Since(Start);
  EXPECT_GE(Took, kShortWait);
  EXPECT_LT(Took, LongWait);
}

// Sockets given back are lent again, each to one taker: parallel takers never share.
TEST(EchoSocketPool, ParallelTakersNeverShareASocket) {
  constexpr int kSockets = 3;
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  TEchoSocketPool Pool;
  for (int I = 0; I < kSockets; ++I)
    Pool.Add(atIPv4, NewFd());
  std::array<std::atomic<int>, 1024> Holders{};
  std::atomic<int> SharedTakes{0}, Missed{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T)
    Threads.emplace_back([&] {
      for (int R = 0; R < kRounds; ++R) {
        const int Fd = Pool.Take(atIPv4, milliseconds(2000));
        if (Fd < 0 || Fd >= static_cast<int>(Holders.size())) {
          ++Missed;
          continue;
        }
        if (Holders[Fd].fetch_add(1) != 0)
          ++SharedTakes;
        std::this_thread::yield();
        Holders[Fd].fetch_sub(1);
        Pool.Give(atIPv4, Fd);
      }
    });
  for (auto& Thread : Threads)
    Thread.join();
  EXPECT_EQ(SharedTakes.load(), 0);
  EXPECT_EQ(Missed.load(), 0);
  for (int I = 0; I < kSockets; ++I)
    EXPECT_GE(Pool.Take(atIPv4, milliseconds(0)), 0);
  EXPECT_LT(Pool.Take(atIPv4, milliseconds(0)), 0);
}

// The pool owns its idle sockets: they close with it.
TEST(EchoSocketPool, IdleSocketsCloseWithThePool) {
  int Idle = -1;
  {
    TEchoSocketPool Pool;
    Idle = NewFd();
    Pool.Add(atIPv4, Idle);
    ASSERT_TRUE(IsOpen(Idle));
  }
  EXPECT_FALSE(IsOpen(Idle));
}

}  // namespace
}  // namespace orbitrace
