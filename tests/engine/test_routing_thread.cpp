/*
 * Runs the routing and mapping threads against a scripted echo and two HTTP services on loopback,
 * and checks the events they raise on the owner's loop, the probes and requests they send, and the
 * lists they hand over. TScriptedRun holds one run: TServices answers the geolocation path with a
 * set reply and every other path with a small image, TEchoScript answers the probes by TTL,
 * TRecord logs each event as a line, and TCallLoop is the owner's loop. Tracer makes and wires the
 * thread on first use, and RunToEnd lets the thread free itself and pumps the loop until its end
 * event. A test therefore sets the script, replies and endpoints before its first Tracer call.
 */
#include "Core.Routing.h"
#include "Core.Watch.MapThread.h"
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

// The loopback server tells the two services apart by these paths alone.
const char* const kGeoPath = "/scripts/orbitrace/getgeo.php";
const char* const kMapPath = "/maps/api/staticmap";
// This is what the map path returns; "map 15" in the logs below is its length in bytes.
const char* const kImage = "\x89PNG fake image";

// Answers the geolocation path with Reply (status GeoStatus) and the map path with a
// small image (status MapStatus).
struct TServices {
  std::string Reply = "[]";
  int GeoStatus = 200;
  int MapStatus = 200;
  // Declared after the fields its handler reads, so those are set before the server can answer.
  // The handler captures this and reads the fields on each request, so a TServices must stay where
  // it was made while its server runs.
  TLoopbackServer Server{[this](const httplib::Request& Request, httplib::Response& Response) {
    if (Request.path == kGeoPath) {
      Response.status = GeoStatus;
      Response.set_content(Reply, "application/json");
    } else {
      Response.status = MapStatus;
      Response.set_content(kImage, "image/png");
    }
  }};
  // One server stands for both the geolocation and the map service. The first URL is the
  // geolocation one, as the failure cases below show by which request fails.
  TServiceEndpoints Endpoints() const { return {Server.BaseUrl(), Server.BaseUrl()}; }
  // Keeps only the requests made to Path.
  std::vector<test::TReceived> Received(const char* Path) {
    std::vector<test::TReceived> Result;
    for (auto& Request : Server.Received())
      if (Request.Path == Path)
        Result.push_back(Request);
    return Result;
  }
};

std::string Located(const char* Address, const char* City, double Lat, double Long) {
  return std::string(R"({"item":")") + Address + R"(","info":{"location":{"latitude":)" +
         std::to_string(Lat) + R"(,"longitude":)" + std::to_string(Long) + R"(},"city":{"names":{"en":")" +
         City + R"("}}}})";
}

// Each answer gives the result, the address and the RTT in ms for TTLs 1 to 3; the success at TTL
// 3 ends the route.
const std::vector<TAnswer> kThreeHops = {
    {prExpired, "192.0.2.1", 1}, {prExpired, "198.51.100.1", 2}, {prSuccess, "203.0.113.2", 7}};

// One run: the scripted echo (the three-hop route unless a test sets other answers),
// services on loopback and a recorder. The routing thread is made on first use; it is
// declared last, so that it goes before what it uses.
struct TScriptedRun {
  TServices Services;
  // Copied from Services here and read only when Tracer makes the thread, so a test that swaps it
  // must do so before the first Tracer call.
  TServiceEndpoints Endpoints = Services.Endpoints();
  TEchoScript Script;
  TRecord Record;
  TCallLoop Loop;
  std::unique_ptr<TScriptedRoutingThread> Worker;

  TScriptedRun() { Script.Answers = kThreeHops; }

  // The thread on the scripted echo, aimed at Target, its events recorded.
  TScriptedRoutingThread& Tracer(const char* Target = "203.0.113.2", bool WithComputer = true) {
    // Only the first call makes and wires the thread; later calls return it as it is, whatever
    // Target and WithComputer they pass.
    if (!Worker) {
      Worker = std::make_unique<TScriptedRoutingThread>(Loop, Script);
      Worker->SetEndpoints(Endpoints);
      Worker->SetTarget(TIPAddr::Create(Target));
      // With WithComputer false no hop handler is wired, so the log holds no "hop" lines.
      Record.Wire(*Worker, WithComputer);
    }
    return *Worker;
  }

  // Runs the thread free-on-terminate to its end, as the window does.
  void RunToEnd() {
    Tracer().SetFreeOnTerminate(true);
    // After release the thread owns itself and Worker is empty, so a Tracer call after this would
    // make a second thread.
    Worker.release()->Start();
    // RunUntil pumps the owner's loop on this thread, so the thread's events run here; it gives up
    // after kRunLimit.
    ASSERT_TRUE(Loop.RunUntil([&] { return Record.Ended; }, kRunLimit)) << "the run did not end";
    EXPECT_TRUE(Record.AllOnOwner) << "an event ran off the owner's thread";
  }
};

