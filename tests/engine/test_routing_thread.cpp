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

// Runs a free-on-terminate trace to its end, as the window does.
// A routing thread on the scripted echo, aimed at Target, its events recorded.
std::unique_ptr<TScriptedRoutingThread> WiredThread(TCallLoop& Loop, TEchoScript& Script,
                                                    const TServiceEndpoints& Endpoints,
                                                    TRecord& Record,
                                                    const char* Target = "203.0.113.2",
                                                    bool WithComputer = true) {
  auto thread = std::make_unique<TScriptedRoutingThread>(Loop, Script);
  thread->SetEndpoints(Endpoints);
  thread->SetTarget(TIPAddr::Create(Target));
  Record.Wire(*thread, WithComputer);
  return thread;
}

void RunTrace(TEchoScript& Script, const TServiceEndpoints& Endpoints, TRecord& Record,
              const char* Target = "203.0.113.2", bool WithComputer = true) {
  TCallLoop loop;
  auto thread = WiredThread(loop, Script, Endpoints, Record, Target, WithComputer);
  thread->SetFreeOnTerminate(true);
  thread.release()->Start();
  ASSERT_TRUE(loop.RunUntil([&] { return Record.Ended; }, kRunLimit)) << "the run did not end";
  EXPECT_TRUE(Record.AllOnOwner) << "an event ran off the owner's thread";
}

const std::vector<TAnswer> kThreeHops = {
    {prExpired, "192.0.2.1", 1}, {prExpired, "198.51.100.1", 2}, {prSuccess, "203.0.113.2", 7}};

TEST(RoutingThread, TracesLocatesMapsAndSumsUp) {
  TServices services;
  services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "," + Located("198.51.100.1", "B", 2, 1) +
                   "," + Located("203.0.113.2", "C", 3, 1) + "]";
  TEchoScript script;
  script.Answers = kThreeHops;
  TRecord record;
  record.MapSizeAnswer = TSize{1000, 500};
  RunTrace(script, services.Endpoints(), record);

  EXPECT_EQ(record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2",
                                                  "hop 3 203.0.113.2 7", "locations", "size 640x640",
                                                  "map 15", "sum 222390 7 3", "end"}));
  EXPECT_EQ(record.Locations,
            (std::vector<std::string>{"192.0.2.1 A", "198.51.100.1 B", "203.0.113.2 C"}));
  EXPECT_EQ(record.MapImage, kImage);
  EXPECT_EQ(record.FatalError, "");
  EXPECT_EQ(script.Sent(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(script.TimeOuts(), (std::vector<uint32_t>(3, EchoTimeout)));

  const auto geo = services.Received(kGeoPath);
  ASSERT_EQ(geo.size(), 1u);
  EXPECT_EQ(geo[0].Method, "POST");
  EXPECT_EQ(geo[0].ContentType, "application/json");
  EXPECT_EQ(geo[0].Body,
            R"({"version":1,"target":"203.0.113.2","items":["192.0.2.1","198.51.100.1","203.0.113.2"]})");
  const auto map = services.Received(kMapPath);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].Method, "GET");
  EXPECT_EQ(map[0].Query, "size=500x250&scale=2&path=color:0x0000ff%7Cweight:5%7C1,1%7C2,1%7C3,1");
  ASSERT_EQ(record.Hops.Count(), 3u);
  EXPECT_EQ(record.LocationList.Items(TIPAddr::Create("198.51.100.1")).Lat(), 2);
}

TEST(RoutingThread, TraceLoopEndings) {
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
    TServices services;
    TEchoScript script;
    script.Answers = c.Answers;
    TRecord record;
    RunTrace(script, services.Endpoints(), record);
    std::vector<std::string> rest;
    size_t hopLines = 0;
    for (const auto& line : record.Log) (line.rfind("hop ", 0) == 0 ? ++hopLines : (rest.push_back(line), 0));
    EXPECT_EQ(hopLines, c.Hops);
    EXPECT_EQ(rest, c.Log);
    EXPECT_EQ(script.Sent(), c.Sent);
    EXPECT_EQ(record.Hops.Count(), c.Hops);
    EXPECT_EQ(record.LocationList.Count(), c.Locations);
    EXPECT_EQ(services.Received(kGeoPath).size(), c.GeoRequests);
  }
}

