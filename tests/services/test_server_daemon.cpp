// orbitrace-server as a process: the "listening on" line, a request, the log line, and a
// clean exit on SIGTERM and SIGINT, also with a large map under way; the data read again
// on SIGHUP; data files rewritten in place under it; refused command lines.

#include "HttpClient.h"
#include "ReloadFixture.h"
#include "ServiceFixture.h"

#include "ServiceFront.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "DaemonProcess.h"

namespace orbitrace::test {
namespace {

TEST(ServerDaemon, ServesUntilSignalledAndExitsCleanly) {
  for (const int Signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(Signal));
    TTempDir Dir;
    const std::string Log = Dir.Path() + "/stderr";
    TDaemon Daemon({"--listen", "127.0.0.1:0", "--data", TestDataDir()}, Log);
    const std::string Line = Daemon.FirstLine();
    const std::string Prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(Line.rfind(Prefix, 0), 0u) << "first line: " << Line << "\n" << ReadBytes(Log);
    const int Port = std::stoi(Line.substr(Prefix.size()));
    EXPECT_GT(Port, 0);

    const std::string Base = "http://127.0.0.1:" + std::to_string(Port);
    const auto Health = Get(Base + kHealthPath);
    EXPECT_EQ(Health.Status, 200) << Health.CurlError;
    const auto Lookup = Post(Base + kGeoPath, R"({"version":1,"target":"x","items":["81.2.69.142"]})");
    EXPECT_EQ(Lookup.Status, 200);
    EXPECT_NE(Lookup.Body.find("\"iso_code\":\"GB\""), std::string::npos) << Lookup.Body;

    Daemon.Signal(Signal);
    const int Status = Daemon.Wait();
    ASSERT_NE(Status, -1) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "wait status " << Status;
    const std::string Errors = ReadBytes(Log);
    EXPECT_NE(Errors.find("GET /healthz 200"), std::string::npos) << Errors;
    EXPECT_NE(Errors.find("POST " + std::string(kGeoPath) + " 200"), std::string::npos) << Errors;
  }
}

TEST(ServerDaemon, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;
  };
  const Case Cases[] = {
      {{"--bogus"}, 2, "unknown argument --bogus"},
      {{"--listen"}, 2, "--listen needs a value"},
      {{"--listen", "127.0.0.1"}, 2, "ADDR:PORT"},
      {{"--listen", "127.0.0.1:70000"}, 2, "port from 0 to 65535"},
      {{"--listen", "127.0.0.1:http"}, 2, "port from 0 to 65535"},
      {{"--tls-cert", "cert.pem"}, 2, "go together"},
      {{"--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key"},
       1,
       "cannot use TLS certificate /nonexistent.pem"},
      {{"--listen", "198.51.100.7:0"}, 1, "cannot listen on 198.51.100.7:0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TTempDir Dir;
    const std::string Log = Dir.Path() + "/stderr";
    TDaemon Daemon(C.Arguments, Log);
    const int Status = Daemon.Wait();
    ASSERT_NE(Status, -1) << "did not exit";
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == C.ExitCode) << "wait status " << Status;
    EXPECT_NE(ReadBytes(Log).find(C.Message), std::string::npos) << ReadBytes(Log);
  }
}

TEST(ServerDaemon, RefusesAPortInUse) {
  TTempDir Dir;
  TTempDir NoData;  // the refusal must come before any data is needed
  TServerOptions Options;
  Options.DataDir = NoData.Path();
  TRunningFront First(Options);
  const std::string Listen = "127.0.0.1:" + std::to_string(First.Port());
  const std::string Log = Dir.Path() + "/stderr";
  TDaemon Second({"--listen", Listen, "--data", NoData.Path()}, Log);
  const int Status = Second.Wait();
  ASSERT_NE(Status, -1) << "did not exit";
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1) << "wait status " << Status;
  EXPECT_NE(ReadBytes(Log).find("cannot listen on " + Listen + ": Address already in use"), std::string::npos)
      << ReadBytes(Log);
  EXPECT_EQ(Get(First.BaseUrl() + kHealthPath).Status, 200);
}

