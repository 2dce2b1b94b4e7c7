#include "Core.Routing.h"
#include "LoopbackServer.h"
#include "TraceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
using test::TAnswer;
using test::TEchoScript;
using test::TLoopbackServer;
using test::TRecord;
using test::TScriptedRoutingThread;

// Bounds every wait of these tests; a run takes milliseconds.
constexpr auto kRunLimit = 20s;

const char* const kGeoPath = "/scripts/orbitrace/getgeo.php";
const char* const kMapPath = "/maps/api/staticmap";
const char* const kImage = "\x89PNG fake image";

// Answers the geolocation path with Reply (status GeoStatus) and the map path with a
// small image (status MapStatus).
struct TServices {
  std::string Reply = "[]";
  int GeoStatus = 200;
  int MapStatus = 200;
  TLoopbackServer Server{[this](const httplib::Request& Request, httplib::Response& Response) {
    if (Request.path == kGeoPath) {
      Response.status = GeoStatus;
      Response.set_content(Reply, "application/json");
    } else {
      Response.status = MapStatus;
      Response.set_content(kImage, "image/png");
    }
  }};
  TServiceEndpoints Endpoints() const { return {Server.BaseUrl(), Server.BaseUrl()}; }
  std::vector<test::TReceived> Received(const char* Path) {
    std::vector<test::TReceived> result;
    for (auto& request : Server.Received())
      if (request.Path == Path) result.push_back(request);
    return result;
  }
};

std::string Located(const char* Address, const char* City, double Lat, double Long) {
  return std::string(R"({"item":")") + Address + R"(","info":{"location":{"latitude":)" +
         std::to_string(Lat) + R"(,"longitude":)" + std::to_string(Long) +
         R"(},"city":{"names":{"en":")" + City + R"("}}}})";
}

const std::vector<TAnswer> kThreeHops = {
    {prExpired, "192.0.2.1", 1}, {prExpired, "198.51.100.1", 2}, {prSuccess, "203.0.113.2", 7}};

// One run: the scripted echo (the three-hop route unless a test sets other answers),
// services on loopback and a recorder. The routing thread is made on first use; it is
// declared last, so that it goes before what it uses.
struct TScriptedRun {
  TServices Services;
  TServiceEndpoints Endpoints = Services.Endpoints();
  TEchoScript Script;
  TRecord Record;
  TCallLoop Loop;
  std::unique_ptr<TScriptedRoutingThread> Worker;

  TScriptedRun() { Script.Answers = kThreeHops; }

  // The thread on the scripted echo, aimed at Target, its events recorded.
  TScriptedRoutingThread& Tracer(const char* Target = "203.0.113.2", bool WithComputer = true) {
    if (!Worker) {
      Worker = std::make_unique<TScriptedRoutingThread>(Loop, Script);
      Worker->SetEndpoints(Endpoints);
      Worker->SetTarget(TIPAddr::Create(Target));
      Record.Wire(*Worker, WithComputer);
    }
    return *Worker;
  }

  // Runs the thread free-on-terminate to its end, as the window does.
  void RunToEnd() {
    Tracer().SetFreeOnTerminate(true);
    Worker.release()->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return Record.Ended; }, kRunLimit)) << "the run did not end";
    EXPECT_TRUE(Record.AllOnOwner) << "an event ran off the owner's thread";
  }
};

// A test's own run; tests of several runs (a table of cases) make one per case.
class RoutingThread : public ::testing::Test, protected TScriptedRun {};
using ParallelTrace = RoutingThread;
using Thread = RoutingThread;