TEST(RoutingThread, SilentHopKeepsItsBlankValues) {
  TServices services;
  TEchoScript script;
  script.Answers = {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prOther, "192.0.2.3", 9}};
  TRecord record;
  RunTrace(script, services.Endpoints(), record);
  ASSERT_EQ(record.Hops.Count(), 3u);
  EXPECT_EQ(record.Log[1], "hop 2 * 0");
  EXPECT_EQ(record.Hops.Items(1).IPAddr().ToString(), "0.0.0.0");
  EXPECT_EQ(record.Hops.Items(2).Result(), prOther);
  EXPECT_EQ(record.Hops.Items(2).RTT(), 9u);
  EXPECT_EQ(record.Hops.Items(2).IPAddr().ToString(), "192.0.2.3");
}

TEST(RoutingThread, IPv6RouteAndNoHopHandler) {
  TServices services;
  TEchoScript script;
  script.Answers = {{prExpired, "2001:db8:1::1", 1}, {prSuccess, "2001:db8:3::2", 2}};
  TRecord record;
  RunTrace(script, services.Endpoints(), record, "2001:db8:3::2", /*WithComputer=*/false);
  EXPECT_EQ(record.Log, (std::vector<std::string>{"locations", "size 640x640", "map 15", "sum 0 2 2", "end"}));
  ASSERT_EQ(record.Hops.Count(), 2u);
  EXPECT_EQ(record.Hops.Items(0).IPAddr().Ver, atIPv6);
  const auto geo = services.Received(kGeoPath);
  ASSERT_EQ(geo.size(), 1u);
  EXPECT_EQ(geo[0].Body, R"({"version":1,"target":"2001:db8:3::2","items":["2001:db8:1::1","2001:db8:3::2"]})");
}

TEST(RoutingThread, StopBeforeStartRaisesOnlyTheEnd) {
  TServices services;
  TEchoScript script;
  script.Answers = kThreeHops;
  TRecord record;
  TCallLoop loop;
  auto thread = WiredThread(loop, script, services.Endpoints(), record);
  thread->Terminate();
  thread->Start();
  thread->WaitFor();
  EXPECT_EQ(record.Log, std::vector<std::string>{"end"});
  EXPECT_TRUE(script.Sent().empty());
  EXPECT_TRUE(services.Server.Received().empty());
}

TEST(RoutingThread, StopDuringAProbeCompletesItThenEnds) {
  TServices services;
  TEchoScript script;
  script.Answers = kThreeHops;
  script.GateTtl = 2;
  TRecord record;
  TCallLoop loop;
  auto thread = WiredThread(loop, script, services.Endpoints(), record);
  thread->Start();
  ASSERT_TRUE(loop.RunUntil([&] { return script.GateReached(); }, kRunLimit));
  thread->Terminate();
  script.OpenGate();
  thread->WaitFor();  // serves the pending OnComputer meanwhile
  EXPECT_EQ(record.Log,
            (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "end"}));
  EXPECT_EQ(script.Sent(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(services.Server.Received().empty());
  EXPECT_EQ(thread->FatalError(), "");
}

TEST(RoutingThread, FailingProbeEndsTheRunWithItsError) {
  TServices services;
  TEchoScript script;
  script.Answers = kThreeHops;
  script.FailTtl = 2;
  TRecord record;
  RunTrace(script, services.Endpoints(), record);
  EXPECT_EQ(record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "end"}));
  ASSERT_EQ(record.Hops.Count(), 2u);  // the failed probe's hop stays, blank
  EXPECT_EQ(record.Hops.Items(1).Result(), prNone);
  EXPECT_NE(record.FatalError.find("Operation not permitted"), std::string::npos) << record.FatalError;
  EXPECT_TRUE(services.Server.Received().empty());
}

