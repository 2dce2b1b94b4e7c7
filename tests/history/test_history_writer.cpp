// The watch's writer: rounds reach the file within the flush bound, a full disk stops
// the history once and not the watch, and a process killed mid-write leaves a sound
// file that lacks at most its last second.

#include "History.Store.h"
#include "History.Writer.h"
#include "HistoryFixtures.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
using test::kTarget;
using test::MadeRound;
using test::TScratch;

int64_t Count(const std::string& Path, const std::string& Sql) {
  THistoryStore Reader(Path, false);
  return Reader.Db().Number(Sql);
}

TEST(HistoryWriter, RoundsAreOnDiskWithinTheFlushBound) {
  TScratch Dir;
  constexpr auto kFlush = 300ms;
  THistoryWriter Writer(std::make_unique<THistoryStore>(Dir.File(), true), "", nullptr, kFlush);
  TRouteState State(kTarget, 100ms);
  for (uint64_t N = 1; N <= 5; ++N) {
    const TRound Round = MadeRound(N, TWallClock::now());
    State.AddRound(Round);
    Writer.Add(State, Round);
  }
  // Another connection, as another program would read the file; the bound with room for
  // a loaded machine's scheduling, still short of a second batch at a long interval.
  const auto Deadline = std::chrono::steady_clock::now() + kFlush + 1s;
  int64_t Seen = 0;
  while (Seen < 5 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(20ms);
    Seen = Count(Dir.File(), "SELECT count(*) FROM rounds");
  }
  EXPECT_EQ(Seen, 5);
  EXPECT_EQ(Count(Dir.File(), "SELECT count(*) FROM probes"), 20);
}

TEST(HistoryWriter, RoundsWaitForTheBatchAndAreWrittenOnClose) {
  TScratch Dir;
  {
    THistoryWriter Writer(std::make_unique<THistoryStore>(Dir.File(), true), "", nullptr, 1h);
    TRouteState State(kTarget, 100ms);
    const TRound Round = MadeRound(1, TWallClock::now());
    State.AddRound(Round);
    Writer.Add(State, Round);
    // Batched: nothing is committed round by round.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Count(Dir.File(), "SELECT count(*) FROM rounds"), 0);
  }
  EXPECT_EQ(Count(Dir.File(), "SELECT count(*) FROM rounds"), 1);
}

// The writer thins with the spans it was given as it starts.
TEST(HistoryWriter, ThinsWithItsRetention) {
  TScratch Dir;
  {
    THistoryStore Store(Dir.File(), true);
    Store.Write({{kTarget.ToString(), "", 1000, MadeRound(1, TWallClock::now() - 3h), {}}});
  }
  { THistoryWriter Writer(std::make_unique<THistoryStore>(Dir.File(), true), "", nullptr, 1h, {2h, 24h}); }
  EXPECT_EQ(Count(Dir.File(), "SELECT count(*) FROM rounds"), 0);
  EXPECT_EQ(Count(Dir.File(), "SELECT count(*) FROM minutes"), 4);
}

// Exit statuses of the full-disk child.
constexpr int kChildPassed = 0;
constexpr int kChildNoNamespace = 77;

// In a child of its own mount namespace: a 256 KiB tmpfs holds the file; rounds are
// written until the disk is full, then the watch goes on adding rounds.
int FillTheDisk(const std::string& Folder) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", Folder.c_str(), "tmpfs", 0, "size=256k") != 0)
    return kChildNoNamespace;
  std::atomic<int> Said{0};
  std::string Reason;
  THistoryWriter Writer(
      std::make_unique<THistoryStore>(Folder + "/history.sqlite", true), "",
      [&](const std::string& Why) {
        Reason = Why;
        ++Said;
      },
      1h);
  TRouteState State(kTarget, 100ms);
  uint64_t N = 0;
  // 256 KiB hold some hundreds of rounds; a bound far beyond.
  while (!Writer.Stopped() && N < 100000) {
    const TRound Round = MadeRound(++N, TWallClock::now(), 12);
    State.AddRound(Round);
    Writer.Add(State, Round);
    if (N % 20 == 0)
      Writer.Flush();
  }
  if (!Writer.Stopped())
    return 1;
  // The watch goes on in memory; the history says nothing more.
  for (int I = 0; I < 50; ++I) {
    const TRound Round = MadeRound(++N, TWallClock::now(), 12);
    State.AddRound(Round);
    Writer.Add(State, Round);
  }
  Writer.Flush();
  if (State.Rounds() != N)
    return 2;
  if (Said != 1)
    return 3;
  if (Reason.find("full") == std::string::npos)
    return 4;
  return kChildPassed;
}

TEST(HistoryWriter, AFullDiskStopsTheHistoryOnceAndNotTheWatch) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  TScratch Dir;
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0)
    _exit(FillTheDisk(Dir.Path()));
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  if (WEXITSTATUS(Status) == kChildNoNamespace)
    GTEST_SKIP() << "no mount namespace of its own";
  // 1: never stopped; 2: the watch lost rounds; 3: said it not once; 4: not for the full disk.
  EXPECT_EQ(WEXITSTATUS(Status), kChildPassed);
}

// A child writes a round every 10 ms through the writer (a batch a second), stamping
// each with the time it was added, and is killed with SIGKILL: the file must be sound and
// hold every round added up to a second (and a batch's commit) before the kill.
TEST(HistoryWriter, AKillMidWriteLosesAtMostTheLastSecond) {
  TScratch Dir;
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(Ready[0]);
    THistoryWriter Writer(std::make_unique<THistoryStore>(Dir.File(), true), "", nullptr);
    TRouteState State(kTarget, 10ms);
    for (uint64_t N = 1; N <= 3000; ++N) {
      const TRound Round = MadeRound(N, TWallClock::now(), 12);
      State.AddRound(Round);
      Writer.Add(State, Round);
      if (N == 1)
        (void)!write(Ready[1], "r", 1);
      std::this_thread::sleep_for(10ms);
    }
    _exit(1);  // not reached: killed long before
  }
  close(Ready[1]);
  char Byte = 0;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
  close(Ready[0]);
  std::this_thread::sleep_for(2500ms);
  const auto Killed = TWallClock::now();
  kill(Child, SIGKILL);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status));

  THistoryStore Store(Dir.File(), false);
  TStatement Check(Store.Db(), "PRAGMA integrity_check");
  ASSERT_TRUE(Check.Step());
  EXPECT_EQ(Check.Text(0), "ok");
  const int64_t Newest = Store.Db().Number("SELECT max(at_ms) FROM rounds");
  // The flush bound, and as much again for the batch's commit on a loaded machine.
  EXPECT_GE(Newest, HistoryMs(Killed - kHistoryFlushInterval - 1000ms));
  // Rounds come whole: every round kept has all its probes.
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM probes"),
            12 * Store.Db().Number("SELECT count(*) FROM rounds"));
}

}  // namespace
}  // namespace orbitrace
