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
    return [self = shared_from_this()](const TIPAddr& Address, std::string& Name) {
      const auto answer = self->Answers.find(Address.ToString());
      if (answer == self->Answers.end()) return false;
      std::unique_lock lock(self->Mutex);
      self->Released.wait_for(lock, answer->second.second, [&] { return self->Release; });
      Name = answer->second.first;
      return true;
    };
  }
  void ReleaseAll() {
    std::lock_guard lock(Mutex);
    Release = true;
    Released.notify_all();
  }
};

TEST(HostNames, AnswersWithinTheBoundCountAndOthersDoNot) {
  auto fake = std::make_shared<TFakeResolver>();
  TFakeResolver& resolver = *fake;
  resolver.Answers = {{"192.0.2.1", {"fast.example", 0ms}}, {"192.0.2.2", {"slow.example", 10s}}};
  TCallLoop loop;
  std::map<std::string, std::string> posted;
  THostNames names(
      loop, [&](const TIPAddr& Address, const std::string& Name) { posted[Address.ToString()] = Name; },
      resolver.Function(), 200ms);
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.1"})
    names.Lookup(TIPAddr::Create(address));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(loop.RunUntil([&] { return names.Settled() && !posted.empty(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the slow one was not waited for
  std::string name;
  EXPECT_EQ(names.State(TIPAddr::Create("192.0.2.1"), &name), THostNames::nsNamed);
  EXPECT_EQ(name, "fast.example");
  EXPECT_EQ(names.State(TIPAddr::Create("192.0.2.2")), THostNames::nsNone);  // past the bound
  EXPECT_EQ(names.State(TIPAddr::Create("192.0.2.3")), THostNames::nsNone);  // no name
  EXPECT_EQ(names.State(TIPAddr::Create("198.51.100.1")), THostNames::nsNone);  // never asked
  EXPECT_EQ(posted, (std::map<std::string, std::string>{{"192.0.2.1", "fast.example"}}));

  // The late answer comes after all and changes nothing.
  resolver.ReleaseAll();
  loop.RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(names.State(TIPAddr::Create("192.0.2.2")), THostNames::nsNone);
  EXPECT_EQ(posted.size(), 1u);
}

TEST(HostNames, NothingReachesTheOwnerAfterItLetsGo) {
  auto fake = std::make_shared<TFakeResolver>();
  TFakeResolver& resolver = *fake;
  resolver.Answers = {{"192.0.2.1", {"held.example", 10s}}};
  int calls = 0;
  {
    TCallLoop loop;
    THostNames names(loop, [&](const TIPAddr&, const std::string&) { ++calls; }, resolver.Function(), 5s);
    names.Lookup(TIPAddr::Create("192.0.2.1"));
    EXPECT_FALSE(names.Settled());
  }
  // The owner and its loop are gone; the answer comes now and must touch neither.
  resolver.ReleaseAll();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orbitrace