// A test's own run; tests of several runs (a table of cases) make one per case.
class RoutingThread : public ::testing::Test, protected TScriptedRun {};
using ParallelTrace = RoutingThread;
using Thread = RoutingThread;

TEST_F(RoutingThread, TracesLocatesMapsAndSumsUp) {
  Services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "," + Located("198.51.100.1", "B", 2, 1) + "," +
                   Located("203.0.113.2", "C", 3, 1) + "]";
  // The owner answers with 1000x500, more than the 640x640 offered. The map query then asks for
  // 500x250 at scale 2 with drawscale=1, while the 600x400 answer further down goes out unchanged
  // at scale 1.
  Record.MapSizeAnswer = TSize{1000, 500};
  RunToEnd();

  // The sum line reads distance, time and hops. The three places lie one degree of latitude apart,
  // about 111,195 m a leg, so two legs give 222390; 7 is the target's time and 3 is the hop count.
  EXPECT_EQ(Record.Log,
            (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "hop 3 203.0.113.2 7",
                                      "locations", "size 640x640", "map 15", "sum 222390 7 3", "end"}));
  EXPECT_EQ(Record.Locations, (std::vector<std::string>{"192.0.2.1 A", "198.51.100.1 B", "203.0.113.2 C"}));
  EXPECT_EQ(Record.MapImage, kImage);
  EXPECT_EQ(Record.FatalError, "");
  EXPECT_EQ(Script.Sent(), (std::vector<int>{1, 2, 3}));
  // One probe is sent per TTL, each with the same kEchoTimeout.
  EXPECT_EQ(Script.TimeOuts(), (std::vector<uint32_t>(3, kEchoTimeout)));

  const auto Geo = Services.Received(kGeoPath);
  ASSERT_EQ(Geo.size(), 1u);
  EXPECT_EQ(Geo[0].Method, "POST");
  EXPECT_EQ(Geo[0].ContentType, "application/json");
  // The body names the target and then each answering hop's address in TTL order.
  EXPECT_EQ(Geo[0].Body,
            R"({"version":1,"target":"203.0.113.2","items":["192.0.2.1","198.51.100.1","203.0.113.2"]})");
  const auto Map = Services.Received(kMapPath);
  ASSERT_EQ(Map.size(), 1u);
  EXPECT_EQ(Map[0].Method, "GET");
  // %7C is the escaped bar: the path starts with the style's colour and weight, then gives one
  // lat,long per located hop.
  EXPECT_EQ(Map[0].Query,
            "size=500x250&scale=2&drawscale=1&path=color:0x0000ff%7Cweight:5%7C1,1%7C2,1%7C3,1");
  // The hop and location lists handed to the owner are kept by the recorder and read here after
  // the run.
  ASSERT_EQ(Record.Hops.Count(), 3u);
  EXPECT_EQ(Record.LocationList.Items(TIPAddr::Create("198.51.100.1")).Lat(), 2);
}

