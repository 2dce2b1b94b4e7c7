// The history file: its schema, rounds written and read back as the watch saw them, and
// what it does with a file it cannot use (a newer one, a damaged one) or shares.

#include "History.Query.h"
#include "History.Store.h"
#include "History.Writer.h"
#include "HistoryFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
using test::kTarget;
using test::MadeRound;
using test::TScratch;

// 20000 days after the clock's epoch, on an hour's edge.
const TWallClock::time_point kStart = TWallClock::time_point(std::chrono::hours(24 * 20000));

std::string Contents(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Feeds State Count rounds and writes each through a store, a batch per round.
void WriteRounds(THistoryStore& Store, TRouteState& State, uint64_t Count, int32_t Flows = 1) {
  // ChangesSeen is how many route changes have already gone out. The state's latest change is
  // attached only to the round in which the state's count of changes went up.
  uint64_t ChangesSeen = 0;
  for (uint64_t N = 1; N <= Count; ++N) {
    const TRound Round = MadeRound(N, kStart + std::chrono::seconds(N), 4, Flows);
    State.AddRound(Round);
    // The address, the name typed, 1000 and the round; the changes are added below.
    THistoryRound Item{kTarget.ToString(), "example.test", 1000, Round, {}};
    for (uint64_t C = ChangesSeen; C < State.RouteChangeCount(); ++C)
      Item.Changes.push_back(State.RouteChanges().back());
    ChangesSeen = State.RouteChangeCount();
    Store.Write({Item});
  }
}

TEST(HistoryStore, NewFileHasTheSchemaVersionAndWriteAheadLog) {
  TScratch Dir;
  // The folder "deeper" does not exist yet, and opening with create must make it.
  THistoryStore Store(Dir.Path() + "/deeper/history.sqlite", true);
  EXPECT_EQ(Store.Db().Number("PRAGMA user_version"), kHistorySchemaVersion);
  TStatement Mode(Store.Db(), "PRAGMA journal_mode");
  ASSERT_TRUE(Mode.Step());
  EXPECT_EQ(Mode.Text(0), "wal");
  // 1 is NORMAL.
  EXPECT_EQ(Store.Db().Number("PRAGMA synchronous"), 1);
  // A new file must hold six tables.
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 6);
}

TEST(HistoryStore, RoundsReadBackGiveTheWatchsFigures) {
  // With 3 flows each probe also carries its other flows, and those must read back too.
  for (const int32_t Flows : {1, 3}) {
    SCOPED_TRACE("flows " + std::to_string(Flows));
    TScratch Dir;
    THistoryStore Store(Dir.File(), true);
    TRouteState Watched(kTarget, 1s);
    WriteRounds(Store, Watched, 60, Flows);
    // Round 40 moves TTL 3 to another router, the one route change in 60 rounds.
    EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM route_changes"), 1);
    // Every fifth of 60 rounds loses TTL 2, which makes 12 lost probes. Each lost probe brings a
    // row per flow: 12 rows with one flow, 36 with three.
    EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM probes WHERE rtt_us IS NULL"), 12 * Flows);

    // By the name typed as well as by the address.
    for (const std::string& Target : {kTarget.ToString(), std::string("example.test")}) {
      // The hour from kStart covers all 60 rounds, started at kStart + 1 s to + 60 s.
      const auto Read = ReadHistory(Store.Db(), Target, kStart, kStart + 1h);
      ASSERT_TRUE(Read);
      test::ExpectSameHops(*Read, Watched);
      EXPECT_EQ(Read->RouteChangeCount(), Watched.RouteChangeCount());
      EXPECT_EQ(Read->Started(), Watched.Started());
    }
    // An address with no rounds gives no result.
    EXPECT_FALSE(ReadHistory(Store.Db(), "198.51.100.99", kStart, kStart + 1h));
  }
}

TEST(HistoryStore, APeriodHoldsOnlyItsRounds) {
  TScratch Dir;
  THistoryStore Store(Dir.File(), true);
  TRouteState All(kTarget, 1s);
  WriteRounds(Store, All, 30);
  // Rounds 11 to 20 started at kStart + 11 s to + 20 s.
  const auto Read = ReadHistory(Store.Db(), kTarget.ToString(), kStart + 11s, kStart + 21s);
  ASSERT_TRUE(Read);
  TRouteState Want(kTarget, 1s);
  for (uint64_t N = 11; N <= 20; ++N)
    Want.AddRound(MadeRound(N, kStart + std::chrono::seconds(N)));
  test::ExpectSameHops(*Read, Want);
}

