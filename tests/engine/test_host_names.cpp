// Reverse lookups beside the trace: answers within the bound count, late ones and
// failures do not, nothing reaches an owner that has let the lookups go, and a resolver
// that never answers holds no more than the pool's threads.
#include "Core.HostNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// A resolver that holds every call until opened, counting the calls in it at once.
struct TGate : std::enable_shared_from_this<TGate> {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Open = false;
  size_t Inside = 0;
  size_t MostInside = 0;
  size_t Calls = 0;

  THostNames::TResolver Function() {
    return [Self = shared_from_this()](const TIPAddr& Address, std::string& Name) {
      std::unique_lock Lock(Self->Mutex);
      ++Self->Calls;
      Self->MostInside = std::max(Self->MostInside, ++Self->Inside);
      Self->Changed.notify_all();
      Self->Changed.wait(Lock, [&] { return Self->Open; });
      --Self->Inside;
      Self->Changed.notify_all();
      Name = "host-" + Address.ToString() + ".example";
      return true;
    };
  }
  void Release() {
    std::lock_guard Lock(Mutex);
    Open = true;
    Changed.notify_all();
  }
  bool WaitInside(size_t Count, std::chrono::milliseconds Timeout) {
    std::unique_lock Lock(Mutex);
    return Changed.wait_for(Lock, Timeout, [&] { return Inside == Count; });
  }
};

// The process's threads, as the kernel counts them.
int ProcessThreads() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("Threads:", 0) == 0)
      return std::stoi(Line.substr(8));
  return -1;
}

// 1000 documentation addresses, IPv6 so that they are all distinct.
std::vector<TIPAddr> ManyAddresses() {
  std::vector<TIPAddr> Addresses;
  char Text[40];
  for (int I = 1; I <= 1000; ++I) {
    std::snprintf(Text, sizeof Text, "2001:db8::%x", I);
    Addresses.push_back(TIPAddr::Create(Text));
  }
  return Addresses;
}

TEST(HostNames, AResolverThatHangsHoldsOnlyThePoolAndTheRestIsCounted) {
  auto Gate = std::make_shared<TGate>();
  TCallLoop Loop;
  // A sanitizer's runtime starts a thread of its own with the process's first one: let
  // it, so that the count below holds only the pool's.
  std::thread([] {}).join();
  const int ThreadsBefore = ProcessThreads();
  ASSERT_GT(ThreadsBefore, 0);
  {
    std::optional<THostNames> Held;
    THostNames& Names = Held.emplace(Loop, nullptr, Gate->Function(), 10s);
    for (const TIPAddr& Address : ManyAddresses())
      Names.Lookup(Address);
    ASSERT_TRUE(Gate->WaitInside(kNameLookupThreads, 5s));
    EXPECT_LE(ProcessThreads() - ThreadsBefore, static_cast<int>(kNameLookupThreads));
    EXPECT_EQ(Names.Threads(), kNameLookupThreads);
    // The threads may take their first address after the queue filled: then more wait.
    const size_t Queued = Names.Queued();
    const size_t NotLookedUp = Names.NotLookedUp();
    EXPECT_LE(Queued, kNameLookupQueue);
    EXPECT_GE(Queued, kNameLookupQueue - kNameLookupThreads);
    EXPECT_EQ(kNameLookupThreads + Queued + NotLookedUp, 1000u);
    EXPECT_FALSE(Names.Settled());

    // Asked again, dropped addresses fill what room there is and no address counts twice.
    for (const TIPAddr& Address : ManyAddresses())
      Names.Lookup(Address);
    EXPECT_EQ(Names.Queued(), kNameLookupQueue);
    EXPECT_EQ(Names.NotLookedUp(), 1000 - kNameLookupThreads - kNameLookupQueue);
    EXPECT_EQ(Names.Threads(), kNameLookupThreads);

    // The end does not wait for the hung lookups.
    const auto Start = std::chrono::steady_clock::now();
    Held.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 100ms);
  }
  {
    std::lock_guard Lock(Gate->Mutex);
    EXPECT_EQ(Gate->MostInside, kNameLookupThreads);
    EXPECT_EQ(Gate->Calls, kNameLookupThreads);  // the queue was let go with its owner
  }
  // Once answered, the pool's threads end; nothing was posted to the gone owner.
  Gate->Release();
  ASSERT_TRUE(Gate->WaitInside(0, 5s));
  const auto Deadline = std::chrono::steady_clock::now() + 5s;
  while (ProcessThreads() > ThreadsBefore && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ProcessThreads(), ThreadsBefore);
  {
    std::lock_guard Lock(Gate->Mutex);
    EXPECT_EQ(Gate->Calls, kNameLookupThreads);
  }
}

