// orbitrace-trace's history end to end on the netns testbed: a watch's rounds are kept
// and --history reads them back with the watch's own figures; --no-history and a
// one-shot trace keep nothing.

#include "History.Store.h"
#include "HistoryFixtures.h"
#include "LoopbackServer.h"
#include "Testbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orbitrace {
namespace {

using nlohmann::json;
using test::TScratch;

// Knows no place: every request gets an empty answer.
struct TNoPlaces {
  // Whatever the path, the answer is an empty JSON array, so the geo and map lookups that Trace
  // points here find no place.
  test::TLoopbackServer Server{[](const httplib::Request&, httplib::Response& Response) {
    Response.set_content("[]", "application/json");
  }};
};

struct TRun {
  int Status;
  std::string Output;
};

// Errors: "/dev/null", or "&1" to read them with the output.
TRun Trace(const TNoPlaces& Services, const std::string& History, const std::string& Arguments,
           const std::string& Errors = "/dev/null") {
  TRun Run;
  // The geo and map URLs and the history file come in as environment variables on the command
  // line, and timeout 60 caps each run. Errors becomes the target of "2>", so "&1" yields "2>&1".
  Run.Status = RunInHost("ORBITRACE_GEO_URL=" + Services.Server.BaseUrl() + " ORBITRACE_MAP_URL=" +
                             Services.Server.BaseUrl() + " ORBITRACE_HISTORY=" + History +
                             " timeout 60 " ORBITRACE_TRACE_PROGRAM " -n " + Arguments + " 2>" + Errors,
                         &Run.Output);
  return Run;
}

std::string Contents(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

class HistoryAllAnswer : public TestbedTest {
protected:
  HistoryAllAnswer() : TestbedTest("all-answer") {}
};

TEST_F(HistoryAllAnswer, AWatchsRoundsAreKeptAndReadBack) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TNoPlaces Services;
  TScratch Dir;
  const TRun Watched = Trace(Services, Dir.File(), "--json --rounds 5 --interval 0.2 203.0.113.10");
  ASSERT_EQ(Watched.Status, 0) << Watched.Output;
  {
    // Opened without create, so this throws if the watch left no file. The inner scope closes the
    // store before the next run opens it. 20 probe rows for 5 rounds means four per round on this
    // testbed.
    THistoryStore Store(Dir.File(), false);
    EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM rounds"), 5);
    EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM probes"), 20);
  }
  const TRun Read = Trace(Services, Dir.File(), "--history 203.0.113.10 --since 10m --json");
  ASSERT_EQ(Read.Status, 0) << Read.Output;
  // Parsing with exceptions off gives a discarded value on bad text, which the next assertion
  // checks.
  const json Want = json::parse(Watched.Output, nullptr, false);
  const json Got = json::parse(Read.Output, nullptr, false);
  ASSERT_FALSE(Want.is_discarded() || Got.is_discarded()) << Read.Output;
  EXPECT_EQ(Got["rounds"], 5);
  EXPECT_EQ(Got["target"], "203.0.113.10");
  ASSERT_EQ(Got["hops"].size(), Want["hops"].size()) << Read.Output;
  for (size_t I = 0; I < Want["hops"].size(); ++I) {
    SCOPED_TRACE(I);
    // Only the figures named here must match between the watch and the read.
    for (const char* Member :
         {"address", "sent", "received", "loss", "best", "avg", "worst", "stddev", "verdict"})
      EXPECT_EQ(Got["hops"][I][Member], Want["hops"][I][Member]) << Member;
  }

  // The plain table and CSV of the same period; a period before the watch has no rounds.
  const TRun Table = Trace(Services, Dir.File(), "--history 203.0.113.10 --since 10m");
  EXPECT_EQ(Table.Status, 0);
  EXPECT_NE(Table.Output.find("203.0.113.10"), std::string::npos) << Table.Output;
  const TRun Csv = Trace(Services, Dir.File(), "--history 203.0.113.10 --since 10m --csv");
  EXPECT_EQ(Csv.Status, 0);
  // rfind at position 0 is a starts-with check: the CSV must open with a header beginning "ttl,".
  EXPECT_EQ(Csv.Output.rfind("ttl,", 0), 0u) << Csv.Output;
  // The span from 20 to 10 minutes back lies wholly before the watch just run, so the read
  // succeeds with zero rounds.
  const TRun Before = Trace(Services, Dir.File(), "--history 203.0.113.10 --since 20m --until 10m --json");
  EXPECT_EQ(Before.Status, 0);
  EXPECT_EQ(json::parse(Before.Output, nullptr, false)["rounds"], 0) << Before.Output;
}

TEST_F(HistoryAllAnswer, NoHistoryAndAOneShotTraceKeepNothing) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TNoPlaces Services;
  TScratch Dir;
  EXPECT_EQ(Trace(Services, Dir.File(), "--json --rounds 2 --interval 0.2 --no-history 203.0.113.10").Status,
            0);
  // No --rounds here: this is the one-shot trace, which must keep nothing either.
  EXPECT_EQ(Trace(Services, Dir.File(), "--json 203.0.113.10").Status, 0);
  EXPECT_FALSE(std::filesystem::exists(Dir.File()));
}

// A damaged file is moved aside and a new one kept; a newer one is left as it was. The
// watch runs and reports either way.
TEST_F(HistoryAllAnswer, BadFilesDoNotStopTheWatch) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TNoPlaces Services;
  TScratch Dir;
  // 4096 bytes of 'x' are not an SQLite file, so the run finds its history file damaged.
  std::ofstream(Dir.File(), std::ios::binary) << std::string(4096, 'x');
  // "&1" sends standard error into Output, where the moved-aside notice is looked for.
  const TRun Damaged = Trace(Services, Dir.File(), "--csv --rounds 2 --interval 0.2 203.0.113.10", "&1");
  EXPECT_EQ(Damaged.Status, 0) << Damaged.Output;
  EXPECT_NE(Damaged.Output.find("moved aside as " + Dir.File() + ".corrupt-"), std::string::npos)
      << Damaged.Output;
  EXPECT_NE(Damaged.Output.find("203.0.113.10"), std::string::npos) << Damaged.Output;
  {
    THistoryStore Store(Dir.File(), false);
    EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM rounds"), 2);
    // Raising user_version one past this build's schema makes the file look newer. The truncating
    // checkpoint moves the write-ahead log into the main file, so Contents below reads all of it.
    Store.Db().Exec("PRAGMA user_version=" + std::to_string(kHistorySchemaVersion + 1));
    Store.Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const std::string Before = Contents(Dir.File());
  const TRun Newer = Trace(Services, Dir.File(), "--csv --rounds 2 --interval 0.2 203.0.113.10", "&1");
  EXPECT_EQ(Newer.Status, 0) << Newer.Output;
  EXPECT_NE(Newer.Output.find("no history kept: " + Dir.File() + " was written by a newer Orbitrace"),
            std::string::npos)
      << Newer.Output;
  // The refused file must be byte for byte as it was before the run.
  EXPECT_EQ(Contents(Dir.File()), Before);
}

}  // namespace
}  // namespace orbitrace