TEST_F(RoutingThread, TracesLocatesMapsAndSumsUp) {
  Services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "," + Located("198.51.100.1", "B", 2, 1) +
                   "," + Located("203.0.113.2", "C", 3, 1) + "]";
  Record.MapSizeAnswer = TSize{1000, 500};
  RunToEnd();

  EXPECT_EQ(Record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2",
                                                  "hop 3 203.0.113.2 7", "locations", "size 640x640",
                                                  "map 15", "sum 222390 7 3", "end"}));
  EXPECT_EQ(Record.Locations,
            (std::vector<std::string>{"192.0.2.1 A", "198.51.100.1 B", "203.0.113.2 C"}));
  EXPECT_EQ(Record.MapImage, kImage);
  EXPECT_EQ(Record.FatalError, "");
  EXPECT_EQ(Script.Sent(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Script.TimeOuts(), (std::vector<uint32_t>(3, EchoTimeout)));

  const auto geo = Services.Received(kGeoPath);
  ASSERT_EQ(geo.size(), 1u);
  EXPECT_EQ(geo[0].Method, "POST");
  EXPECT_EQ(geo[0].ContentType, "application/json");
  EXPECT_EQ(geo[0].Body,
            R"({"version":1,"target":"203.0.113.2","items":["192.0.2.1","198.51.100.1","203.0.113.2"]})");
  const auto map = Services.Received(kMapPath);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].Method, "GET");
  EXPECT_EQ(map[0].Query, "size=500x250&scale=2&path=color:0x0000ff%7Cweight:5%7C1,1%7C2,1%7C3,1");
  ASSERT_EQ(Record.Hops.Count(), 3u);
  EXPECT_EQ(Record.LocationList.Items(TIPAddr::Create("198.51.100.1")).Lat(), 2);
}

TEST_F(RoutingThread, TraceLoopEndings) {
  std::vector<TAnswer> silent29;  // nothing answers at all
  struct Case {
    const char* Name;
    std::vector<TAnswer> Answers;
    std::vector<int> Sent;
    std::vector<std::string> Log;  // without the "hop" lines
    size_t Hops;
    size_t Locations;
    size_t GeoRequests;
  } cases[] = {
      {"target at TTL 1", {{prSuccess, "203.0.113.2", 3}}, {1},
       {"locations", "size 640x640", "map 15", "sum 0 3 1", "end"}, 1, 1, 1},
      {"another answer ends the route", {{prExpired, "192.0.2.1", 1}, {prOther, "192.0.2.2", 5}}, {1, 2},
       {"locations", "size 640x640", "map 15", "sum 0 0 2", "end"}, 2, 2, 1},
      {"nothing answers: 29 probes, no lookup", {}, {},
       {"sum 0 0 29", "end"}, 29, 0, 0},
      {"the same router twice: one location",
       {{prExpired, "192.0.2.1", 1}, {prExpired, "192.0.2.1", 2}, {prSuccess, "203.0.113.2", 4}}, {1, 2, 3},
       {"locations", "size 640x640", "map 15", "sum 0 4 3", "end"}, 3, 2, 1},
      {"a silent hop in between", {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
       {1, 2, 3}, {"locations", "size 640x640", "map 15", "sum 0 4 3", "end"}, 3, 2, 1},
  };
  for (int ttl = 1; ttl <= MaxTtl; ++ttl) cases[2].Sent.push_back(ttl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedRun run;
    run.Script.Answers = c.Answers;
    run.RunToEnd();
    std::vector<std::string> rest;
    size_t hopLines = 0;
    for (const auto& line : run.Record.Log) (line.rfind("hop ", 0) == 0 ? ++hopLines : (rest.push_back(line), 0));
    EXPECT_EQ(hopLines, c.Hops);
    EXPECT_EQ(rest, c.Log);
    EXPECT_EQ(run.Script.Sent(), c.Sent);
    EXPECT_EQ(run.Record.Hops.Count(), c.Hops);
    EXPECT_EQ(run.Record.LocationList.Count(), c.Locations);
    EXPECT_EQ(run.Services.Received(kGeoPath).size(), c.GeoRequests);
  }
}

TEST_F(RoutingThread, SilentHopKeepsItsBlankValues) {
  Script.Answers = {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prOther, "192.0.2.3", 9}};
  RunToEnd();
  ASSERT_EQ(Record.Hops.Count(), 3u);
  EXPECT_EQ(Record.Log[1], "hop 2 * 0");
  EXPECT_EQ(Record.Hops.Items(1).IPAddr().ToString(), "0.0.0.0");
  EXPECT_EQ(Record.Hops.Items(2).Result(), prOther);
  EXPECT_EQ(Record.Hops.Items(2).RTT(), 9u);
  EXPECT_EQ(Record.Hops.Items(2).IPAddr().ToString(), "192.0.2.3");
}

