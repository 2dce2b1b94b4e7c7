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

constexpr milliseconds ShortWait{150};
// A call that must not wait ends well within this; one that waits ends no earlier than
// its wait and not much later.
constexpr milliseconds NoWaitBound{50};
constexpr milliseconds WaitSlack{300};

int NewFd() { return eventfd(0, EFD_CLOEXEC); }
bool IsOpen(int Fd) { return fcntl(Fd, F_GETFD) != -1; }

milliseconds Since(TClock::time_point Start) {
  return std::chrono::duration_cast<milliseconds>(TClock::now() - Start);
}

// What Take gives, and how long it may take, for each state of the pool.
TEST(EchoSocketPool, TakeByFamilyAndState) {
  struct Case {
    const char* What;
    int IPv4Added;   // sockets added to the IPv4 set
    int IPv4Taken;   // of those, already lent
    TAddrType Asked;
    bool Gets;
    bool Waits;      // for ShortWait, in vain
  };
  const Case cases[] = {
      {"nothing reserved: the ladder goes on at once", 0, 0, atIPv4, false, false},
      {"the other family's sockets are not lent", 2, 0, atIPv6, false, false},
      {"an idle socket is lent at once", 2, 1, atIPv4, true, false},
      {"all lent: waits, then gives up", 2, 2, atIPv4, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TEchoSocketPool pool;
    for (int i = 0; i < c.IPv4Added; ++i) pool.Add(atIPv4, NewFd());
    for (int i = 0; i < c.IPv4Taken; ++i) ASSERT_GE(pool.Take(atIPv4, ShortWait), 0);
    const auto start = TClock::now();
    const int fd = pool.Take(c.Asked, ShortWait);
    const milliseconds took = Since(start);
    EXPECT_EQ(fd >= 0, c.Gets) << fd;
    if (c.Gets) {
      EXPECT_TRUE(IsOpen(fd));
    }
    if (c.Waits) {
      EXPECT_GE(took, ShortWait);
      EXPECT_LT(took, ShortWait + WaitSlack);
    } else {
      EXPECT_LT(took, NoWaitBound);
    }
    EXPECT_EQ(pool.Reserved(atIPv4), static_cast<size_t>(c.IPv4Added));
    EXPECT_EQ(pool.Reserved(atIPv6), 0u);
  }
}

// A probe beyond the reserve waits for another probe's socket, and gets that one.
TEST(EchoSocketPool, WaiterGetsTheSocketGivenBack) {
  TEchoSocketPool pool;
  const int only = NewFd();
  pool.Add(atIPv6, only);
  ASSERT_EQ(pool.Take(atIPv6, ShortWait), only);
  const milliseconds longWait{2000};
  const auto start = TClock::now();
  std::future<int> waiter = std::async(std::launch::async, [&] { return pool.Take(atIPv6, longWait); });
  std::this_thread::sleep_for(ShortWait);
  pool.Give(atIPv6, only);
  ASSERT_EQ(waiter.wait_for(longWait + WaitSlack), std::future_status::ready);
  EXPECT_EQ(waiter.get(), only);
  const milliseconds took = Since(start);
  EXPECT_GE(took, ShortWait);
  EXPECT_LT(took, longWait);
}

// Sockets given back are lent again, each to one taker: parallel takers never share.
TEST(EchoSocketPool, ParallelTakersNeverShareASocket) {
  constexpr int Sockets = 3;
  constexpr int Threads = 8;
  constexpr int Rounds = 50;
  TEchoSocketPool pool;
  for (int i = 0; i < Sockets; ++i) pool.Add(atIPv4, NewFd());
  std::array<std::atomic<int>, 1024> holders{};
  std::atomic<int> shared{0}, missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < Rounds; ++r) {
        const int fd = pool.Take(atIPv4, milliseconds(2000));
        if (fd < 0 || fd >= static_cast<int>(holders.size())) {
          ++missed;
          continue;
        }
        if (holders[fd].fetch_add(1) != 0) ++shared;
        std::this_thread::yield();
        holders[fd].fetch_sub(1);
        pool.Give(atIPv4, fd);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(missed.load(), 0);
  for (int i = 0; i < Sockets; ++i) EXPECT_GE(pool.Take(atIPv4, milliseconds(0)), 0);
  EXPECT_LT(pool.Take(atIPv4, milliseconds(0)), 0);
}

// The pool owns its idle sockets: they close with it.
TEST(EchoSocketPool, IdleSocketsCloseWithThePool) {
  int idle = -1;
  {
    TEchoSocketPool pool;
    idle = NewFd();
    pool.Add(atIPv4, idle);
    ASSERT_TRUE(IsOpen(idle));
  }
  EXPECT_FALSE(IsOpen(idle));
}

}  // namespace
}  // namespace orbitrace