TEST(HostNames, AFastResolverNamesEveryAddressAskedAgainAfterADrop) {
  TCallLoop Loop;
  std::set<std::string> Posted;
  THostNames Names(
      Loop, [&](const TIPAddr& Address, const std::string&) { Posted.insert(Address.ToString()); },
      [](const TIPAddr& Address, std::string& Name) {
        Name = "host-" + Address.ToString() + ".example";
        return true;
      });
  const std::vector<TIPAddr> Addresses = ManyAddresses();
  // As a watch asks: every responder it sees, each round, until each has its name.
  for (int Round = 0; Round < 20 && Posted.size() < Addresses.size(); ++Round) {
    for (const TIPAddr& Address : Addresses)
      Names.Lookup(Address);
    EXPECT_LE(Names.Threads(), kNameLookupThreads);
    ASSERT_TRUE(Loop.RunUntil([&] { return Names.Settled(); }, 5s));
    Loop.RunUntil([] { return false; }, 10ms);  // the posted names
  }
  EXPECT_EQ(Posted.size(), Addresses.size());
  EXPECT_EQ(Names.NotLookedUp(), 0u);
  for (const TIPAddr& Address : Addresses) {
    std::string Name;
    ASSERT_EQ(Names.State(Address, &Name), THostNames::nsNamed) << Address.ToString();
    EXPECT_EQ(Name, "host-" + Address.ToString() + ".example");
  }
}

TEST(HostNames, AnAddressThatWaitedPastTheBoundIsNotLookedUpAndMayBeAskedAgain) {
  auto Gate = std::make_shared<TGate>();
  TCallLoop Loop;
  THostNames Names(Loop, nullptr, Gate->Function(), 200ms, THostNameLimits{1, 1});
  const TIPAddr Held = TIPAddr::Create("192.0.2.1");
  const TIPAddr Waiting = TIPAddr::Create("192.0.2.2");
  const TIPAddr Dropped = TIPAddr::Create("192.0.2.3");
  Names.Lookup(Held);
  ASSERT_TRUE(Gate->WaitInside(1, 5s));
  Names.Lookup(Waiting);
  Names.Lookup(Dropped);
  EXPECT_EQ(Names.Queued(), 1u);
  EXPECT_EQ(Names.NotLookedUp(), 1u);  // Dropped
  EXPECT_EQ(Names.State(Waiting), THostNames::nsPending);

  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Names.Queued(), 0u);
  EXPECT_EQ(Names.NotLookedUp(), 2u);  // and Waiting, which no thread took in time
  EXPECT_EQ(Names.State(Waiting), THostNames::nsNone);
  EXPECT_TRUE(Names.Settled());

  Gate->Release();
  ASSERT_TRUE(Gate->WaitInside(0, 5s));
  // Asked again round after round, as a watch does, each gets its turn when there is
  // room; Held has had its turn (too late) and is not asked again.
  for (int Round = 0; Round < 5 && Names.NotLookedUp() > 0; ++Round) {
    for (const TIPAddr& Address : {Held, Waiting, Dropped})
      Names.Lookup(Address);
    ASSERT_TRUE(Loop.RunUntil([&] { return Names.Settled(); }, 5s));
  }
  EXPECT_EQ(Names.NotLookedUp(), 0u);
  EXPECT_EQ(Names.State(Held), THostNames::nsNone);
  for (const TIPAddr& Address : {Waiting, Dropped})
    EXPECT_EQ(Names.State(Address), THostNames::nsNamed) << Address.ToString();
  std::lock_guard Lock(Gate->Mutex);
  EXPECT_EQ(Gate->Calls, 3u);
}

}  // namespace
}  // namespace orbitrace
