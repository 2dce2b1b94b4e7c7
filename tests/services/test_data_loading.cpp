// The embedded services start before their data is read: requests that come first
// wait for it (up to a limit), and a stop lets them go.

#include "HttpClient.h"
#include "ServiceFixture.h"

#include "LocalServices.h"
#include "ServiceData.h"
#include "ServiceFront.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orbitrace::test {
namespace {

using nlohmann::json;

constexpr const char* kLookupBody =
    R"({"version":1,"target":"203.0.113.9","items":["81.2.69.142","*","2a02:c7f::1","192.0.2.1"]})";
constexpr const char* kWorldQuery = "?size=425x410&scale=1";

// Until Data has Count requests waiting for it; false after 30 s.
bool AwaitWaiting(const TServiceData& Data, int Count) {
  for (int I = 0; I < 30000 && Data.Waiting() < Count; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Data.Waiting() >= Count;
}

// Holds the reading thread before it reads anything, until the test lets go (or, when
// told so, until a request waits for the data); says which thread it held.
class TLoadGate {
public:
  explicit TLoadGate(bool OpenOnWaiter) : FOpenOnWaiter(OpenOnWaiter) {}
  std::function<void(const TServiceData&)> Hook() {
    return [this](const TServiceData& Data) {
      FThread.set_value(std::this_thread::get_id());
      if (std::this_thread::get_id() == FTestThread)
        return;  // read at once on the caller's thread: holding it would never end
      while (!FOpen && !(FOpenOnWaiter && Data.Waiting() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  std::thread::id LoaderThread() { return FThread.get_future().get(); }
  void Open() { FOpen = true; }

private:
  const bool FOpenOnWaiter;
  const std::thread::id FTestThread = std::this_thread::get_id();
  std::promise<std::thread::id> FThread;
  std::atomic<bool> FOpen{false};
};

// Declared after what the gate holds: opens it, also when an assertion ends the test
// early, before that is stopped and its reading thread joined.
struct TOpenOnExit {
  TLoadGate& Gate;
  ~TOpenOnExit() { Gate.Open(); }
};

TEST(LocalServicesStart, ReturnsBeforeTheDataAndEarlyRequestsWaitForIt) {
  TServerOptions Loaded;
  Loaded.DataDir = TestDataDir();
  const TRunningFront Reference(Loaded);  // read everything before serving

  TLoadGate Gate(true);
  const auto Services = TLocalServices::Start({.DataDir = TestDataDir(), .BeforeLoad = Gate.Hook()});
  const TOpenOnExit Opener{Gate};
  // Start has returned, and the reading thread is held before it has read anything.
  ASSERT_NE(Gate.LoaderThread(), std::this_thread::get_id()) << "Start read the data itself";
  const json Health = json::parse(Get(Services->BaseUrl() + kHealthPath).Body, nullptr, false);
  EXPECT_EQ(Health.value("geo", ""), "loading") << Health;
  EXPECT_EQ(Health.value("map", ""), "loading") << Health;

  // The gate opens only once this lookup waits, so it surely came before the data.
  const auto Lookup = Post(Services->BaseUrl() + kGeoPath, kLookupBody);
  EXPECT_EQ(Lookup.Status, 200) << Lookup.Body;
  EXPECT_EQ(Lookup.Body, Post(Reference.BaseUrl() + kGeoPath, kLookupBody).Body);
  const auto Map = Get(Services->BaseUrl() + kMapPath + kWorldQuery);
  EXPECT_EQ(Map.Status, 200) << Map.Body.substr(0, 200);
  EXPECT_TRUE(Map.Body == Get(Reference.BaseUrl() + kMapPath + kWorldQuery).Body);
}

// Both endpoints, asked while the reading thread is held: with no time to wait, each
// says at once that its data is still being read; one that waits is let go by a stop.
TEST(ServiceDataWait, LimitAndStopEndTheWait) {
  struct Case {
    const char* Name;
    std::function<std::pair<int, std::string>(const TServiceData&)> Ask;
    const char* Loading;  // the reason while the data is being read
  };
  const Case Cases[] = {
      {"lookup",
       [](const TServiceData& Data) {
         const TGeoReply Reply = Data.Lookup(kLookupBody);
         return std::make_pair(Reply.Status, Reply.Body);
       },
       "geolocation is unavailable: the database is still being read"},
      {"map",
       [](const TServiceData& Data) {
         const TMapEndpointReply Reply = Data.Map({{"size", "64x64"}});
         return std::make_pair(Reply.Status, Reply.Body);
       },
       "maps are unavailable: the map data is still loading"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const auto MaxWait : {std::chrono::milliseconds(0), std::chrono::milliseconds(kMaxDataWait)}) {
      const bool Waits = MaxWait > std::chrono::milliseconds(0);
      SCOPED_TRACE(Waits ? "waits, then stopped" : "may not wait");
      TLoadGate Gate(false);
      TServiceData Data(
          TestDataDir(), [](const std::string&) {}, false, MaxWait);
      const TOpenOnExit Opener{Gate};
      Data.LoadInBackground(Gate.Hook());
      ASSERT_NE(Gate.LoaderThread(), std::this_thread::get_id());
      EXPECT_EQ(Data.GeoHealth(), "loading");
      EXPECT_EQ(Data.MapHealth(), "loading");

      auto Answer = std::async(std::launch::async, [&] { return C.Ask(Data); });
      if (Waits) {
        ASSERT_TRUE(AwaitWaiting(Data, 1));
        Data.StopLoading();
        // The map data gives up on its own reading thread, the database at once.
        Gate.Open();
      }
      const auto [Status, Body] = Answer.get();
      EXPECT_EQ(Status, 503);
      const std::string Reason = json::parse(Body, nullptr, false).value("error", "");
      if (Waits)
        EXPECT_NE(Reason.find("stopped"), std::string::npos) << Reason;
      else
        EXPECT_EQ(Reason, C.Loading);
    }
  }
}

}  // namespace
}  // namespace orbitrace::test
