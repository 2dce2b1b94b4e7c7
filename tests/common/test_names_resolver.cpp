// The name service against the system resolver, fed by a hosts file of the test's own
// ("hosts: files" alone, in a private namespace: see PrivateResolver.h). Needs root.

#include "IPUtil.Cross.h"
#include "IPUtil.Linux.h"
#include "common/NetnsSkip.h"
#include "common/PrivateResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

constexpr char kHosts[] =
    "192.0.2.10 dual.example\n"
    "2001:db8::10 dual.example\n"
    "2001:db8::62 v6only.example\n"
    "2001:db8::61 v6only.example\n"
    "192.0.2.20 xn--bcher-kva.example\n"
    "192.0.2.31 twice.example\n"
    "192.0.2.30 twice.example\n"
    "192.0.2.31 twice.example\n"
    "192.0.2.40 named.example\n"
    "2001:db8::40 named6.example\n";

constexpr char kNsswitch[] = "hosts: files\n";

class Resolver : public test::PrivateResolverTest {
protected:
  static void SetUpTestSuite() { Preparation() = test::EnterPrivateResolver({kHosts, kNsswitch}); }
  TPlatformNetIO NetIO;
};

TIPAddr Ip(const char* Text) {
  return TIPAddr::Create(std::string(Text));
}

// The addresses of List in the order they first appear.
std::vector<TIPAddr> Distinct(const std::vector<TIPAddr>& List) {
  std::vector<TIPAddr> Result;
  for (const TIPAddr& Addr : List)
    if (std::find(Result.begin(), Result.end(), Addr) == Result.end())
      Result.push_back(Addr);
  return Result;
}

std::vector<std::string> Texts(const std::vector<TIPAddr>& List) {
  std::vector<std::string> Result;
  for (const TIPAddr& Addr : List)
    Result.push_back(Addr.ToString());
  return Result;
}

TEST_F(Resolver, ForwardLookups) {
  struct Case {
    std::string Name;
    TAddrType Type;
    std::vector<std::string> Expected;  // distinct addresses, in the resolver's order
  };
  const Case Cases[] = {
      {"dual.example", atIPv4, {"192.0.2.10"}},
      {"dual.example", atIPv6, {"2001:db8::10"}},
      {"DUAL.Example", atIPv4, {"192.0.2.10"}},
      {"v6only.example", atIPv6, {"2001:db8::62", "2001:db8::61"}},
      {"v6only.example", atIPv4, {}},
      {"bücher.example", atIPv4, {"192.0.2.20"}},
      {"BÜCHER.example", atIPv4, {"192.0.2.20"}},
      {"twice.example", atIPv4, {"192.0.2.31", "192.0.2.30"}},
      {"missing.example", atIPv4, {}},
      {"missing.example", atIPv6, {}},
      {"", atIPv4, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name + (C.Type == atIPv4 ? " IPv4" : " IPv6"));
    // Left-over entries must go, also when the lookup fails.
    std::vector<TIPAddr> List = {Ip("198.51.100.99")};
    const bool Result = NetIO.GetIPAddrFromName(C.Name, C.Type, List);
    EXPECT_EQ(Result, !C.Expected.empty());
    // The resolver answered: a name without an address is no failure of it.
    EXPECT_EQ(NetIO.LookupFailure(), "");
    EXPECT_EQ(Texts(Distinct(List)), C.Expected);
    for (const TIPAddr& Addr : List)
      EXPECT_EQ(Addr.Ver, C.Type);
  }
}

TEST_F(Resolver, RepeatsAreKept) {
  // The resolver answers once per socket type and lists twice.example's first address
  // twice in the file; none of it is merged away.
  std::vector<TIPAddr> List;
  ASSERT_TRUE(NetIO.GetIPAddrFromName("twice.example", atIPv4, List));
  EXPECT_GT(List.size(), Distinct(List).size()) << ::testing::PrintToString(Texts(List));
  EXPECT_EQ(List.front(), Ip("192.0.2.31"));
}

TEST_F(Resolver, ReverseLookups) {
  struct Case {
    const char* Addr;
    std::string Expected;
  };
  const Case Cases[] = {
      {"192.0.2.40", "named.example"},
      {"2001:db8::40", "named6.example"},
      // Without a registered name the answer is the numeric text, and true.
      {"198.51.100.7", "198.51.100.7"},
      {"2001:db8::99", "2001:db8::99"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Addr);
    std::string Name = "left over";
    EXPECT_TRUE(NetIO.GetNameFromIPAddr(Ip(C.Addr), Name));
    EXPECT_EQ(Name, C.Expected);
  }
}

}  // namespace
}  // namespace orbitrace