// SIGTERM while the largest map is being drawn: new connections are refused while the
// daemon is still stopping, the map arrives whole, and the daemon exits 0.
TEST(ServerDaemon, SigtermLetsALargeMapFinish) {
  TTempDir Dir;
  const std::string Log = Dir.Path() + "/stderr";
  TDaemon Daemon({"--listen", "127.0.0.1:0", "--data", TestDataDir()}, Log);
  std::string Base;
  ASSERT_TRUE(Daemon.Listening(Base)) << Base << "\n" << ReadBytes(Log);
  // The data is read before the line is printed; a small map first warms the levels.
  ASSERT_EQ(Get(Base + kMapPath + "?size=64x64").Status, 200);
  // The largest plain map under the cost bound.
  const std::string Large = Base + kMapPath + "?size=2048x1440&scale=2";
  auto Map = std::async(std::launch::async, [&] { return Get(Large); });
  // The warm-up map may still count as drawing for a moment: wait for the large one.
  constexpr double kLargePixels = 2048.0 * 1440 * 2 * 2;
  bool Drawing = false;
  for (int I = 0; I < 1000 && !Drawing; ++I) {
    Drawing = MetricValue(Get(Base + kMetricsPath).Body, "orbitrace_map_pixels_drawing") >= kLargePixels;
    if (!Drawing)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(Drawing) << "the map was never seen drawing";
  Daemon.Signal(SIGTERM);

  // The socket stops listening as the stop begins; a connection that came just before
  // may still be served, so a few tries are allowed.
  THttpResult Late;
  for (int I = 0; I < 500 && Late.CurlCode != CURLE_COULDNT_CONNECT; ++I) {
    Late = Get(Base + kHealthPath);
    if (Late.CurlCode != CURLE_COULDNT_CONNECT)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Still stopping: the map under way has not all come back yet.
  const bool MapUnderWay = Map.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  int Status = 0;
  const bool Stopping = Daemon.Running(Status);
  EXPECT_EQ(Late.CurlCode, CURLE_COULDNT_CONNECT)
      << "new connections were not refused: " << Late.Status << " " << Late.CurlError;
  EXPECT_TRUE(MapUnderWay) << "the map was done before a new connection was refused";
  EXPECT_TRUE(Stopping) << "exited (wait status " << Status << ") before a connection was refused";

  const THttpResult Reply = Map.get();
  EXPECT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
  EXPECT_EQ(Reply.Status, 200);
  ASSERT_GE(Reply.Body.size(), 24u);
  EXPECT_EQ(Reply.Body.compare(1, 3, "PNG"), 0);
  EXPECT_EQ(Reply.Body.compare(Reply.Body.size() - 8, 4, "IEND"), 0) << "the PNG is cut short";
  if (Stopping)
    Status = Daemon.Wait();
  ASSERT_NE(Status, -1) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "wait status " << Status;
  EXPECT_NE(ReadBytes(Log).find("GET /maps/api/staticmap 200"), std::string::npos) << ReadBytes(Log);
}

// Until the daemon's standard error (in Path) holds Text; false after kMaxWait.
bool AwaitLogged(const std::string& Path, const std::string& Text) {
  const auto Deadline = std::chrono::steady_clock::now() + kMaxWait;
  while (ReadBytes(Path).find(Text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= Deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A site's weekly update, then a botched one, each followed by SIGHUP while clients
// look addresses up: the good file goes into service, the bad one is refused, and
// every lookup is answered; the daemon still stops cleanly afterwards.
TEST(ServerDaemon, ReadsTheDatabaseAgainOnSighupWithoutAFailedLookup) {
  if (!std::filesystem::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  const std::string Real = ReadBytes(TestDatabase());
  TDataCopy Data;
  Data.PutDatabase(WithBuildEpoch(Real, kLastWeek));
  TTempDir Dir;
  const std::string Log = Dir.Path() + "/stderr";
  TDaemon Daemon({"--listen", "127.0.0.1:0", "--data", Data.Path()}, Log);
  std::string Base;
  ASSERT_TRUE(Daemon.Listening(Base)) << Base << "\n" << ReadBytes(Log);
  EXPECT_NE(ReadBytes(Log).find("geolocation: GeoLite2-City, built 2023-11-14"), std::string::npos)
      << ReadBytes(Log);

  TRequestLoad Lookups(3, [&] {
    const THttpResult Reply = Post(Base + kGeoPath, kLookupBody);
    return CheckLookup(static_cast<int>(Reply.Status), Reply.Body + Reply.CurlError);
  });
  struct Step {
    const char* Name;
    std::string Bytes;
    const char* Logged;
  };
  const Step Steps[] = {
      {"this week's database", WithBuildEpoch(Real, kThisWeek),
       "reload: geolocation now from GeoLite2-City, built 2023-11-21"},
      {"a truncated copy", Real.substr(0, Real.size() / 3),
       "reload: new geolocation database refused, the one in service stays: cannot open geolocation "
       "database"},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    Lookups.AwaitAnswers(20);
    Data.PutDatabase(S.Bytes);
    Daemon.Signal(SIGHUP);
    EXPECT_TRUE(AwaitLogged(Log, S.Logged)) << ReadBytes(Log);
  }
  Lookups.AwaitAnswers(20);
  Lookups.Stop();
  EXPECT_GT(Lookups.Answers(), 40);
  EXPECT_EQ(Lookups.Failures(), std::vector<std::string>{});

  Daemon.Signal(SIGTERM);
  const int Status = Daemon.Wait();
  ASSERT_NE(Status, -1) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "wait status " << Status;
}

// Network tables of kSpreadRanges ranges, 10.0.0.0/24 upward and 2001:db8::/48 upward,
// all announced by Number: long enough that a lookup of the last range reads pages that
// a file cut to a third no longer has.
constexpr int kSpreadRanges = 30000;
constexpr const char* kSpreadBody =
    R"({"version":1,"target":"x","items":["81.2.69.142","10.117.47.1","2001:db8:752f::1"]})";

std::string SpreadTable(bool V6, uint32_t Number) {
  std::string Text;
  char Line[128];
  for (int I = 0; I < kSpreadRanges; ++I) {
    if (V6)
      std::snprintf(Line, sizeof Line, "2001:db8:%x::,2001:db8:%x:ffff:ffff:ffff:ffff:ffff,%u,Example %u\n",
                    I, I, Number, Number);
    else
      std::snprintf(Line, sizeof Line, "10.%d.%d.0,10.%d.%d.255,%u,Example %u\n", I >> 8, I & 255, I >> 8,
                    I & 255, Number, Number);
    Text += Line;
  }
  return Text;
}

// The AS numbers of the lookup's second and third items; throws when the first is not
// placed in Britain or the reply is not whole.
std::pair<uint32_t, uint32_t> SpreadNetworks(const std::string& Base) {
  const THttpResult Reply = Post(Base + kGeoPath, kSpreadBody);
  if (Reply.Status != 200)
    throw std::runtime_error(std::to_string(Reply.Status) + " " + Reply.Body.substr(0, 200) +
                             Reply.CurlError);
  const auto Doc = nlohmann::json::parse(Reply.Body);
  if (Doc.at(0).at("info").at("country").at("iso_code") != "GB")
    throw std::runtime_error("not placed: " + Reply.Body.substr(0, 200));
  const auto Number = [&](int Item) {
    return Doc.at(Item).at("info").at("traits").at("autonomous_system_number").get<uint32_t>();
  };
  return {Number(1), Number(2)};
}

// The database and each network table rewritten in place, cut short and then whole,
// while clients look addresses up: the daemon serves on from its own copies, with no
// failed lookup and the old content throughout; SIGHUP then puts the new files into
// service, and refuses them once they are broken.
TEST(ServerDaemon, OutlivesDataFilesRewrittenInPlace) {
  if (!std::filesystem::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  const std::string Real = ReadBytes(TestDatabase());
  constexpr uint32_t kOldNumber = 64500;
  constexpr uint32_t kNewNumber = 64599;
  TDataCopy Data;
  Data.PutDatabase(WithBuildEpoch(Real, kLastWeek));
  const std::string Tables = Data.Path() + "/asn";
  std::filesystem::create_directory(Tables);
  const std::string V4 = Tables + "/asn-ipv4.csv";
  const std::string V6 = Tables + "/asn-ipv6.csv";
  WriteBytes(V4, SpreadTable(false, kOldNumber));
  WriteBytes(V6, SpreadTable(true, kOldNumber));

  TTempDir Dir;
  const std::string Log = Dir.Path() + "/stderr";
  TDaemon Daemon({"--listen", "127.0.0.1:0", "--data", Data.Path()}, Log);
  std::string Base;
  ASSERT_TRUE(Daemon.Listening(Base)) << Base << "\n" << ReadBytes(Log);
  ASSERT_EQ(SpreadNetworks(Base), std::make_pair(kOldNumber, kOldNumber)) << ReadBytes(Log);

  // The numbers a lookup may carry: the old until the reload, either during it.
  std::atomic<uint32_t> Allowed{kOldNumber};
  TRequestLoad Lookups(3, [&]() -> std::string {
    try {
      const auto [First, Second] = SpreadNetworks(Base);
      for (const uint32_t Number : {First, Second})
        if (Number != kOldNumber && Number != Allowed)
          return "AS" + std::to_string(Number);
      return {};
    } catch (const std::exception& E) {
      return E.what();
    }
  });
  struct Rewrite {
    std::string Path;
    std::string Whole;
  };
  const Rewrite Rewrites[] = {
      {Data.Database(), WithBuildEpoch(Real, kThisWeek)},
      {V4, SpreadTable(false, kNewNumber)},
      {V6, SpreadTable(true, kNewNumber)},
  };
  for (const Rewrite& R : Rewrites) {
    SCOPED_TRACE(R.Path);
    Lookups.AwaitAnswers(20);
    // WriteBytes truncates and writes the same inode, as cp does.
    WriteBytes(R.Path, R.Whole.substr(0, R.Whole.size() / 3));
    Lookups.AwaitAnswers(20);
    WriteBytes(R.Path, R.Whole);
    Lookups.AwaitAnswers(20);
    int Status = 0;
    ASSERT_TRUE(Daemon.Running(Status)) << "wait status " << Status << "\n" << ReadBytes(Log);
  }
  EXPECT_EQ(Lookups.Failures(), std::vector<std::string>{}) << "before the reload";

  Allowed = kNewNumber;
  Daemon.Signal(SIGHUP);
  EXPECT_TRUE(AwaitLogged(Log, "reload: geolocation now from GeoLite2-City, built 2023-11-21"))
      << ReadBytes(Log);
  EXPECT_TRUE(AwaitLogged(Log, "reload: networks now from")) << ReadBytes(Log);
  EXPECT_EQ(SpreadNetworks(Base), std::make_pair(kNewNumber, kNewNumber));

  // Broken files, written in place, are refused; the copies in service stay.
  Lookups.AwaitAnswers(20);
  WriteBytes(Data.Database(), Real.substr(0, Real.size() / 3));
  const std::string NewV4 = SpreadTable(false, kNewNumber);
  WriteBytes(V4, NewV4.substr(0, NewV4.size() / 3));  // cut in the middle of a line
  Daemon.Signal(SIGHUP);
  EXPECT_TRUE(AwaitLogged(Log,
                          "reload: new geolocation database refused, the one in service stays: cannot open "
                          "geolocation database " +
                              Data.Database()))
      << ReadBytes(Log);
  EXPECT_TRUE(AwaitLogged(Log, "reload: new network tables refused, those in service stay: "))
      << ReadBytes(Log);
  Lookups.AwaitAnswers(20);
  Lookups.Stop();
  EXPECT_GT(Lookups.Answers(), 200);
  EXPECT_EQ(Lookups.Failures(), std::vector<std::string>{});
  EXPECT_EQ(SpreadNetworks(Base), std::make_pair(kNewNumber, kNewNumber));

  Daemon.Signal(SIGTERM);
  const int Status = Daemon.Wait();
  ASSERT_NE(Status, -1) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "wait status " << Status << "\n"
                                                             << ReadBytes(Log);
}

// A FIFO renamed over a network table, then SIGHUP: the reload refuses it at once
// instead of waiting in open() on the signal thread, and SIGTERM still ends the daemon.
TEST(ServerDaemon, StopsAfterAReloadThatMetAFifo) {
  if (!std::filesystem::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  TDataCopy Data;
  Data.PutDatabase(ReadBytes(TestDatabase()));
  const std::string Tables = Data.Path() + "/asn";
  std::filesystem::create_directory(Tables);
  const std::string V4 = Tables + "/asn-ipv4.csv";
  WriteBytes(V4, SpreadTable(false, 64500));
  WriteBytes(Tables + "/asn-ipv6.csv", SpreadTable(true, 64500));

  TTempDir Dir;
  const std::string Log = Dir.Path() + "/stderr";
  TDaemon Daemon({"--listen", "127.0.0.1:0", "--data", Data.Path()}, Log);
  ASSERT_EQ(Daemon.FirstLine().rfind("listening on ", 0), 0u) << ReadBytes(Log);
  ASSERT_EQ(mkfifo((V4 + ".fifo").c_str(), 0600), 0);
  std::filesystem::rename(V4 + ".fifo", V4);

  Daemon.Signal(SIGHUP);
  EXPECT_TRUE(AwaitLogged(Log, "reload: new network tables refused, those in service stay: cannot copy " +
                                   V4 + " into memory: it is a FIFO, not a regular file"))
      << ReadBytes(Log);
  Daemon.Signal(SIGTERM);
  const int Status = Daemon.Wait();
  EXPECT_NE(Status, -1) << "still running after SIGTERM\n" << ReadBytes(Log);
  if (Status == -1) {  // let a blocked reader go before the daemon is killed
    const int Writer = open(V4.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (Writer >= 0)
      close(Writer);
  }
  EXPECT_TRUE(Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "wait status " << Status;
}

}  // namespace
}  // namespace orbitrace::test
