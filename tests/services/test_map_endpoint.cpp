// The static map endpoint's wiring over loopback: PNG out, JSON refusals, 503 without data.

#include "HttpClient.h"
#include "ServiceFixture.h"

#include "LocalServices.h"
#include "ServiceFront.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace orbitrace::test {
namespace {

using nlohmann::json;

// Width and height from a PNG's IHDR chunk, or {0, 0} when Body is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& Body) {
  static const std::string Signature("\x89PNG\r\n\x1a\n", 8);
  if (Body.size() < 24 || Body.compare(0, 8, Signature) != 0 || Body.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto BigEndian = [&](size_t At) {
    uint32_t Value = 0;
    for (size_t I = 0; I < 4; ++I)
      Value = (Value << 8) | static_cast<uint8_t>(Body[At + I]);
    return Value;
  };
  return {BigEndian(16), BigEndian(20)};
}

TEST(MapEndpoint, DrawsPngsAndRefusesBadQueriesWithAReason) {
  const std::string AtlasDir = TestDataDir() + "/world-atlas";
  ASSERT_TRUE(std::filesystem::exists(AtlasDir + "/countries-110m.json"))
      << "no map data in " << AtlasDir << "; run scripts/setup.sh";
  const auto Services = TLocalServices::Start({.DataDir = TestDataDir()});
  const std::string Url = Services->BaseUrl() + kMapPath;
  struct Good {
    const char* Query;
    uint32_t Width, Height;
  };
  // The client's own query form: "|" sent as %7C, the marker and path after the size.
  const Good Images[] = {
      {"?size=640x640&scale=1&path=color:0x0000ff%7Cweight:5", 640, 640},
      {"?size=320x200&scale=2&markers=48.8582000732422,2.29450011253357&"
       "path=color:0x0000ff%7Cweight:5%7C48.8582,2.2945%7C50.1109,8.6821",
       640, 400},
      // A map area past the limit: drawscale changes the drawing, not the image.
      {"?size=800x125&scale=2&drawscale=1&path=color:0x0000ff%7Cweight:5%7C52.52,13.4", 1600, 250},
      // A watched route: a path per run of one colour, each starting where the last ends.
      {"?size=400x300&scale=1&path=color:0x009e73%7Cweight:5%7C48.8582,2.2945%7C50.1109,8.6821&"
       "path=color:0xd55e00%7Cweight:5%7C50.1109,8.6821%7C52.52,13.4",
       400, 300},
  };
  for (const auto& C : Images) {
    SCOPED_TRACE(C.Query);
    const auto Reply = Get(Url + C.Query);
    ASSERT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
    EXPECT_EQ(Reply.Status, 200) << Reply.Body.substr(0, 200);
    EXPECT_EQ(Reply.ContentType, "image/png");
    EXPECT_EQ(PngSize(Reply.Body), std::make_pair(C.Width, C.Height));
  }
  const char* Bad[] = {"", "?size=abc", "?size=640x640&scale=3", "?size=64x64&markers=91,0"};
  for (const char* Query : Bad) {
    SCOPED_TRACE(Query);
    const auto Reply = Get(Url + Query);
    EXPECT_EQ(Reply.Status, 400);
    EXPECT_EQ(Reply.ContentType, "application/json");
    const json Doc = json::parse(Reply.Body, nullptr, false);
    EXPECT_TRUE(Doc.is_object() && Doc.contains("error") && !Doc["error"].get<std::string>().empty())
        << Reply.Body;
  }
}

// A program that may never ask for a map (orbitrace-trace without --map) reads no map
// data until a map is asked for; the first request then waits for it and gets its map.
TEST(MapEndpoint, DeferredMapDataIsReadForTheFirstMapRequest) {
  const auto Services = TLocalServices::Start({.DataDir = TestDataDir(), .MapsOnFirstRequest = true});
  const std::string Health = Services->BaseUrl() + "/healthz";
  json Doc;
  for (int Try = 0; Try < 200; ++Try) {  // the geolocation data comes within 10 s
    Doc = json::parse(Get(Health).Body, nullptr, false);
    if (Doc.is_object() && Doc["geo"] == "ok")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(Doc["geo"], "ok") << Doc.dump();
  EXPECT_EQ(Doc["map"], "not read until a map is asked for");

  const auto Reply = Get(Services->BaseUrl() + kMapPath + "?size=64x64&scale=1");
  EXPECT_EQ(Reply.Status, 200) << Reply.Body.substr(0, 200);
  EXPECT_EQ(PngSize(Reply.Body), std::make_pair(64u, 64u));
  // The finer levels follow the coarse one that drew this map, at their own pace.
  const json After = json::parse(Get(Health).Body, nullptr, false)["map"];
  EXPECT_TRUE(After == "loading" || After == "ok") << After;
}

// The services serve no partial content: a Range header, even one that asks for the
// whole reply many times over, gets the reply once and whole.
TEST(ServiceFront, RangeHeadersAreIgnored) {
  const auto Services = TLocalServices::Start({.DataDir = TestDataDir()});
  std::string ManyTimes = "0-";
  for (int I = 0; I < 200; ++I)
    ManyTimes += ",0-";
  struct Case {
    const char* Name;
    THttpCall Call;
  };
  const Case Cases[] = {
      {"map", {.Url = Services->BaseUrl() + kMapPath + "?size=64x64"}},
      {"lookup",
       {.Method = "POST",
        .Url = Services->BaseUrl() + kGeoPath,
        .Body = R"({"version":1,"target":"x","items":["81.2.69.142","192.0.2.1"]})"}},
      {"health", {.Url = Services->BaseUrl() + kHealthPath}},
  };
  for (const auto& C : Cases) {
    for (const std::string& Range : {std::string("0-3"), ManyTimes}) {
      SCOPED_TRACE(std::string(C.Name) + " with Range " + Range.substr(0, 12));
      const auto Whole = Fetch(C.Call);
      THttpCall Ranged = C.Call;
      Ranged.Range = Range;
      const auto Reply = Fetch(Ranged);
      ASSERT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
      EXPECT_EQ(Reply.Status, Whole.Status);
      EXPECT_EQ(Reply.ContentType, Whole.ContentType);
      EXPECT_EQ(Reply.Body.size(), Whole.Body.size());
      EXPECT_TRUE(Reply.Body == Whole.Body);
    }
  }
}

}  // namespace
}  // namespace orbitrace::test