// A later watch of the same address without a name (several targets, say) keeps the
// name an earlier one gave.
TEST(HistoryStore, ATargetKeepsItsNameAcrossWatches) {
  TScratch Dir;
  THistoryStore Store(Dir.File(), true);
  TRouteState State(kTarget, 1s);
  WriteRounds(Store, State, 2);
  // A second store opens the same file while the first is still open, then writes round 3 with no
  // name.
  THistoryStore Later(Dir.File(), true);
  Later.Write({{kTarget.ToString(), "", 1000, MadeRound(3, kStart + 3s), {}}});
  // Reading by the earlier name still finds all three rounds.
  const auto Read = ReadHistory(Later.Db(), "example.test", kStart, kStart + 1h);
  ASSERT_TRUE(Read);
  EXPECT_EQ(Read->Rounds(), 3u);
}

TEST(HistoryStore, ANewerFileIsRefusedAndLeftAsItWas) {
  TScratch Dir;
  {
    THistoryStore Store(Dir.File(), true);
    TRouteState State(kTarget, 1s);
    WriteRounds(Store, State, 3);
    // Raise user_version past this build's schema, then fold the write-ahead log into the main
    // file so Contents sees the whole file.
    Store.Db().Exec("PRAGMA user_version=" + std::to_string(kHistorySchemaVersion + 1));
    Store.Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const std::string Before = Contents(Dir.File());
  ASSERT_FALSE(Before.empty());
  try {
    THistoryStore Store(Dir.File(), true);
    // Reached only if the constructor did not throw THistoryNewer.
    FAIL() << "a newer file was opened";
  } catch (const THistoryNewer& Error) {
    EXPECT_NE(std::string(Error.what()).find("newer"), std::string::npos) << Error.what();
  }
  EXPECT_EQ(Contents(Dir.File()), Before);
}

TEST(HistoryStore, ADamagedFileIsMovedAsideAndANewOneStarted) {
  TScratch Dir;
  const std::string Garbage(8192, 'x');
  std::ofstream(Dir.File(), std::ios::binary) << Garbage;
  std::string Notice;
  // Notice receives the message about the moved file.
  THistoryStore Store(Dir.File(), true, &Notice);
  EXPECT_EQ(Store.Db().Number("PRAGMA user_version"), kHistorySchemaVersion);
  EXPECT_NE(Notice.find("moved aside"), std::string::npos) << Notice;

  std::vector<std::string> Aside;
  // The prefix test picks out only the moved-aside copy, whatever follows "corrupt-".
  for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
    if (Entry.path().filename().string().rfind("history.sqlite.corrupt-", 0) == 0)
      Aside.push_back(Entry.path().string());
  ASSERT_EQ(Aside.size(), 1u);
  EXPECT_EQ(Contents(Aside[0]), Garbage);
  EXPECT_NE(Notice.find(Aside[0]), std::string::npos) << Notice;
}

TEST(HistoryStore, AMissingFileIsNotMadeWithoutCreate) {
  TScratch Dir;
  // Without create, a missing file is an error, not a new empty file.
  EXPECT_THROW(THistoryStore(Dir.File(), false), THistoryError);
  EXPECT_FALSE(std::filesystem::exists(Dir.File()));
}

// Two watches at once, each a writer of its own on one file: both keep every round.
TEST(HistoryStore, TwoWritersAtOnceBothKeepEveryRound) {
  TScratch Dir;
  constexpr uint64_t kRounds = 200;
  // There is one slot per writer, and each callback writes only its own.
  std::vector<std::string> Problems(2);
  // Recent: each writer thins what is older than the raw span as it starts.
  const auto Start = TWallClock::now();
  const auto Watch = [&](int Which) {
    const TIPAddr Target = TIPAddr::Create(Which == 0 ? "203.0.113.10" : "203.0.113.20");
    // The writer takes the store, and its callback records the problem it reports.
    THistoryWriter Writer(
        std::make_unique<THistoryStore>(Dir.File(), true), "",
        [&, Which](const std::string& Why) { Problems[Which] = Why; }, 5ms);
    TRouteState State(Target, 100ms);
    for (uint64_t N = 1; N <= kRounds; ++N) {
      TRound Round = MadeRound(N, Start + std::chrono::milliseconds(100 * N));
      State.AddRound(Round);
      Writer.Add(State, Round);
      // A short pause every ten rounds gives the other thread a turn between writes.
      if (N % 10 == 0)
        std::this_thread::sleep_for(1ms);
    }
  };
  std::thread First(Watch, 0), Second(Watch, 1);
  // Both threads are joined before the file is read, so each writer has been destroyed by then.
  First.join();
  Second.join();
  EXPECT_EQ(Problems[0], "");
  EXPECT_EQ(Problems[1], "");
  THistoryStore Store(Dir.File(), false);
  // 200 rounds from each of the two targets, none lost to the other writer.
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM rounds"), static_cast<int64_t>(2 * kRounds));
  EXPECT_EQ(Store.Db().Number("SELECT count(DISTINCT target) FROM rounds"), 2);
}

}  // namespace
}  // namespace orbitrace
