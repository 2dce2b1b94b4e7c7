// Reading the data again while requests go on: a site replaces the GeoLite2 file (or
// the map data) and reloads; a good file goes into service, a bad one is refused and
// the old one stays, and no request fails on the way.

#include "ReloadFixture.h"
#include "ServiceFixture.h"

#include "ServiceData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace::test {
namespace {

namespace fs = std::filesystem;

// Step by step, while three threads look addresses up and one draws maps on the same
// data: each good file goes into service (its build date shows), each bad one is
// refused with its reason and the file before it stays; every request is answered.
TEST(ServiceDataReload, SwitchesToGoodFilesOnlyWhileRequestsRun) {
  if (!fs::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  const std::string Real = ReadBytes(TestDatabase());
  TDataCopy Data;
  Data.PutDatabase(WithBuildEpoch(Real, kLastWeek));
  TLogLines Log;
  TServiceData Service(Data.Path(), Log.Sink(), false);
  Service.LoadNow();
  ASSERT_EQ(Service.GeoBuildEpoch(), static_cast<int64_t>(kLastWeek)) << Log.All();

  TRequestLoad Lookups(3, [&] {
    const TGeoReply Reply = Service.Lookup(kLookupBody);
    return CheckLookup(Reply.Status, Reply.Body);
  });
  TRequestLoad Maps(1, [&] {
    const TMapEndpointReply Reply = Service.Map({{"size", kSmallMap}});
    return Reply.Status == 200 ? std::string() : std::to_string(Reply.Status) + " " + Reply.Body;
  });

  constexpr const char* kGeoRefused = "reload: new geolocation database refused, the one in service stays: ";
  constexpr const char* kMapUnchanged = "reload: the map data files are unchanged, not read again";
  struct Step {
    const char* Name;
    std::function<void()> Change;
    bool GeoSwitches;
    bool MapSwitches;
    uint64_t EpochAfter;
    std::string GeoLogged;  // what the step logs about each
    std::string MapLogged;
  };
  const Step Steps[] = {
      {"this week's database", [&] { Data.PutDatabase(WithBuildEpoch(Real, kThisWeek)); }, true, false,
       kThisWeek, "reload: geolocation now from GeoLite2-City, built 2023-11-21", kMapUnchanged},
      {"a text file", [&] { Data.PutDatabase("GeoLite2 City, see the site's notes\n"); }, false, false,
       kThisWeek,
       kGeoRefused + std::string("cannot open geolocation database ") + Data.Database() +
           ": The MaxMind DB file contains invalid metadata",
       kMapUnchanged},
      {"a truncated copy", [&] { Data.PutDatabase(Real.substr(0, Real.size() / 2)); }, false, false,
       kThisWeek, "invalid metadata", kMapUnchanged},
      {"another type of database", [&] { Data.PutDatabase(WithType(Real, "GeoIP2-Domain")); }, false, false,
       kThisWeek,
       kGeoRefused + std::string("cannot use geolocation database ") + Data.Database() +
           ": it is a GeoIP2-Domain database, not a City database",
       kMapUnchanged},
      {"no build date", [&] { Data.PutDatabase(WithBuildEpoch(Real, 0)); }, false, false, kThisWeek,
       "invalid metadata", kMapUnchanged},
      {"no files",
       [&] {
         fs::remove(Data.Database());
         fs::remove_all(Data.MapDir());
       },
       false, false, kThisWeek, "No such file or directory",
       "reload: new map data refused, the data in service stays: map data: cannot open"},
      {"last week's database and new map files",
       [&] {
         Data.PutDatabase(WithBuildEpoch(Real, kLastWeek));
         Data.PutMapData();
       },
       true, true, kLastWeek, "reload: geolocation now from GeoLite2-City, built 2023-11-14",
       "reload: maps now from Natural Earth data from " + Data.MapDir()},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    S.Change();
    const int Before = Lookups.Answers();
    const size_t LogBefore = Log.Count();
    const TServiceData::TReloaded Done = Service.Reload();
    const std::string Logged = Log.Since(LogBefore);
    EXPECT_EQ(Done.Geo, S.GeoSwitches) << Logged;
    EXPECT_EQ(Done.Map, S.MapSwitches) << Logged;
    EXPECT_EQ(Service.GeoBuildEpoch(), static_cast<int64_t>(S.EpochAfter));
    EXPECT_NE(Logged.find(S.GeoLogged), std::string::npos) << Logged;
    EXPECT_NE(Logged.find(S.MapLogged), std::string::npos) << Logged;
    EXPECT_EQ(Service.GeoHealth(), "ok");
    EXPECT_EQ(Service.MapHealth(), "ok");
    // Requests went on during the reload, and go on after it.
    Lookups.AwaitAnswers(10);
    EXPECT_GT(Lookups.Answers(), Before);
  }
  Maps.AwaitAnswers(1);
  Lookups.Stop();
  Maps.Stop();
  EXPECT_GT(Maps.Answers(), 0);
  EXPECT_EQ(Lookups.Failures(), std::vector<std::string>{});
  EXPECT_EQ(Maps.Failures(), std::vector<std::string>{});
}

// A reload asked for before the first read has run does the first read itself; the
// reading thread then finds nothing left to do.
TEST(ServiceDataReload, BeforeTheFirstReadReadsOnce) {
  if (!fs::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  TLogLines Log;
  {
    TServiceData Service(TestDataDir(), Log.Sink(), true);
    EXPECT_EQ(Service.GeoBuildEpoch(), -1);
    std::atomic<bool> Reloaded{false};
    Service.LoadInBackground([&](const TServiceData&) {
      for (int I = 0; I < 30000 && !Reloaded; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Service.Reload();
    Reloaded = true;
    EXPECT_GT(Service.GeoBuildEpoch(), 0);
    EXPECT_EQ(Service.GeoHealth(), "ok");
    EXPECT_EQ(Service.MapHealth(), "ok");
    EXPECT_EQ(Service.Lookup(kLookupBody).Status, 200);
  }  // joins the reading thread
  const std::string All = Log.All();
  for (const char* Line : {"geolocation: GeoLite2-City, built ", "maps: Natural Earth data from "}) {
    const size_t First = All.find(Line);
    EXPECT_NE(First, std::string::npos) << All;
    EXPECT_EQ(All.find(Line, First + 1), std::string::npos) << "read twice:\n" << All;
  }
}

}  // namespace
}  // namespace orbitrace::test