TEST_F(RoutingThread, IPv6RouteAndNoHopHandler) {
  Script.Answers = {{prExpired, "2001:db8:1::1", 1}, {prSuccess, "2001:db8:3::2", 2}};
  Tracer("2001:db8:3::2", /*WithComputer=*/false);
  RunToEnd();
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"locations", "size 640x640", "map 15", "sum 0 2 2", "end"}));
  ASSERT_EQ(Record.Hops.Count(), 2u);
  EXPECT_EQ(Record.Hops.Items(0).IPAddr().Ver, atIPv6);
  const auto geo = Services.Received(kGeoPath);
  ASSERT_EQ(geo.size(), 1u);
  EXPECT_EQ(geo[0].Body, R"({"version":1,"target":"2001:db8:3::2","items":["2001:db8:1::1","2001:db8:3::2"]})");
}

TEST_F(RoutingThread, StopBeforeStartRaisesOnlyTheEnd) {
  Tracer().Terminate();
  Tracer().Start();
  Tracer().WaitFor();
  EXPECT_EQ(Record.Log, std::vector<std::string>{"end"});
  EXPECT_TRUE(Script.Sent().empty());
  EXPECT_TRUE(Services.Server.Received().empty());
}

TEST_F(RoutingThread, StopDuringAProbeCompletesItThenEnds) {
  Script.GateTtl = 2;
  Tracer().Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Script.GateReached(); }, kRunLimit));
  Tracer().Terminate();
  Script.OpenGate();
  Tracer().WaitFor();  // serves the pending OnComputer meanwhile
  EXPECT_EQ(Record.Log,
            (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "end"}));
  EXPECT_EQ(Script.Sent(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(Services.Server.Received().empty());
  EXPECT_EQ(Tracer().FatalError(), "");
}

TEST_F(RoutingThread, FailingProbeEndsTheRunWithItsError) {
  Script.FailTtl = 2;
  RunToEnd();
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "end"}));
  ASSERT_EQ(Record.Hops.Count(), 2u);  // the failed probe's hop stays, blank
  EXPECT_EQ(Record.Hops.Items(1).Result(), prNone);
  EXPECT_NE(Record.FatalError.find("Operation not permitted"), std::string::npos) << Record.FatalError;
  EXPECT_TRUE(Services.Server.Received().empty());
}

// The fast trace: the same events in the same order as one probe at a time.
TEST_F(ParallelTrace, SameEventsAsOneProbeAtATime) {
  const std::vector<std::vector<TAnswer>> routes = {
      kThreeHops,
      {{prSuccess, "203.0.113.2", 3}},
      {{prExpired, "192.0.2.1", 1}, {prOther, "192.0.2.2", 5}, {prSuccess, "203.0.113.2", 6}},
      {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
      {},  // nothing answers: all 29 TTLs
  };
  for (size_t r = 0; r < routes.size(); ++r) {
    TScriptedRun sequential;
    sequential.Script.Answers = routes[r];
    sequential.RunToEnd();
    const int lastTtl = static_cast<int>(sequential.Record.Hops.Count());
    for (int32_t parallel : {2, DefaultParallelProbes, MaxTtl}) {
      SCOPED_TRACE("route " + std::to_string(r) + ", " + std::to_string(parallel) + " in flight");
      TScriptedRun run;
      run.Script.Answers = routes[r];
      run.Tracer().SetParallel(parallel);
      run.RunToEnd();
      EXPECT_EQ(run.Record.Log, sequential.Record.Log);
      EXPECT_EQ(run.Record.Hops.Count(), sequential.Record.Hops.Count());
      // Probes beyond the end were sent, but never more than the window allows.
      std::vector<int> sent = run.Script.Sent();
      std::sort(sent.begin(), sent.end());
      ASSERT_GE(sent.size(), static_cast<size_t>(lastTtl));
      for (int ttl = 1; ttl <= lastTtl; ++ttl) EXPECT_EQ(sent[ttl - 1], ttl);
      EXPECT_LE(sent.back(), std::min(MaxTtl, lastTtl - 1 + parallel));
      EXPECT_EQ(run.Script.TimeOuts(), std::vector<uint32_t>(sent.size(), EchoTimeout));
    }
  }
}

TEST_F(ParallelTrace, AHeldProbeHoldsBackTheHopsAfterIt) {
  Script.GateTtl = 1;
  Tracer().SetParallel(4);
  Tracer().Start();
  // TTL 2 to 4 have their answers; TTL 1 is still out.
  ASSERT_TRUE(Loop.RunUntil([&] { return Script.GateReached() && Script.Sent().size() == 4; }, kRunLimit));
  Loop.RunUntil([] { return false; }, 50ms);
  EXPECT_TRUE(Record.Log.empty());
  Script.OpenGate();
  Tracer().WaitFor();
  EXPECT_EQ(std::vector<std::string>(Record.Log.begin(), Record.Log.begin() + 3),
            (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "hop 3 203.0.113.2 7"}));
  EXPECT_EQ(Record.Log.back(), "end");
}

