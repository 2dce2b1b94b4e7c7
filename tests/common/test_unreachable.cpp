// The kind, mark and name of unreachable reports, by family, type and code.
#include "IPUtil.Unreachable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace orbitrace {
namespace {

using enum TUnreachable;

TEST(Unreachable, KindByFamilyTypeAndCode) {
  struct Case {
    TAddrType Family;
    uint8_t Type;
    uint8_t Code;
    TUnreachable Expected;
  };
  const Case Cases[] = {
      // IPv4 destination unreachable, every code it defines and the first past them
      {atIPv4, 3, 0, Network},
      {atIPv4, 3, 1, Host},
      {atIPv4, 3, 2, Protocol},
      {atIPv4, 3, 3, Port},
      {atIPv4, 3, 4, FragmentationNeeded},
      {atIPv4, 3, 5, Other},  // source route failed
      {atIPv4, 3, 6, Network},
      {atIPv4, 3, 7, Host},
      {atIPv4, 3, 8, Other},  // source host isolated
      {atIPv4, 3, 9, Prohibited},
      {atIPv4, 3, 10, Prohibited},
      {atIPv4, 3, 11, Network},
      {atIPv4, 3, 12, Host},
      {atIPv4, 3, 13, Prohibited},
      {atIPv4, 3, 14, Prohibited},
      {atIPv4, 3, 15, Prohibited},
      {atIPv4, 3, 16, Other},
      {atIPv4, 3, 255, Other},
      // other IPv4 reports that end a probe
      {atIPv4, 11, 1, Other},  // reassembly time exceeded
      {atIPv4, 12, 0, Other},  // parameter problem
      {atIPv4, 4, 0, Other},   // source quench
      // IPv6's numbers mean something else in IPv4, and the other way round
      {atIPv4, 1, 0, Other},
      {atIPv4, 2, 0, Other},
      {atIPv6, 3, 1, Other},  // IPv6 time exceeded, not unreachable
      // IPv6 destination unreachable
      {atIPv6, 1, 0, Network},
      {atIPv6, 1, 1, Prohibited},
      {atIPv6, 1, 2, Other},  // beyond the source's scope
      {atIPv6, 1, 3, Host},
      {atIPv6, 1, 4, Port},
      {atIPv6, 1, 5, Prohibited},
      {atIPv6, 1, 6, Prohibited},
      {atIPv6, 1, 7, Other},
      {atIPv6, 1, 200, Other},
      // IPv6 packet too big, whatever its code
      {atIPv6, 2, 0, FragmentationNeeded},
      {atIPv6, 2, 9, FragmentationNeeded},
      {atIPv6, 4, 0, Other},  // parameter problem
  };
  for (const Case& C : Cases)
    EXPECT_EQ(UnreachableOf(C.Family, C.Type, C.Code), C.Expected)
        << (C.Family == atIPv6 ? "IPv6" : "IPv4") << " type " << int{C.Type} << " code " << int{C.Code};
}

TEST(Unreachable, MarksAndNames) {
  struct Case {
    TUnreachable Kind;
    std::string_view Mark;
    std::string_view Name;
  };
  const Case Cases[] = {
      {None, "", ""},
      {Network, "!N", "network"},
      {Host, "!H", "host"},
      {Protocol, "!P", "protocol"},
      {Port, "!U", "port"},
      {Prohibited, "!X", "prohibited"},
      {FragmentationNeeded, "!F", "fragmentation-needed"},
      {Other, "!?", "other"},
  };
  std::set<std::string_view> Marks;
  for (const Case& C : Cases) {
    EXPECT_EQ(UnreachableMark(C.Kind), C.Mark) << C.Name;
    EXPECT_EQ(UnreachableName(C.Kind), C.Name) << C.Mark;
    Marks.insert(UnreachableMark(C.Kind));
  }
  // A reader tells every kind apart by its mark alone.
  EXPECT_EQ(Marks.size(), std::size(Cases));
}

}  // namespace
}  // namespace orbitrace