// The fast trace: the same events in the same order as one probe at a time.
TEST(ParallelTrace, SameEventsAsOneProbeAtATime) {
  const std::vector<std::vector<TAnswer>> routes = {
      kThreeHops,
      {{prSuccess, "203.0.113.2", 3}},
      {{prExpired, "192.0.2.1", 1}, {prOther, "192.0.2.2", 5}, {prSuccess, "203.0.113.2", 6}},
      {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
      {},  // nothing answers: all 29 TTLs
  };
  for (size_t r = 0; r < routes.size(); ++r) {
    TServices services;
    TEchoScript sequentialScript;
    sequentialScript.Answers = routes[r];
    TRecord sequential;
    RunTrace(sequentialScript, services.Endpoints(), sequential);
    const int lastTtl = static_cast<int>(sequential.Hops.Count());
    for (int32_t parallel : {2, DefaultParallelProbes, MaxTtl}) {
      SCOPED_TRACE("route " + std::to_string(r) + ", " + std::to_string(parallel) + " in flight");
      TEchoScript script;
      script.Answers = routes[r];
      TRecord record;
      TCallLoop loop;
      auto thread = WiredThread(loop, script, services.Endpoints(), record);
      thread->SetParallel(parallel);
      thread->SetFreeOnTerminate(true);
      thread.release()->Start();
      ASSERT_TRUE(loop.RunUntil([&] { return record.Ended; }, kRunLimit));
      EXPECT_EQ(record.Log, sequential.Log);
      EXPECT_EQ(record.Hops.Count(), sequential.Hops.Count());
      // Probes beyond the end were sent, but never more than the window allows.
      std::vector<int> sent = script.Sent();
      std::sort(sent.begin(), sent.end());
      ASSERT_GE(sent.size(), static_cast<size_t>(lastTtl));
      for (int ttl = 1; ttl <= lastTtl; ++ttl) EXPECT_EQ(sent[ttl - 1], ttl);
      EXPECT_LE(sent.back(), std::min(MaxTtl, lastTtl - 1 + parallel));
      EXPECT_EQ(script.TimeOuts(), std::vector<uint32_t>(sent.size(), EchoTimeout));
    }
  }
}

TEST(ParallelTrace, AHeldProbeHoldsBackTheHopsAfterIt) {
  TServices services;
  TEchoScript script;
  script.Answers = kThreeHops;
  script.GateTtl = 1;
  TRecord record;
  TCallLoop loop;
  auto thread = WiredThread(loop, script, services.Endpoints(), record);
  thread->SetParallel(4);
  thread->Start();
  // TTL 2 to 4 have their answers; TTL 1 is still out.
  ASSERT_TRUE(loop.RunUntil([&] { return script.GateReached() && script.Sent().size() == 4; }, kRunLimit));
  loop.RunUntil([] { return false; }, 50ms);
  EXPECT_TRUE(record.Log.empty());
  script.OpenGate();
  thread->WaitFor();
  EXPECT_EQ(std::vector<std::string>(record.Log.begin(), record.Log.begin() + 3),
            (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "hop 3 203.0.113.2 7"}));
  EXPECT_EQ(record.Log.back(), "end");
}

TEST(ParallelTrace, StopAndErrorEndTheRunAtTheirTtl) {
  {
    SCOPED_TRACE("a stop while TTL 2 is out");
    TServices services;
    TEchoScript script;
    script.Answers = kThreeHops;
    script.GateTtl = 2;
    TRecord record;
    TCallLoop loop;
    auto thread = WiredThread(loop, script, services.Endpoints(), record);
    thread->SetParallel(8);
    thread->Start();
    ASSERT_TRUE(loop.RunUntil([&] { return script.GateReached() && !record.Log.empty(); }, kRunLimit));
    thread->Terminate();
    script.OpenGate();
    thread->WaitFor();
    EXPECT_EQ(record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "end"}));
    EXPECT_TRUE(services.Server.Received().empty());
  }
  {
    SCOPED_TRACE("a probe that fails at TTL 2");
    TServices services;
    TEchoScript script;
    script.Answers = kThreeHops;
    script.FailTtl = 2;
    TRecord record;
    TCallLoop loop;
    auto thread = WiredThread(loop, script, services.Endpoints(), record);
    thread->SetParallel(8);
    thread->Start();
    thread->WaitFor();
    EXPECT_EQ(record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "end"}));
    ASSERT_EQ(record.Hops.Count(), 2u);
    EXPECT_EQ(record.Hops.Items(1).Result(), prNone);
    EXPECT_NE(record.FatalError.find("Operation not permitted"), std::string::npos);
  }
}

