// The typed target looked up on a thread of its own: the answer reaches the owner's
// thread once, a lookup cut off first says nothing, and a lookup that throws is a
// failure with its reason rather than the end of the program.

#include "Trace.TargetLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

TEST(TargetLookup, AnswersOnTheOwnersThreadOnce) {
  TCallLoop Owner;
  std::atomic<int> Calls = 0;
  std::optional<TTargetAnswer> Got;
  bool OnOwner = false;
  TTargetLookup Lookup(
      Owner, "dual.example", atIPv6,
      [&](const TTargetAnswer& Answer) {
        Got = Answer;
        OnOwner = Owner.IsOwnerThread();
      },
      [&](const std::string& Text, TAddrType AddrType) {
        ++Calls;
        EXPECT_FALSE(Owner.IsOwnerThread());
        EXPECT_EQ(Text, "dual.example");
        EXPECT_EQ(AddrType, atIPv6);
        return TTargetAnswer{TTargetAnswer::taFound, TIPAddr::Create("2001:db8::10"), {}};
      });
  ASSERT_TRUE(Owner.RunUntil([&] { return Got.has_value(); }, 5s));
  EXPECT_TRUE(OnOwner);
  EXPECT_EQ(Got->Outcome, TTargetAnswer::taFound);
  EXPECT_EQ(Got->Address.ToString(), "2001:db8::10");
  Owner.ServePosted(50ms);
  EXPECT_EQ(Calls, 1);
}

TEST(TargetLookup, CutOffBeforeTheAnswerSaysNothing) {
  TCallLoop Owner;
  std::promise<void> Release;
  std::shared_future<void> Released = Release.get_future().share();
  std::promise<void> Answered;
  std::future<void> LookupDone = Answered.get_future();
  bool Called = false;
  {
    TTargetLookup Lookup(
        Owner, "slow.example", atIPv4, [&](const TTargetAnswer&) { Called = true; },
        [Released, Done = std::make_shared<std::promise<void>>(std::move(Answered))](const std::string&,
                                                                                     TAddrType) {
          Released.wait_for(5s);
          Done->set_value();
          return TTargetAnswer{TTargetAnswer::taFound, TIPAddr::Create("192.0.2.1"), {}};
        });
    // Cut off while the resolver still works: the window was closed, or Escape pressed.
  }
  Release.set_value();
  ASSERT_EQ(LookupDone.wait_for(5s), std::future_status::ready);
  Owner.ServePosted(100ms);
  EXPECT_FALSE(Called);
}

TEST(TargetLookup, AnAnswerMayEndItsOwnLookup) {
  TCallLoop Owner;
  std::optional<TTargetLookup> Lookup;
  std::optional<TTargetAnswer> Got;
  Lookup.emplace(
      Owner, "x.example", atIPv4,
      [&](const TTargetAnswer& Answer) {
        Lookup.reset();  // the window lets its lookup go as the answer comes
        Got = Answer;
      },
      [](const std::string&, TAddrType) -> TTargetAnswer { throw std::runtime_error("no memory for it"); });
  ASSERT_TRUE(Owner.RunUntil([&] { return Got.has_value(); }, 5s));
  EXPECT_EQ(Got->Outcome, TTargetAnswer::taFailed);
  EXPECT_EQ(Got->Reason, "no memory for it");
  EXPECT_FALSE(Lookup.has_value());
}

}  // namespace
}  // namespace orbitrace
