// Reverse lookups beside the trace: answers within the bound count, late ones and
// failures do not, and nothing reaches an owner that has let the lookups go.
#include "Core.HostNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

// A resolver whose answers and delays the test sets; "release" ends every held answer.
// Shared with the lookup threads, which may outlive the test's own frame.
struct TFakeResolver : std::enable_shared_from_this<TFakeResolver> {
  std::map<std::string, std::pair<std::string, std::chrono::milliseconds>> Answers;  // address: name, delay
  std::mutex Mutex;
  std::condition_variable Released;
  bool Release = false;

  THostNames::TResolver Function() {
    return [Self = shared_from_this()](const TIPAddr& Address, std::string& Name) {
      const auto Answer = Self->Answers.find(Address.ToString());
      if (Answer == Self->Answers.end())
        return false;
      std::unique_lock Lock(Self->Mutex);
      Self->Released.wait_for(Lock, Answer->second.second, [&] { return Self->Release; });
      Name = Answer->second.first;
      return true;
    };
  }
  void ReleaseAll() {
    std::lock_guard Lock(Mutex);
    Release = true;
    Released.notify_all();
  }
};

TEST(HostNames, AnswersWithinTheBoundCountAndOthersDoNot) {
  auto Fake = std::make_shared<TFakeResolver>();
  TFakeResolver& Resolver = *Fake;
  Resolver.Answers = {{"192.0.2.1", {"fast.example", 0ms}}, {"192.0.2.2", {"slow.example", 10s}}};
  TCallLoop Loop;
  std::map<std::string, std::string> Posted;
  THostNames Names(
      Loop, [&](const TIPAddr& Address, const std::string& Name) { Posted[Address.ToString()] = Name; },
      Resolver.Function(), 200ms);
  for (const char* Address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.1"})
    Names.Lookup(TIPAddr::Create(Address));

  const auto Start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Loop.RunUntil([&] { return Names.Settled() && !Posted.empty(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 2s);  // the slow one was not waited for
  std::string Name;
  EXPECT_EQ(Names.State(TIPAddr::Create("192.0.2.1"), &Name), THostNames::nsNamed);
  EXPECT_EQ(Name, "fast.example");
  EXPECT_EQ(Names.State(TIPAddr::Create("192.0.2.2")), THostNames::nsNone);     // past the bound
  EXPECT_EQ(Names.State(TIPAddr::Create("192.0.2.3")), THostNames::nsNone);     // no name
  EXPECT_EQ(Names.State(TIPAddr::Create("198.51.100.1")), THostNames::nsNone);  // never asked
  EXPECT_EQ(Posted, (std::map<std::string, std::string>{{"192.0.2.1", "fast.example"}}));

  // The late answer comes after all and changes nothing.
  Resolver.ReleaseAll();
  Loop.RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(Names.State(TIPAddr::Create("192.0.2.2")), THostNames::nsNone);
  EXPECT_EQ(Posted.size(), 1u);
}

TEST(HostNames, NothingReachesTheOwnerAfterItLetsGo) {
  auto Fake = std::make_shared<TFakeResolver>();
  TFakeResolver& Resolver = *Fake;
  Resolver.Answers = {{"192.0.2.1", {"held.example", 10s}}};
  int Calls = 0;
  {
    TCallLoop Loop;
    THostNames Names(
        Loop, [&](const TIPAddr&, const std::string&) { ++Calls; }, Resolver.Function(), 5s);
    Names.Lookup(TIPAddr::Create("192.0.2.1"));
    EXPECT_FALSE(Names.Settled());
  }
  // The owner and its loop are gone; the answer comes now and must touch neither.
  Resolver.ReleaseAll();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Calls, 0);
}

}  // namespace
}  // namespace orbitrace
