// Which addresses no database can place. The addresses outside the special blocks are
// only classified here, never sent to; each sits just past the edge of a block.
#include "IPUtil.SpecialRanges.h"

#include <gtest/gtest.h>

#include <string>

namespace orbitrace {
namespace {

TEST(SpecialPurposeAddr, BlocksAndTheirEdges) {
  struct Case {
    std::string Address;
    bool Special;
  };
  const Case Cases[] = {
      {"0.0.0.0", true},
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"100.63.255.255", false},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.0", false},
      {"127.0.0.1", true},
      {"169.254.10.1", true},
      {"172.15.255.255", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.0.0.8", true},
      {"192.0.2.1", true},
      {"192.0.3.0", false},
      {"192.88.99.1", true},
      {"192.167.255.255", false},
      {"192.168.1.1", true},
      {"192.169.0.0", false},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.0", false},
      {"198.51.100.7", true},
      {"203.0.113.200", true},
      {"203.0.114.0", false},
      {"224.0.0.1", true},
      {"239.255.255.250", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"::", true},
      {"::1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:11.0.0.1", false},
      {"64:ff9b:1::1", true},
      {"64:ff9b::1", false},  // the well-known translation prefix reaches the world
      {"100::1", true},
      {"2001:2::1", true},
      {"2001:db8::1", true},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:db9::", false},
      {"2001:db7:ffff::", false},
      {"3fff:fff::1", true},
      {"3fff:1000::", false},
      {"fbff::1", false},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"fe00::1", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"ff02::1", true},
      {"2a00::1", false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(IsSpecialPurposeAddr(TIPAddr::Create(C.Address)), C.Special) << C.Address;
}

}  // namespace
}  // namespace orbitrace