// Names that carry their cities place the hops the database knows only by country,
// where the route's times allow: the places handed over, the map and the sum all take
// them. Without a reader of hints, nothing changes.
TEST_F(RoutingThread, HostNamesPlaceHopsTheTimesAllow) {
  // A reply item the database knows only to a country: its middle, a radius of 1000 km, code DE
  // and no city, so it is no route point.
  const auto Country = [](const char* Address) {
    return std::string(R"({"item":")") + Address +
           R"(","info":{"location":{"latitude":51.3,"longitude":9.5,"accuracy_radius":1000},)"
           R"("country":{"iso_code":"DE","names":{"en":"Germany"}}}})";
  };
  const std::string Reply = "[" + Country("192.0.2.1") + "," + Country("198.51.100.1") + "," +
                            R"({"item":"203.0.113.2","info":{"location":{"latitude":50.1,"longitude":8.77,)"
                            R"("accuracy_radius":20},"city":{"names":{"en":"Offenbach"}}}}])";
  // Gives a hint only for names that hold .fra1. or .syd1.; every other name gets none.
  const TNameHintReader Reader = [](const std::string& Name) -> std::optional<TNameHint> {
    if (Name.find(".fra1.") != std::string::npos)
      return TNameHint{"fra", THintKind::Iata, {{"Frankfurt am Main", "DE", 50.11, 8.68, 763380}}};
    if (Name.find(".syd1.") != std::string::npos)
      return TNameHint{"syd", THintKind::Iata, {{"Sydney", "AU", -33.87, 151.21, 4627345}}};
    return std::nullopt;
  };
  // This is the expected sum with hints: hop 1 placed at Frankfurt and hop 3 at Offenbach make one
  // leg.
  const uint32_t Leg = LegDistance({50.11f, 8.68f}, {50.1f, 8.77f});
  // With hints, hop 1 takes Frankfurt from its name, while hop 2's Sydney is rejected with a
  // reason that names hop 1. Without a reader only Offenbach is a point, so the path has one point
  // and the distance is 0.
  struct TCase {
    const char* Name;
    bool WithReader;
    std::vector<std::string> Locations;
    std::string Path;
    uint32_t Distance;
  } Cases[] = {
      {"with hints",
       true,
       {"192.0.2.1 Frankfurt am Main", "198.51.100.1 ", "203.0.113.2 Offenbach"},
       "path=color:0x0000ff%7Cweight:5%7C50.11,8.68%7C50.1,8.77",
       Leg},
      {"without",
       false,
       {"192.0.2.1 ", "198.51.100.1 ", "203.0.113.2 Offenbach"},
       "path=color:0x0000ff%7Cweight:5%7C50.1,8.77",
       0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedRun Run;
    Run.Services.Reply = Reply;
    THostNames Names(Run.Loop, nullptr, [](const TIPAddr& Address, std::string& Name) {
      Name = Address.ToString() == "192.0.2.1"      ? "ae-1.cr1.fra1.example.net"
             : Address.ToString() == "198.51.100.1" ? "be-2.cr1.syd1.example.net"
                                                    : "";
      return !Name.empty();
    });
    // Asked as the hops come, as the front ends ask.
    Run.Tracer().SetOnComputer(
        [&Names](TThread*, int32_t, const TComputerItem& Hop) { Names.Lookup(Hop.IPAddr()); });
    // Without SetNameHints the thread reads no hints, though the names are still looked up as the
    // hops come.
    if (C.WithReader)
      Run.Tracer().SetNameHints(
          [&Names](const TIPAddr& Address, std::string* Name) { return Names.State(Address, Name); }, Reader);
    Run.RunToEnd();
    EXPECT_EQ(Run.Record.Locations, C.Locations);
    const auto Map = Run.Services.Received(kMapPath);
    ASSERT_EQ(Map.size(), 1u);
    EXPECT_NE(Map[0].Query.find(C.Path), std::string::npos) << Map[0].Query;
    // The log's last line is "end", so the sum sits one line before it.
    EXPECT_EQ(Run.Record.Log[Run.Record.Log.size() - 2], "sum " + std::to_string(C.Distance) + " 7 3");
    const TLocationItem& Second = Run.Record.LocationList.Items(TIPAddr::Create("198.51.100.1"));
    // Hop 2 keeps its database country whether or not a hint was tried, and a rejected hint stays
    // on the record together with its reason.
    EXPECT_EQ(Second.CountryCode(), "DE");
    EXPECT_EQ(Second.NameHint().has_value(), C.WithReader);
    if (C.WithReader)
      EXPECT_NE(Second.NameHint()->Rejected.find("from hop 1 (Frankfurt am Main)"), std::string::npos)
          << Second.NameHint()->Rejected;
  }
}

TEST_F(RoutingThread, TraceLoopEndings) {
  std::vector<TAnswer> Silent29;  // nothing answers at all
  // In the sum line the time is 0 when the route ends on another answer instead of the target, and
  // the distance is 0 throughout because the reply places nothing. A router seen twice gets one
  // location, and a route where nothing answers makes no lookup and raises no locations or map
  // events.
  struct Case {
    const char* Name;
    std::vector<TAnswer> Answers;
    std::vector<int> Sent;
    std::vector<std::string> Log;  // without the "hop" lines
    size_t Hops;
    size_t Locations;
    size_t GeoRequests;
  } Cases[] = {
      {"target at TTL 1",
       {{prSuccess, "203.0.113.2", 3}},
       {1},
       {"locations", "size 640x640", "map 15", "sum 0 3 1", "end"},
       1,
       1,
       1},
      {"another answer ends the route",
       {{prExpired, "192.0.2.1", 1}, {prOther, "192.0.2.2", 5}},
       {1, 2},
       {"locations", "size 640x640", "map 15", "sum 0 0 2", "end"},
       2,
       2,
       1},
      {"nothing answers: 29 probes, no lookup", {}, {}, {"sum 0 0 29", "end"}, 29, 0, 0},
      {"the same router twice: one location",
       {{prExpired, "192.0.2.1", 1}, {prExpired, "192.0.2.1", 2}, {prSuccess, "203.0.113.2", 4}},
       {1, 2, 3},
       {"locations", "size 640x640", "map 15", "sum 0 4 3", "end"},
       3,
       2,
       1},
      {"a silent hop in between",
       {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
       {1, 2, 3},
       {"locations", "size 640x640", "map 15", "sum 0 4 3", "end"},
       3,
       2,
       1},
  };
  // The all-silent case expects a probe at every TTL up to kMaxTtl, filled in here rather than
  // written out.
  for (int Ttl = 1; Ttl <= kMaxTtl; ++Ttl)
    Cases[2].Sent.push_back(Ttl);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedRun Run;
    Run.Script.Answers = C.Answers;
    Run.RunToEnd();
    std::vector<std::string> Rest;
    size_t HopLines = 0;
    for (const auto& Line : Run.Record.Log)
      (Line.rfind("hop ", 0) == 0 ? ++HopLines : (Rest.push_back(Line), 0));
    EXPECT_EQ(HopLines, C.Hops);
    EXPECT_EQ(Rest, C.Log);
    EXPECT_EQ(Run.Script.Sent(), C.Sent);
    EXPECT_EQ(Run.Record.Hops.Count(), C.Hops);
    EXPECT_EQ(Run.Record.LocationList.Count(), C.Locations);
    EXPECT_EQ(Run.Services.Received(kGeoPath).size(), C.GeoRequests);
  }
}

TEST_F(RoutingThread, SilentHopKeepsItsBlankValues) {
  Script.Answers = {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prOther, "192.0.2.3", 9}};
  RunToEnd();
  ASSERT_EQ(Record.Hops.Count(), 3u);
  // A silent hop is logged with * for its address and 0 for its time.
  EXPECT_EQ(Record.Log[1], "hop 2 * 0");
  EXPECT_EQ(Record.Hops.Items(1).IPAddr().ToString(), "0.0.0.0");
  EXPECT_EQ(Record.Hops.Items(2).Result(), prOther);
  EXPECT_EQ(Record.Hops.Items(2).RTT(), 9u);
  EXPECT_EQ(Record.Hops.Items(2).IPAddr().ToString(), "192.0.2.3");
}