TEST(RoutingThread, ServiceAnswersThatEndTheLookupQuietly) {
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
    TServices services;
    services.GeoStatus = c.GeoStatus;
    services.Reply = c.Reply;
    services.MapStatus = c.MapStatus;
    TEchoScript script;
    script.Answers = kThreeHops;
    TRecord record;
    RunTrace(script, services.Endpoints(), record);
    std::vector<std::string> rest(record.Log.begin() + 3, record.Log.end());
    EXPECT_EQ(rest, c.Log);
    EXPECT_EQ(record.FatalError, "");
    EXPECT_EQ(services.Received(kMapPath).size(), c.MapRequests);
    if (c.MapRequests == 1) {
      EXPECT_EQ(services.Received(kMapPath)[0].Query, "size=640x640&scale=1&path=color:0x0000ff%7Cweight:5");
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

TEST(RoutingThread, ServiceFailuresEndTheRunWithAMessage) {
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
    TEchoScript script;
    script.Answers = kThreeHops;
    TRecord record;
    const auto start = std::chrono::steady_clock::now();
    RunTrace(script, c.Endpoints, record);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(record.Log.size(), 4u);  // three hops and the end: no summary
    EXPECT_EQ(record.Log.back(), "end");
    EXPECT_NE(record.FatalError.find(c.MessagePart), std::string::npos) << record.FatalError;
  }
}

TEST(RoutingThread, MapServiceFailureAfterLocations) {
  TShortTimeouts timeouts;
  TServices geo;
  geo.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "]";
  TEchoScript script;
  script.Answers = kThreeHops;
  TRecord record;
  RunTrace(script, {geo.Server.BaseUrl(), test::UnusedBaseUrl()}, record);
  EXPECT_EQ(std::vector<std::string>(record.Log.begin() + 3, record.Log.end()),
            (std::vector<std::string>{"locations", "size 640x640", "end"}));
  EXPECT_NE(record.FatalError.find("GET http://127.0.0.1:"), std::string::npos) << record.FatalError;
  EXPECT_EQ(record.LocationList.Items(TIPAddr::Create("192.0.2.1")).CityName(), "A");
}

// A map nobody takes is not fetched; a screen of pixel ratio 2 gets one at scale 2.
TEST(RoutingThread, MapOnlyForATakerAtItsPixelRatio) {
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
    TServices services;
    services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "," + Located("198.51.100.1", "B", 2, 1) +
                     "," + Located("203.0.113.2", "C", 3, 1) + "]";
    TEchoScript script;
    script.Answers = kThreeHops;
    TRecord record;
    TCallLoop loop;
    auto thread = WiredThread(loop, script, services.Endpoints(), record, "203.0.113.2", /*WithComputer=*/false);
    if (!c.Taker) thread->SetOnMapImage({});
    thread->SetPixelRatio(c.PixelRatio);
    thread->SetFreeOnTerminate(true);
    thread.release()->Start();
    ASSERT_TRUE(loop.RunUntil([&] { return record.Ended; }, kRunLimit));
    EXPECT_EQ(record.Log, c.Log);
    const auto map = services.Received(kMapPath);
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

TEST(Thread, WaitForServesHandOversAndDestructionWaits) {
  TServices services;
  TEchoScript script;
  script.Answers = kThreeHops;
  script.GateTtl = 3;
  TRecord record;
  TCallLoop loop;
  auto thread = WiredThread(loop, script, services.Endpoints(), record);
  thread->Start();
  ASSERT_TRUE(loop.RunUntil([&] { return script.GateReached(); }, kRunLimit));
  script.OpenGate();
  // Freeing a running thread stops it between probes and waits, serving its events.
  thread.reset();
  EXPECT_EQ(record.Log.front(), "hop 1 192.0.2.1 1");
  EXPECT_EQ(record.Log.back(), "end");
  EXPECT_TRUE(record.AllOnOwner);
}

}  // namespace
}  // namespace orbitrace
