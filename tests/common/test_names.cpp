// The name service's pieces that need no resolver data and no privileges: the IDNA
// form, the conversion that GetIPAddrFromName applies before resolving, socket
// addresses, and the invariant checks.

#include "IPUtil.Cross.h"
#include "IPUtil.Linux.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

TIPAddr Ip(const char* Text) {
  return TIPAddr::Create(std::string(Text));
}

// A valid IPv4 address whose Ver is forced to 7, a value no case here treats as a family. It is
// used to reach the family checks.
TIPAddr BadVer() {
  TIPAddr Addr = Ip("192.0.2.1");
  Addr.Ver = static_cast<TAddrType>(7);
  return Addr;
}

// A label with non-ASCII text is folded and mapped (ß to ss, joiners dropped) and then put into
// xn-- form. ASCII labels are only lower-cased. Empty labels and the empty name come back
// unchanged.
TEST(HostNameToASCII, Table) {
  struct Case {
    std::string Name;
    std::string Expected;
  };
  const Case Cases[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"BÜCHER.Example", "xn--bcher-kva.example"},
      {"straße.example", "strasse.example"},
      {"FAß.example", "fass.example"},
      // Final sigma folds to sigma, so both spellings are one label.
      {"σς.example", "xn--4xaa.example"},
      {"σσ.example", "xn--4xaa.example"},
      {"a\u200Db.example", "ab.example"},  // zero-width joiner
      {"a\u200Cb.example", "ab.example"},  // zero-width non-joiner
      {"WWW.Example.ORG", "www.example.org"},
      {"www.example.org", "www.example.org"},
      {"my_host.LOCAL.", "my_host.local."},
      // ASCII labels that IDNA validation refuses are still only lower-cased.
      {"R1--Core.example", "r1--core.example"},
      {"-edge.example", "-edge.example"},
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
      {"xn--zz.example", "xn--zz.example"},
      {"192.0.2.1", "192.0.2.1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"", ""},
      {"a..b", "a..b"},
      // One label with bad UTF-8 stays as it is; the others are still converted.
      {"bücher.\xFF\xFE.EXAMPLE", "xn--bcher-kva.\xFF\xFE.example"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(HostNameToASCII(C.Name), C.Expected);
  }
}

TEST(HostNameToASCII, EmbeddedZeroIsNotCutShort) {
  // The explicit length 21 keeps the zero byte and the labels after it inside the string. The
  // result must still hold both, so the conversion does not stop at the first zero.
  const std::string Name("bücher\0.evil.example", 21);
  const std::string Result = HostNameToASCII(Name);
  EXPECT_NE(Result.find('\0'), std::string::npos);
  EXPECT_EQ(Result.substr(Result.find('.')), ".evil.example");
}

// Records what reaches the platform half, and answers with a fixed list or nothing.
class TRecordingNetIO : public TCustomNetIO {
public:
  // Names and Types get one entry for each call to DoGetIPAddrFromName. Answer is what that call
  // appends, and whether it is empty decides the return value.
  std::vector<std::string> Names;
  std::vector<TAddrType> Types;
  std::vector<TIPAddr> Answer;

  // Both reverse lookups always fail; only the forward path is used here.
  bool GetHWAddrFromIPAddr(const TIPAddr&, THWAddr&) override { return false; }
  bool GetNameFromIPAddr(const TIPAddr&, std::string&) override { return false; }

protected:
  bool DoGetIPAddrFromName(const std::string& Name, TAddrType AddrType,
                           std::vector<TIPAddr>& AddrList) override {
    Names.push_back(Name);
    Types.push_back(AddrType);
    // This appends rather than replacing, so any emptying of the caller's list before the call is
    // done by GetIPAddrFromName itself.
    AddrList.insert(AddrList.end(), Answer.begin(), Answer.end());
    return !Answer.empty();
  }
};

TEST(GetIPAddrFromName, ResolvesTheASCIIFormWithTheFamilyAsked) {
  struct Case {
    std::string Name;
    TAddrType Type;
    std::string LookedUp;
  };
  const Case Cases[] = {
      {"bücher.example", atIPv4, "xn--bcher-kva.example"},
      {"BÜCHER.EXAMPLE", atIPv6, "xn--bcher-kva.example"},
      {"Host.Example", atIPv4, "host.example"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRecordingNetIO NetIO;
    // The answer is unsorted and has a repeat (7, 7, 5), so the equality check below catches any
    // sorting or merging.
    NetIO.Answer = {Ip("192.0.2.7"), Ip("192.0.2.7"), Ip("192.0.2.5")};
    std::vector<TIPAddr> List;
    EXPECT_TRUE(NetIO.GetIPAddrFromName(C.Name, C.Type, List));
    // Exactly one call reaches the platform half for each lookup, and it gets the converted name.
    ASSERT_EQ(NetIO.Names.size(), 1u);
    EXPECT_EQ(NetIO.Names[0], C.LookedUp);
    EXPECT_EQ(NetIO.Types[0], C.Type);
    // Order and repeats are the platform's; nothing is sorted or merged here.
    EXPECT_EQ(List, NetIO.Answer);
  }
}

TEST(GetIPAddrFromName, ListIsEmptiedEvenWhenNothingResolves) {
  // Answer stays empty, so the platform half returns false and appends nothing. The two entries
  // filled in beforehand must still be gone.
  TRecordingNetIO NetIO;
  std::vector<TIPAddr> List = {Ip("198.51.100.1"), Ip("2001:db8::1")};
  EXPECT_FALSE(NetIO.GetIPAddrFromName("nothing.example", atIPv4, List));
  EXPECT_TRUE(List.empty());
}

TEST(PlatformNetIO, NameWithZeroByteIsRefusedWithoutLookup) {
  // Cut at the zero, this would ask the resolver for "localhost".
  TPlatformNetIO NetIO;
  std::vector<TIPAddr> List = {Ip("198.51.100.1")};
  // The explicit length 18 keeps the zero byte and ".example" in the name. The call must return
  // false and leave the list empty.
  EXPECT_FALSE(NetIO.GetIPAddrFromName(std::string("localhost\0.example", 18), atIPv4, List));
  EXPECT_TRUE(List.empty());
}

TEST(SockInfo, Table) {
  struct Case {
    TIPAddr Addr;
    uint16_t Port;
    int32_t Size;
    int Family;
    uint8_t PortBytes[2];
  };
  // Size is the length of sockaddr_in (16) or sockaddr_in6 (28). The port is stored in network
  // order, so 80 gives 00 50 and 0x1234 gives 12 34.
  const Case Cases[] = {
      {Ip("192.0.2.1"), 80, 16, AF_INET, {0x00, 0x50}},
      {Ip("2001:db8::1"), 80, 28, AF_INET6, {0x00, 0x50}},
      {Ip("203.0.113.9"), 0x1234, 16, AF_INET, {0x12, 0x34}},
      {Ip("::"), 0, 28, AF_INET6, {0x00, 0x00}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Addr.ToString());
    const TSockInfo Info(C.Addr, C.Port);
    ASSERT_EQ(Info.SockSize(), C.Size);
    ASSERT_NE(Info.SockAddr(), nullptr);
    EXPECT_EQ(Info.SockAddr()->sa_family, C.Family);
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Info.SockAddr());
    if (C.Family == AF_INET) {
      sockaddr_in Addr;
      // Copying into a local struct reads the fields without depending on how the returned buffer
      // is aligned.
      std::memcpy(&Addr, Bytes, sizeof Addr);
      EXPECT_EQ(std::memcmp(&Addr.sin_port, C.PortBytes, 2), 0);
      // Comparing s_addr with V4Addr directly requires V4Addr to be kept in the same byte order
      // that sockaddr_in uses.
      EXPECT_EQ(Addr.sin_addr.s_addr, C.Addr.V4Addr);
      const uint8_t Zero[8] = {};
      // The padding must be zeroed, not left as whatever was there.
      EXPECT_EQ(std::memcmp(Addr.sin_zero, Zero, sizeof Zero), 0);
    } else {
      sockaddr_in6 Addr;
      std::memcpy(&Addr, Bytes, sizeof Addr);
      EXPECT_EQ(std::memcmp(&Addr.sin6_port, C.PortBytes, 2), 0);
      EXPECT_EQ(std::memcmp(&Addr.sin6_addr, C.Addr.V6Addr.Byte, 16), 0);
      // The IPv6 fields that the address does not provide must be zero.
      EXPECT_EQ(Addr.sin6_flowinfo, 0u);
      EXPECT_EQ(Addr.sin6_scope_id, 0u);
    }
  }
}

TEST(NamesInvariants, BadFamilyIsAnAssertionFailure) {
  TPlatformNetIO NetIO;
  // Both out values start non-empty, so the checks after the loop show that they were reset.
  THWAddr HWAddr = kBroadcastHWAddr;
  std::string Name = "left over";
  std::vector<TIPAddr> List;
  struct Case {
    const char* What;
    std::function<void()> Call;
    const char* Message;
  };
  // Each call gets family 7, either directly or through BadVer. The GetNameFromIPAddr case expects
  // the same message text as the TSockInfo case.
  const Case Cases[] = {
      {"TSockInfo", [] { TSockInfo Info(BadVer(), 80); },
       "Assertion failure (common/IPUtil.Cross, line 1092)"},
      {"GetIPAddrFromName", [&] { NetIO.GetIPAddrFromName("host.example", static_cast<TAddrType>(7), List); },
       "Assertion failure (common/IPUtil.Linux, line 272)"},
      {"GetHWAddrFromIPAddr", [&] { NetIO.GetHWAddrFromIPAddr(BadVer(), HWAddr); },
       "Assertion failure (common/IPUtil.Linux, line 339)"},
      {"GetNameFromIPAddr", [&] { NetIO.GetNameFromIPAddr(BadVer(), Name); },
       "Assertion failure (common/IPUtil.Cross, line 1092)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    try {
      C.Call();
      // This is reached only when the call returned instead of throwing.
      ADD_FAILURE() << "no assertion failure";
    } catch (const EAssertionFailed& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  // The out values are reset before the check, as on any failed lookup.
  EXPECT_EQ(HWAddr, kZeroHWAddr);
  EXPECT_EQ(Name, "");
}

}  // namespace
}  // namespace orbitrace