// A hop that ends the route with a report keeps what the probe service said it was, or
// Other where the service cannot say; its time in microseconds goes beside the
// milliseconds. Sequential and fast traces alike.
TEST_F(RoutingThread, AnUnreachableHopKeepsWhatItReported) {
  struct Case {
    const char* Name;
    TUnreachable Said;
    int32_t Parallel;
    TUnreachable Kept;
  } Cases[] = {
      {"host, one at a time", TUnreachable::Host, 1, TUnreachable::Host},
      {"prohibited, fast", TUnreachable::Prohibited, kDefaultParallelProbes, TUnreachable::Prohibited},
      {"a service that cannot say", TUnreachable::None, 1, TUnreachable::Other},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedRun Run;
    Run.Script.Answers = {{prExpired, "192.0.2.1", 1}, {prOther, "198.51.100.2", 3, C.Said}};
    Run.Tracer().SetParallel(C.Parallel);
    Run.RunToEnd();
    ASSERT_EQ(Run.Record.Hops.Count(), 2u);
    EXPECT_EQ(Run.Record.Hops.Items(0).Unreachable(), TUnreachable::None);
    // 1000 µs is recorded beside the 1 ms answer.
    EXPECT_EQ(Run.Record.Hops.Items(0).RttUs(), 1000u);
    const TComputerItem& Last = Run.Record.Hops.Items(1);
    EXPECT_EQ(Last.Result(), prOther);
    EXPECT_EQ(Last.Unreachable(), C.Kept);
    EXPECT_EQ(Last.RTT(), 3u);
    EXPECT_EQ(Last.RttUs(), 3000u);
  }
}

TEST_F(RoutingThread, IPv6RouteAndNoHopHandler) {
  Script.Answers = {{prExpired, "2001:db8:1::1", 1}, {prSuccess, "2001:db8:3::2", 2}};
  // There is no hop handler, so the log starts at the locations event.
  Tracer("2001:db8:3::2", /*WithComputer=*/false);
  RunToEnd();
  EXPECT_EQ(Record.Log,
            (std::vector<std::string>{"locations", "size 640x640", "map 15", "sum 0 2 2", "end"}));
  ASSERT_EQ(Record.Hops.Count(), 2u);
  EXPECT_EQ(Record.Hops.Items(0).IPAddr().Ver, atIPv6);
  const auto Geo = Services.Received(kGeoPath);
  ASSERT_EQ(Geo.size(), 1u);
  EXPECT_EQ(Geo[0].Body,
            R"({"version":1,"target":"2001:db8:3::2","items":["2001:db8:1::1","2001:db8:3::2"]})");
}

TEST_F(RoutingThread, StopBeforeStartRaisesOnlyTheEnd) {
  // The thread is not free-on-terminate here, so after WaitFor it is still owned by Worker, which
  // frees it when the fixture goes.
  Tracer().Terminate();
  Tracer().Start();
  Tracer().WaitFor();
  EXPECT_EQ(Record.Log, std::vector<std::string>{"end"});
  EXPECT_TRUE(Script.Sent().empty());
  EXPECT_TRUE(Services.Server.Received().empty());
}

