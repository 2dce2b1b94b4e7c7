// The queue of responders whose places a watch asks for: each once, and no more of them
// than the statistics can count, however many addresses a route shows over days.

#include "Core.Watch.Lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace orbitrace {
namespace {

TEST(ResponderLookup, EachResponderWaitsOnceUpToTheBound) {
  // No service: nothing is sent while only Add is called.
  TResponderLookup Lookup(TIPAddr::Create("203.0.113.10"), "");
  EXPECT_EQ(Lookup.Waiting(), 0u);
  Lookup.Add(TIPAddr::Create("192.0.2.1"));
  Lookup.Add(TIPAddr::Create("192.0.2.1"));
  EXPECT_EQ(Lookup.Waiting(), 1u);
  EXPECT_FALSE(Lookup.Out());

  // A failing request gives its responders back and pauses the next.
  const auto Now = TResponderLookup::TClock::now();
  Lookup.Start(Now);
  ASSERT_TRUE(Lookup.Out());
  EXPECT_EQ(Lookup.Waiting(), 0u);
  std::optional<TResponderLookup::TAnswer> Answer;
  for (int I = 0; I < 500 && !(Answer = Lookup.Take(Now)); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Answer) << "the request never ended";
  EXPECT_NE(Answer->Error.find("No geolocation service"), std::string::npos) << Answer->Error;
  EXPECT_FALSE(Lookup.Out());
  EXPECT_EQ(Lookup.Waiting(), 1u);
  Lookup.Start(Now + kLookupRetryPause / 2);
  EXPECT_FALSE(Lookup.Out()) << "asked again within the pause";

  // A route that shows new addresses round after round for days: the queue stays
  // bounded, and an address seen before is not queued again.
  for (uint32_t I = 0; I < 3 * kMaxLookedUp; ++I)
    Lookup.Add(TIPAddr::Create(HostToNet32(0xC6336400 + I)));
  Lookup.Add(TIPAddr::Create("192.0.2.1"));
  EXPECT_EQ(Lookup.Waiting(), kMaxLookedUp);
}

}  // namespace
}  // namespace orbitrace