TEST_F(ParallelTrace, StopWhileTtl2IsOutEndsTheRunThere) {
  Script.GateTtl = 2;
  Tracer().SetParallel(8);
  Tracer().Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Script.GateReached() && !Record.Log.empty(); }, kRunLimit));
  Tracer().Terminate();
  Script.OpenGate();
  Tracer().WaitFor();
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "end"}));
  EXPECT_TRUE(Services.Server.Received().empty());
}

TEST_F(ParallelTrace, ProbeThatFailsAtTtl2EndsTheRunThere) {
  Script.FailTtl = 2;
  Tracer().SetParallel(8);
  Tracer().Start();
  Tracer().WaitFor();
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "end"}));
  ASSERT_EQ(Record.Hops.Count(), 2u);
  EXPECT_EQ(Record.Hops.Items(1).Result(), prNone);
  EXPECT_NE(Record.FatalError.find("Operation not permitted"), std::string::npos);
}

TEST_F(RoutingThread, ServiceAnswersThatEndTheLookupQuietly) {
  struct Case {
    const char* Name;
    int GeoStatus;
    std::string Reply;
    int MapStatus;
    std::vector<std::string> Log;
    size_t MapRequests;
  } cases[] = {
      {"geolocation status 500", 500, "[]", 200, {"sum 0 7 3", "end"}, 0},
      {"geolocation status 201", 201, "[]", 200, {"sum 0 7 3", "end"}, 0},
      {"reply not JSON", 200, "<html>", 200, {"sum 0 7 3", "end"}, 0},
      {"reply not an array", 200, R"({"items":[]})", 200, {"sum 0 7 3", "end"}, 0},
      {"empty reply, map refused", 200, "[]", 404, {"locations", "size 640x640", "sum 0 7 3", "end"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedRun run;
    run.Services.GeoStatus = c.GeoStatus;
    run.Services.Reply = c.Reply;
    run.Services.MapStatus = c.MapStatus;
    run.RunToEnd();
    std::vector<std::string> rest(run.Record.Log.begin() + 3, run.Record.Log.end());
    EXPECT_EQ(rest, c.Log);
    EXPECT_EQ(run.Record.FatalError, "");
    EXPECT_EQ(run.Services.Received(kMapPath).size(), c.MapRequests);
    if (c.MapRequests == 1) {
      EXPECT_EQ(run.Services.Received(kMapPath)[0].Query, "size=640x640&scale=1&path=color:0x0000ff%7Cweight:5");
    }
  }
}

// Shortens the HTTP time-outs for one test.
class TShortTimeouts {
public:
  TShortTimeouts() : FSaved(HttpTimeouts()) { SetHttpTimeouts({500ms, 1000ms}); }
  ~TShortTimeouts() { SetHttpTimeouts(FSaved); }

private:
  THttpTimeouts FSaved;
};

TEST_F(RoutingThread, ServiceFailuresEndTheRunWithAMessage) {
  TShortTimeouts timeouts;
  test::TSilentListener hung;
  TServices working;
  working.Reply = R"([{"item":"198.51.100.77"}])";
  struct Case {
    const char* Name;
    TServiceEndpoints Endpoints;
    const char* MessagePart;
  } cases[] = {
      {"nothing listens", {test::UnusedBaseUrl(), working.Server.BaseUrl()}, "POST http://127.0.0.1:"},
      {"the service never answers", {hung.BaseUrl(), working.Server.BaseUrl()}, "imed out"},
      {"the reply names an address off the route", working.Endpoints(), "198.51.100.77"},
      {"the map service is not reachable", {working.Server.BaseUrl(), test::UnusedBaseUrl()}, "198.51.100.77"},
      {"no service configured", {"", ""}, "ORBITRACE_GEO_URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedRun run;
    run.Endpoints = c.Endpoints;
    const auto start = std::chrono::steady_clock::now();
    run.RunToEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(run.Record.Log.size(), 4u);  // three hops and the end: no summary
    EXPECT_EQ(run.Record.Log.back(), "end");
    EXPECT_NE(run.Record.FatalError.find(c.MessagePart), std::string::npos) << run.Record.FatalError;
  }
}

TEST_F(RoutingThread, MapServiceFailureAfterLocations) {
  TShortTimeouts timeouts;
  Services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "]";
  Endpoints = {Services.Server.BaseUrl(), test::UnusedBaseUrl()};
  RunToEnd();
  EXPECT_EQ(std::vector<std::string>(Record.Log.begin() + 3, Record.Log.end()),
            (std::vector<std::string>{"locations", "size 640x640", "end"}));
  EXPECT_NE(Record.FatalError.find("GET http://127.0.0.1:"), std::string::npos) << Record.FatalError;
  EXPECT_EQ(Record.LocationList.Items(TIPAddr::Create("192.0.2.1")).CityName(), "A");
}

// A map nobody takes is not fetched; a screen of pixel ratio 2 gets one at scale 2.
TEST_F(RoutingThread, MapOnlyForATakerAtItsPixelRatio) {
  struct Case {
    bool Taker;
    int32_t PixelRatio;
    const char* Query;  // nullptr: no map request
    std::vector<std::string> Log;
  } cases[] = {
      {false, 1, nullptr, {"locations", "sum 222390 7 3", "end"}},
      {true, 2, "size=640x640&scale=2&path=color:0x0000ff%7Cweight:5%7C1,1%7C2,1%7C3,1",
       {"locations", "size 640x640", "map 15", "sum 222390 7 3", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Taker ? "taker" : "no taker");
    TScriptedRun run;
    run.Services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "," + Located("198.51.100.1", "B", 2, 1) +
                         "," + Located("203.0.113.2", "C", 3, 1) + "]";
    auto& thread = run.Tracer("203.0.113.2", /*WithComputer=*/false);
    if (!c.Taker) thread.SetOnMapImage({});
    thread.SetPixelRatio(c.PixelRatio);
    run.RunToEnd();
    EXPECT_EQ(run.Record.Log, c.Log);
    const auto map = run.Services.Received(kMapPath);
    ASSERT_EQ(map.size(), c.Query ? 1u : 0u);
    if (c.Query) {
      EXPECT_EQ(map[0].Query, c.Query);
    }
  }
}

TEST(MappingThread, FetchesTheMapOfCopiedLists) {
  TServices services;
  TComputerList hops;
  TLocationList locations;
  auto& hop = hops.Add(std::make_unique<TComputerItem>());
  hop.SetResult(prSuccess);
  hop.SetIPAddr(TIPAddr::Create("192.0.2.1"));
  auto& location = locations.Add(hop.IPAddr(), std::make_unique<TLocationItem>());
  location.SetLat(48.8582);
  location.SetLong(2.2945);

  TRecord record;
  record.MapSizeAnswer = TSize{600, 400};
  TCallLoop loop;
  auto thread = std::make_unique<TMappingThread>(loop);
  thread->SetEndpoints(services.Endpoints());
  thread->SetFreeOnTerminate(true);
  record.WireMap(*thread);
  thread->ComputerList().CloneFrom(hops);
  thread->LocationList().CloneFrom(locations);
  thread->SetMarker({48.8582f, 2.2945f});
  thread.release()->Start();
  ASSERT_TRUE(loop.RunUntil([&] { return record.Ended; }, kRunLimit));
  EXPECT_EQ(record.Log, (std::vector<std::string>{"size 640x640", "map 15", "end"}));
  const auto map = services.Received(kMapPath);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].Query,
            "size=600x400&scale=1&markers=48.8582000732422,2.29450011253357&"
            "path=color:0x0000ff%7Cweight:5%7C48.8582,2.2945");
}

TEST_F(Thread, WaitForServesHandOversAndDestructionWaits) {
  Script.GateTtl = 3;
  Tracer().Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Script.GateReached(); }, kRunLimit));
  Script.OpenGate();
  // Freeing a running thread stops it between probes and waits, serving its events.
  Worker.reset();
  EXPECT_EQ(Record.Log.front(), "hop 1 192.0.2.1 1");
  EXPECT_EQ(Record.Log.back(), "end");
  EXPECT_TRUE(Record.AllOnOwner);
}

}  // namespace
}  // namespace orbitrace