TEST_F(RoutingThread, StopDuringAProbeCompletesItThenEnds) {
  // The script holds the probe at TTL 2 until OpenGate, so Terminate lands while that probe is
  // out. The probe still completes and its hop is reported, but no lookup follows.
  Script.GateTtl = 2;
  Tracer().Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Script.GateReached(); }, kRunLimit));
  Tracer().Terminate();
  Script.OpenGate();
  Tracer().WaitFor();  // serves the pending OnComputer meanwhile
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "end"}));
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
  // The probe's failure text is passed on as the run's fatal error, and no request goes out.
  EXPECT_NE(Record.FatalError.find("Operation not permitted"), std::string::npos) << Record.FatalError;
  EXPECT_TRUE(Services.Server.Received().empty());
}

// The fast trace: the same events in the same order as one probe at a time.
TEST_F(ParallelTrace, SameEventsAsOneProbeAtATime) {
  const std::vector<std::vector<TAnswer>> Routes = {
      kThreeHops,
      {{prSuccess, "203.0.113.2", 3}},
      {{prExpired, "192.0.2.1", 1}, {prOther, "192.0.2.2", 5}, {prSuccess, "203.0.113.2", 6}},
      {{prExpired, "192.0.2.1", 1}, {prNone, ""}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
      {},  // nothing answers: all 29 TTLs
  };
  for (size_t R = 0; R < Routes.size(); ++R) {
    TScriptedRun Sequential;
    Sequential.Script.Answers = Routes[R];
    Sequential.RunToEnd();
    // The sequential run's hop count is the last TTL the route needs.
    const int LastTtl = static_cast<int>(Sequential.Record.Hops.Count());
    for (int32_t Parallel : {2, kDefaultParallelProbes, kMaxTtl}) {
      SCOPED_TRACE("route " + std::to_string(R) + ", " + std::to_string(Parallel) + " in flight");
      TScriptedRun Run;
      Run.Script.Answers = Routes[R];
      Run.Tracer().SetParallel(Parallel);
      Run.RunToEnd();
      EXPECT_EQ(Run.Record.Log, Sequential.Record.Log);
      EXPECT_EQ(Run.Record.Hops.Count(), Sequential.Record.Hops.Count());
      // Probes beyond the end were sent, but never more than the window allows.
      std::vector<int> Sent = Run.Script.Sent();
      // Probes go out of order when several are in flight, so they are sorted before the
      // comparison.
      std::sort(Sent.begin(), Sent.end());
      ASSERT_GE(Sent.size(), static_cast<size_t>(LastTtl));
      for (int Ttl = 1; Ttl <= LastTtl; ++Ttl)
        EXPECT_EQ(Sent[Ttl - 1], Ttl);
      // Every TTL up to the last must be sent, and none past the window: for the three-hop route
      // with 2 in flight, that means at most TTL 4.
      EXPECT_LE(Sent.back(), std::min(kMaxTtl, LastTtl - 1 + Parallel));
      EXPECT_EQ(Run.Script.TimeOuts(), std::vector<uint32_t>(Sent.size(), kEchoTimeout));
    }
  }
}

// Several flows: every responder of a hop is kept and located, the main one first, in
// a sequential trace and a fast one alike; a flow that reaches the end first ends the
// route there.
TEST_F(RoutingThread, FlowsKeepEveryResponder) {
  for (int32_t Parallel : {1, kDefaultParallelProbes}) {
    SCOPED_TRACE(std::to_string(Parallel) + " in flight");
    TScriptedRun Run;
    Run.Script.OtherFlows = {
        {{prExpired, "192.0.2.1", 1}, {prExpired, "198.51.100.9", 4}, {prSuccess, "203.0.113.2", 8}},
        {{prExpired, "192.0.2.1", 2}, {prNone, ""}, {prSuccess, "203.0.113.2", 9}}};
    // Three flows: the script's main answers and the two in OtherFlows.
    Run.Tracer().SetFlows(3);
    Run.Tracer().SetParallel(Parallel);
    Run.RunToEnd();
    EXPECT_EQ(Run.Record.Log[0], "hop 1 192.0.2.1 1");
    EXPECT_EQ(Run.Record.Log[1], "hop 2 198.51.100.1 2");
    ASSERT_EQ(Run.Record.Hops.Count(), 3u);
    // A hop's responders list the main flow's first. Here all three flows answered hop 1 from one
    // address, and the silent third flow adds nothing to hop 2.
    EXPECT_EQ(Run.Record.Hops.Items(0).Responders(),
              (std::vector<THopResponder>{{TIPAddr::Create("192.0.2.1"), 1, 3}}));
    EXPECT_EQ(Run.Record.Hops.Items(1).Responders(),
              (std::vector<THopResponder>{{TIPAddr::Create("198.51.100.1"), 2, 1},
                                          {TIPAddr::Create("198.51.100.9"), 4, 1}}));
    EXPECT_EQ(Run.Record.LocationList.Count(), 4u);
    const auto Geo = Run.Services.Received(kGeoPath);
    ASSERT_EQ(Geo.size(), 1u);
    EXPECT_NE(Geo[0].Body.find(R"(["192.0.2.1","198.51.100.1","203.0.113.2","198.51.100.9"])"),
              std::string::npos)
        << Geo[0].Body;
  }

  TScriptedRun Shorter;
  Shorter.Script.OtherFlows = {{{prExpired, "192.0.2.1", 1}, {prSuccess, "203.0.113.2", 3}}};
  Shorter.Tracer().SetFlows(2);
  Shorter.RunToEnd();
  ASSERT_EQ(Shorter.Record.Hops.Count(), 2u);
  // The other flow reached the target at TTL 2, so the route ends there and the hop is reported as
  // the target, with the main flow's router listed after it.
  EXPECT_EQ(Shorter.Record.Log[1], "hop 2 203.0.113.2 3");
  EXPECT_EQ(Shorter.Record.Hops.Items(1).Responders(),
            (std::vector<THopResponder>{{TIPAddr::Create("203.0.113.2"), 3, 1},
                                        {TIPAddr::Create("198.51.100.1"), 2, 1}}));
  // One flow keeps the plain hop: no responder list.
  TScriptedRun One;
  One.RunToEnd();
  EXPECT_TRUE(One.Record.Hops.Items(1).Responders().empty());
}

TEST_F(ParallelTrace, AHeldProbeHoldsBackTheHopsAfterIt) {
  Script.GateTtl = 1;
  Tracer().SetParallel(4);
  Tracer().Start();
  // TTL 2 to 4 have their answers; TTL 1 is still out.
  ASSERT_TRUE(Loop.RunUntil([&] { return Script.GateReached() && Script.Sent().size() == 4; }, kRunLimit));
  // Pumps the loop for 50 ms with no condition to meet, so any hop event raised early would
  // already be in the log.
  Loop.RunUntil([] { return false; }, 50ms);
  EXPECT_TRUE(Record.Log.empty());
  Script.OpenGate();
  Tracer().WaitFor();
  EXPECT_EQ(std::vector<std::string>(Record.Log.begin(), Record.Log.begin() + 3),
            (std::vector<std::string>{"hop 1 192.0.2.1 1", "hop 2 198.51.100.1 2", "hop 3 203.0.113.2 7"}));
  EXPECT_EQ(Record.Log.back(), "end");
}

// Unlike the one-at-a-time stop above, the held TTL 2 is not reported after Terminate, and the run
// ends after hop 1.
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
  // A bad status (201 included), a reply that is not JSON, or one that is not an array ends the
  // lookup with no locations event. The sum still comes, with distance 0, and no error is set. An
  // empty array still reaches the map, whose path then carries only its style, and a refused map
  // only drops the map event.
  struct Case {
    const char* Name;
    int GeoStatus;
    std::string Reply;
    int MapStatus;
    std::vector<std::string> Log;
    size_t MapRequests;
  } Cases[] = {
      {"geolocation status 500", 500, "[]", 200, {"sum 0 7 3", "end"}, 0},
      {"geolocation status 201", 201, "[]", 200, {"sum 0 7 3", "end"}, 0},
      {"reply not JSON", 200, "<html>", 200, {"sum 0 7 3", "end"}, 0},
      {"reply not an array", 200, R"({"items":[]})", 200, {"sum 0 7 3", "end"}, 0},
      {"empty reply, map refused", 200, "[]", 404, {"locations", "size 640x640", "sum 0 7 3", "end"}, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedRun Run;
    Run.Services.GeoStatus = C.GeoStatus;
    Run.Services.Reply = C.Reply;
    Run.Services.MapStatus = C.MapStatus;
    Run.RunToEnd();
    // Skips the three hop lines.
    std::vector<std::string> Rest(Run.Record.Log.begin() + 3, Run.Record.Log.end());
    EXPECT_EQ(Rest, C.Log);
    EXPECT_EQ(Run.Record.FatalError, "");
    EXPECT_EQ(Run.Services.Received(kMapPath).size(), C.MapRequests);
    if (C.MapRequests == 1) {
      EXPECT_EQ(Run.Services.Received(kMapPath)[0].Query,
                "size=640x640&scale=1&path=color:0x0000ff%7Cweight:5");
    }
  }
}

// Shortens the HTTP time-outs for one test.
class TShortTimeouts {
public:
  // Saves the time-outs in force and restores them in the destructor, so the shorter ones last
  // only for the scope of one test.
  TShortTimeouts() : FSaved(HttpTimeouts()) { SetHttpTimeouts({500ms, 1000ms}); }
  ~TShortTimeouts() { SetHttpTimeouts(FSaved); }

private:
  THttpTimeouts FSaved;
};

TEST_F(RoutingThread, ServiceFailuresEndTheRunWithAMessage) {
  TShortTimeouts Timeouts;
  test::TSilentListener Hung;
  TServices Working;
  Working.Reply = R"([{"item":"198.51.100.77"}])";
  struct Case {
    const char* Name;
    TServiceEndpoints Endpoints;
    const char* MessagePart;
  } Cases[] = {
      {"nothing listens", {test::UnusedBaseUrl(), Working.Server.BaseUrl()}, "POST http://127.0.0.1:"},
      {"the service never answers", {Hung.BaseUrl(), Working.Server.BaseUrl()}, "imed out"},
      {"the reply names an address off the route", Working.Endpoints(), "198.51.100.77"},
      {"the map service is not reachable",
       {Working.Server.BaseUrl(), test::UnusedBaseUrl()},
       "198.51.100.77"},
      {"no service configured", {"", ""}, "ORBITRACE_GEO_URL"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedRun Run;
    // Set before RunToEnd makes the thread, which is when the endpoints are read.
    Run.Endpoints = C.Endpoints;
    const auto Start = std::chrono::steady_clock::now();
    Run.RunToEnd();
    // The run stays under 5 s only because the shortened time-outs apply to the hung listener.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
    EXPECT_EQ(Run.Record.Log.size(), 4u);  // three hops and the end: no summary
    EXPECT_EQ(Run.Record.Log.back(), "end");
    EXPECT_NE(Run.Record.FatalError.find(C.MessagePart), std::string::npos) << Run.Record.FatalError;
  }
}

TEST_F(RoutingThread, MapServiceFailureAfterLocations) {
  TShortTimeouts Timeouts;
  Services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "]";
  // The geolocation service answers, but nothing listens at the map URL.
  Endpoints = {Services.Server.BaseUrl(), test::UnusedBaseUrl()};
  RunToEnd();
  EXPECT_EQ(std::vector<std::string>(Record.Log.begin() + 3, Record.Log.end()),
            (std::vector<std::string>{"locations", "size 640x640", "end"}));
  EXPECT_NE(Record.FatalError.find("GET http://127.0.0.1:"), std::string::npos) << Record.FatalError;
  // The locations handed over before the failure stay with the owner.
  EXPECT_EQ(Record.LocationList.Items(TIPAddr::Create("192.0.2.1")).CityName(), "A");
}

// A map nobody takes is not fetched; a screen of pixel ratio 2 gets one at scale 2.
TEST_F(RoutingThread, MapOnlyForATakerAtItsPixelRatio) {
  struct Case {
    bool Taker;
    int32_t PixelRatio;
    const char* Query;  // nullptr: no map request
    std::vector<std::string> Log;
  } Cases[] = {
      {false, 1, nullptr, {"locations", "sum 222390 7 3", "end"}},
      {true,
       2,
       "size=640x640&scale=2&path=color:0x0000ff%7Cweight:5%7C1,1%7C2,1%7C3,1",
       {"locations", "size 640x640", "map 15", "sum 222390 7 3", "end"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Taker ? "taker" : "no taker");
    TScriptedRun Run;
    Run.Services.Reply = "[" + Located("192.0.2.1", "A", 1, 1) + "," + Located("198.51.100.1", "B", 2, 1) +
                         "," + Located("203.0.113.2", "C", 3, 1) + "]";
    auto& Thread = Run.Tracer("203.0.113.2", /*WithComputer=*/false);
    // An empty map-image handler means nobody takes a map, so there is no size event and no map
    // request.
    if (!C.Taker)
      Thread.SetOnMapImage({});
    // A pixel ratio of 2 becomes scale=2 at the same 640x640 size, with no drawscale, unlike the
    // halved 1000x500 answer in the first test.
    Thread.SetPixelRatio(C.PixelRatio);
    Run.RunToEnd();
    EXPECT_EQ(Run.Record.Log, C.Log);
    const auto Map = Run.Services.Received(kMapPath);
    ASSERT_EQ(Map.size(), C.Query ? 1u : 0u);
    if (C.Query) {
      EXPECT_EQ(Map[0].Query, C.Query);
    }
  }
}

TEST(MappingThread, FetchesTheMapOfCopiedLists) {
  TServices Services;
  TComputerList Hops;
  TLocationList Locations;
  auto& Hop = Hops.Add(std::make_unique<TComputerItem>());
  Hop.SetResult(prSuccess);
  Hop.SetIPAddr(TIPAddr::Create("192.0.2.1"));
  auto& Location = Locations.Add(Hop.IPAddr(), std::make_unique<TLocationItem>());
  Location.SetLat(48.8582);
  Location.SetLong(2.2945);

  TRecord Record;
  Record.MapSizeAnswer = TSize{600, 400};
  TCallLoop Loop;
  auto Thread = std::make_unique<TMappingThread>(Loop);
  Thread->SetEndpoints(Services.Endpoints());
  Thread->SetFreeOnTerminate(true);
  Record.WireMap(*Thread);
  // The lists are cloned into the thread before Start. This thread runs no trace and no lookup, so
  // its log holds only size, map and end.
  Thread->ComputerList().CloneFrom(Hops);
  Thread->LocationList().CloneFrom(Locations);
  Thread->SetMarker({48.8582f, 2.2945f});
  Thread.release()->Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Record.Ended; }, kRunLimit));
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"size 640x640", "map 15", "end"}));
  const auto Map = Services.Received(kMapPath);
  ASSERT_EQ(Map.size(), 1u);
  // The marker is a float, so 48.8582f prints as 48.8582000732422, while the path point comes from
  // the location's own value and prints as 48.8582.
  EXPECT_EQ(Map[0].Query,
            "size=600x400&scale=1&markers=48.8582000732422,2.29450011253357&"
            "path=color:0x0000ff%7Cweight:5%7C48.8582,2.2945");
}

