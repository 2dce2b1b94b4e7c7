#include "IPUtil.Cross.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

namespace orbitrace {
namespace {

TIn6_addr In6(std::initializer_list<uint8_t> bytes) {
  TIn6_addr value;
  std::memset(&value, 0, sizeof value);
  size_t i = 0;
  for (uint8_t b : bytes) value.Byte[i++] = b;
  return value;
}

TEST(AddressText, ParsesAndPrints) {
  struct Case {
    std::string text;
    TAddrType ver;
    std::string printed;
  };
  const Case cases[] = {
      {"192.0.2.1", atIPv4, "192.0.2.1"},
      {"203.0.113.255", atIPv4, "203.0.113.255"},
      {"2001:DB8::1", atIPv6, "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", atIPv6, "2001:db8::1"},
      {"::ffff:192.0.2.1", atIPv6, "::ffff:192.0.2.1"},
      // The family is chosen by ':' then '.', before any syntax test.
      {"1.2.3.4:80", atIPv6, "::"},
      {"[::1]", atIPv6, "::"},
      {"fe80::1%4", atIPv6, "::"},
      {"router.lan", atIPv4, "0.0.0.0"},
      {"1.2.3", atIPv4, "0.0.0.0"},
      {"256.1.1.1", atIPv4, "0.0.0.0"},
      {" 192.0.2.1", atIPv4, "0.0.0.0"},
      {std::string("192.0.2.1\0junk", 14), atIPv4, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TIPAddr addr = TIPAddr::Create(c.text);
    EXPECT_EQ(addr.Ver, c.ver);
    EXPECT_EQ(addr.ToString(), c.printed);
  }
}

TEST(AddressText, V4BytesAreInNetworkOrder) {
  const TIPAddr addr = TIPAddr::Create(std::string("192.0.2.1"));
  const uint8_t expected[4] = {0xC0, 0x00, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(&addr.V4Addr, expected, 4), 0);
}

TEST(AddressText, TextWithoutFamilyRaisesConvertError) {
  for (const std::string text : {"localhost", "", "*"}) {
    SCOPED_TRACE(text);
    try {
      TIPAddr::Create(text);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "Unrecoginised IP address format (" + text + ")");
    }
  }
}

TEST(AddressText, Predicates) {
  struct Case {
    std::string text;
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {"192.0.2.1", true, false},
      {" 192.0.2.1", false, false},
      {"192.0.2.1 ", false, false},
      {"192.0.2", false, false},
      {"192.0.2.01", false, false},
      {"0x7f.0.0.1", false, false},
      {"::1", false, true},
      {"[::1]", false, false},
      {"fe80::1%4", false, false},
      {"2001:db8::/32", false, false},
      {"::ffff:1.2.3.4", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"", false, false},
      {std::string("::1\0", 4), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPv4Addr(c.text), c.v4);
    EXPECT_EQ(IsIPv6Addr(c.text), c.v6);
    EXPECT_EQ(StrToV4Addr(c.text) != 0, c.v4);
  }
}

TEST(AddressValue, EveryConstructorZeroFillsSoRawBytesMatch) {
  uint32_t v4;
  const uint8_t bytes[4] = {0xC0, 0x00, 0x02, 0x01};
  std::memcpy(&v4, bytes, 4);
  const TIPAddr fromText = TIPAddr::Create(std::string("192.0.2.1"));
  const TIPAddr fromNumber = TIPAddr::Create(v4);
  EXPECT_EQ(std::memcmp(&fromText, &fromNumber, sizeof(TIPAddr)), 0);

  const TIPAddr fresh;
  const uint8_t zero[sizeof(TIPAddr)] = {};
  EXPECT_EQ(std::memcmp(&fresh, zero, sizeof zero), 0);

  // A raw-byte keyed set finds one with the other, and keeps the mapped form apart.
  std::unordered_set<TIPAddr, TIPAddrRawHash, TIPAddrRawEqual> keys{fromText};
  EXPECT_EQ(keys.count(fromNumber), 1u);
  EXPECT_EQ(keys.count(TIPAddr::Create(std::string("::ffff:192.0.2.1"))), 0u);
}

TIPAddr A(const char* text) { return TIPAddr::Create(std::string(text)); }

TEST(AddressOrder, NumericWithinFamilyAndV4BeforeV6) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
    bool greater;
    bool equal;
  };
  const Case cases[] = {
      {"10.0.0.2", "10.0.0.10", true, false, false},
      {"10.0.0.10", "11.0.0.0", true, false, false},
      {"192.0.2.1", "192.0.2.1", false, false, true},
      {"255.255.255.255", "::", true, false, false},
      {"::", "255.255.255.255", false, true, false},
      {"0.0.0.0", "::", true, false, false},
      {"::1:0", "::2", false, true, false},
      {"1::", "::1", false, true, false},
      {"2001:db8::1", "2001:DB8::1", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(A(c.a) < A(c.b), c.less);
    EXPECT_EQ(A(c.a) > A(c.b), c.greater);
    EXPECT_EQ(A(c.a) == A(c.b), c.equal);
    EXPECT_EQ(A(c.a) != A(c.b), !c.equal);
  }
}

TEST(AddressOrder, In6CompareIsLittleEndianNotAddressOrder) {
  // ::1:0 > ::2 as addresses, but the raw 128-bit compare (byte 15 most significant)
  // sees it the other way round; likewise 1:: and ::1.
  const TIn6_addr a = A("::1:0").V6Addr, b = A("::2").V6Addr;
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_TRUE(a < b && a <= b && !(a > b) && !(a >= b) && a != b);
  EXPECT_EQ(A("1::").V6Addr.Compare(A("::1").V6Addr), -1);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_TRUE(a == a && a <= a && a >= a);
}

TEST(AddressOrder, In6BitwiseOperators) {
  const TIn6_addr x = In6({0xF0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA});
  const TIn6_addr y = In6({0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F});
  EXPECT_EQ((x & y).Byte[0], 0xF0);
  EXPECT_EQ((x & y).Byte[15], 0x0A);
  EXPECT_EQ((x | y).Byte[1], 0x0F);
  EXPECT_EQ((x | y).Byte[15], 0xAF);
  EXPECT_EQ((~x).Byte[0], 0x0F);
  EXPECT_EQ((~x).Byte[7], 0xFF);
  EXPECT_EQ((~x).Byte[15], 0x55);
  EXPECT_EQ(ReverseIn6(x).Byte[0], 0xAA);
  EXPECT_EQ(ReverseIn6(x).Byte[15], 0xF0);
}

TEST(AddressOrder, InRange) {
  struct Case {
    const char* self;
    const char* from;
    const char* to;
    bool in;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.1", "10.0.0.10", true},
      {"10.0.0.1", "10.0.0.1", "10.0.0.1", true},
      {"10.0.0.10", "10.0.0.1", "10.0.0.10", true},
      {"10.0.0.11", "10.0.0.1", "10.0.0.10", false},
      {"10.0.0.5", "10.0.0.10", "10.0.0.1", false},
      {"10.0.0.5", "::", "ffff::", false},
      {"2001:db8::5", "2001:db8::1", "2001:db8::10", true},
      {"2001:db8::1:0", "2001:db8::1", "2001:db8::ffff", false},
      {"::5", "10.0.0.1", "10.0.0.10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.self) + " in [" + c.from + ", " + c.to + "]");
    EXPECT_EQ(A(c.self).InRange(A(c.from), A(c.to)), c.in);
  }
}

TEST(AddressValue, BadFamilyIsAnAssertionWithItsLine) {
  TIPAddr bad;
  bad.Ver = static_cast<TAddrType>(7);
  TIPAddr alsoBad = bad;
  const TIPAddr v4 = A("192.0.2.1");
  struct Case {
    std::function<void()> call;
    int line;
  };
  const Case cases[] = {
      {[&] { (void)bad.ToString(); }, 490},
      {[&] { (void)(bad == alsoBad); }, 578},
      {[&] { (void)(bad > alsoBad); }, 593},
      {[&] { (void)(bad > v4); }, 603},
      {[&] { (void)bad.InRange(alsoBad, alsoBad); }, 618},
      {[&] { (void)(bad < alsoBad); }, 633},
      {[&] { (void)(v4 < bad); }, 643},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      c.call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(std::string(e.what()),
                "Assertion failure (common/IPUtil.Cross, line " + std::to_string(c.line) + ")");
    }
  }
  EXPECT_FALSE(bad == v4);  // differing families are unequal before any check
}

TEST(ByteOrder, HostToNet) {
  const uint32_t n32 = HostToNet32(0xC0000201u);
  const uint16_t n16 = HostToNet16(80);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&n32)[0], 0xC0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&n16)[1], 80);
  EXPECT_EQ(HostToNet32(HostToNet32(0x12345678u)), 0x12345678u);
}

}  // namespace
}  // namespace orbitrace