// A watch's map worker has its request built on the owner's thread, from the size the
// owner gave; an empty request fetches nothing, and a missing service fails the run.
TEST(WatchMappingThread, BuildsItsRequestOnTheOwnersThread) {
  struct TCase {
    const char* Name;
    bool WithService;
    bool EmptyUrl;
    std::vector<std::string> Log;
    size_t Requests;
  } Cases[] = {
      {"fetched", true, false, {"size 640x640", "map 15", "end"}, 1},
      {"route gone", true, true, {"size 640x640", "end"}, 0},
      {"no service", false, false, {"end"}, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TServices Services;
    TRecord Record;
    Record.MapSizeAnswer = TSize{600, 400};
    TCallLoop Loop;
    std::string BuiltWith;
    bool BuiltOnOwner = false;
    // The builder makes the map URL from the base, the owner's size answer, the marker and the
    // pixel ratio. It runs on the owner's thread, and the query it returns is sent as it stands.
    auto Thread = std::make_unique<TWatchMappingThread>(
        Loop, [&](const std::string& BaseUrl, const TSize& Size, const TPointF& Marker, int32_t PixelRatio) {
          BuiltOnOwner = std::this_thread::get_id() == Record.OwnerId;
          // std::to_string writes the float marker with six decimals, so 48.5f reads 48.500000 in
          // the expected string.
          BuiltWith = BaseUrl + " " + std::to_string(Size.cx) + "x" + std::to_string(Size.cy) + " " +
                      std::to_string(Marker.X) + " " + std::to_string(PixelRatio);
          // An empty URL stands for a route that is gone: nothing is fetched and no error is
          // raised.
          return C.EmptyUrl ? std::string() : BaseUrl + kMapPath + "?path=color:0x009e73";
        });
    TServiceEndpoints Endpoints = Services.Endpoints();
    // Without a map base the builder is never called, and the run ends with an error.
    if (!C.WithService)
      Endpoints.MapBaseUrl.clear();
    Thread->SetEndpoints(Endpoints);
    Thread->SetFreeOnTerminate(true);
    Record.WireMap(*Thread);
    Thread->SetMarker({48.5f, 2.25f});
    Thread->SetPixelRatio(2);
    Thread.release()->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return Record.Ended; }, kRunLimit));
    EXPECT_EQ(Record.Log, C.Log);
    EXPECT_TRUE(Record.AllOnOwner);
    const auto Map = Services.Received(kMapPath);
    ASSERT_EQ(Map.size(), C.Requests);
    if (C.WithService) {
      EXPECT_TRUE(BuiltOnOwner);
      EXPECT_EQ(BuiltWith, Endpoints.MapBaseUrl + " 600x400 48.500000 2");
      EXPECT_TRUE(Record.FatalError.empty()) << Record.FatalError;
    } else {
      EXPECT_TRUE(BuiltWith.empty());
      EXPECT_NE(Record.FatalError.find("No map service is configured"), std::string::npos)
          << Record.FatalError;
    }
    if (C.Requests) {
      EXPECT_EQ(Map[0].Query, "path=color:0x009e73");
    }
  }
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
