/*
 * Tests the address helpers: the family TIPAddr::Create picks and how it prints, the strict IPv4
 * and IPv6 text predicates, raw byte layout and raw-byte hashing, ordering and range tests,
 * TIn6_addr bit operators and comparisons, the assertion an invalid family raises, and
 * host-to-network byte order. Each table-driven test names its row with SCOPED_TRACE, so a failure
 * shows its input.
 */
#include "IPUtil.Cross.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

namespace orbitrace {
namespace {

// Leading bytes as given, the rest zero; callers pass at most 16.
TIn6_addr In6(std::initializer_list<uint8_t> Bytes) {
  TIn6_addr Value;
  std::memset(&Value, 0, sizeof Value);
  size_t I = 0;
  for (uint8_t B : Bytes)
    Value.Byte[I++] = B;
  return Value;
}

TEST(AddressText, ParsesAndPrints) {
  struct Case {
    std::string text;
    TAddrType ver;
    std::string printed;
  };
  // Rows with ':' go to IPv6, and rows with only '.' go to IPv4, even when malformed; the last row
  // keeps an embedded NUL and the bytes after it in a 14-character string.
  const Case Cases[] = {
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
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.text);
    const TIPAddr Addr = TIPAddr::Create(C.text);
    EXPECT_EQ(Addr.Ver, C.ver);
    EXPECT_EQ(Addr.ToString(), C.printed);
  }
}

// 192 is 0xC0, so the first byte in memory is the first octet whatever the host's byte order.
TEST(AddressText, V4BytesAreInNetworkOrder) {
  const TIPAddr Addr = TIPAddr::Create(std::string("192.0.2.1"));
  const uint8_t Expected[4] = {0xC0, 0x00, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(&Addr.V4Addr, Expected, 4), 0);
}

// Text with neither ':' nor '.', such as a bare name or a star, throws EConvertError with the text
// in brackets.
TEST(AddressText, TextWithoutFamilyRaisesConvertError) {
  for (const std::string Text : {"localhost", "", "*"}) {
    SCOPED_TRACE(Text);
    try {
      TIPAddr::Create(Text);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& E) {
      EXPECT_EQ(std::string(E.what()), "Unrecoginised IP address format (" + Text + ")");
    }
  }
}

// No surrounding space, brackets, zone, prefix length, zero-led or hex octet, extra group or
// embedded NUL passes. StrToV4Addr is nonzero exactly for the valid IPv4 rows here, since none of
// them is 0.0.0.0.
TEST(AddressText, Predicates) {
  struct Case {
    std::string text;
    bool v4;
    bool v6;
  };
  const Case Cases[] = {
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
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.text);
    EXPECT_EQ(IsIPv4Addr(C.text), C.v4);
    EXPECT_EQ(IsIPv6Addr(C.text), C.v6);
    EXPECT_EQ(StrToV4Addr(C.text) != 0, C.v4);
  }
}

// Text and a network-order number give identical bytes, padding included, and a default TIPAddr is
// zero throughout, so raw-byte hashing and equality agree with value equality.
TEST(AddressValue, EveryConstructorZeroFillsSoRawBytesMatch) {
  uint32_t V4;
  const uint8_t Bytes[4] = {0xC0, 0x00, 0x02, 0x01};
  std::memcpy(&V4, Bytes, 4);
  const TIPAddr FromText = TIPAddr::Create(std::string("192.0.2.1"));
  const TIPAddr FromNumber = TIPAddr::Create(V4);
  EXPECT_EQ(std::memcmp(&FromText, &FromNumber, sizeof(TIPAddr)), 0);

  const TIPAddr Fresh;
  const uint8_t Zero[sizeof(TIPAddr)] = {};
  EXPECT_EQ(std::memcmp(&Fresh, Zero, sizeof Zero), 0);

  // A raw-byte keyed set finds one with the other, and keeps the mapped form apart.
  std::unordered_set<TIPAddr, TIPAddrRawHash, TIPAddrRawEqual> Keys{FromText};
  EXPECT_EQ(Keys.count(FromNumber), 1u);
  // The IPv4-mapped form has the IPv6 family, so its raw bytes differ and the set misses it.
  EXPECT_EQ(Keys.count(TIPAddr::Create(std::string("::ffff:192.0.2.1"))), 0u);
}

TIPAddr A(const char* Text) {
  return TIPAddr::Create(std::string(Text));
}

TEST(AddressOrder, NumericWithinFamilyAndV4BeforeV6) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
    bool greater;
    bool equal;
  };
  const Case Cases[] = {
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
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.a) + " vs " + C.b);
    EXPECT_EQ(A(C.a) < A(C.b), C.less);
    EXPECT_EQ(A(C.a) > A(C.b), C.greater);
    EXPECT_EQ(A(C.a) == A(C.b), C.equal);
    EXPECT_EQ(A(C.a) != A(C.b), !C.equal);
  }
}

TEST(AddressOrder, In6CompareIsLittleEndianNotAddressOrder) {
  // ::1:0 > ::2 as addresses, but the raw 128-bit compare (byte 15 most significant)
  // sees it the other way round; likewise 1:: and ::1.
  const TIn6_addr First = A("::1:0").V6Addr, Second = A("::2").V6Addr;
  EXPECT_EQ(First.Compare(Second), -1);
  EXPECT_EQ(Second.Compare(First), 1);
  EXPECT_TRUE(First < Second && First <= Second && !(First > Second) && !(First >= Second) &&
              First != Second);
  EXPECT_EQ(A("1::").V6Addr.Compare(A("::1").V6Addr), -1);
  EXPECT_EQ(First.Compare(First), 0);
  EXPECT_TRUE(First == First && First <= First && First >= First);
}

// X is F0 0F ... AA and Y is FF 00 ... 0F. AND gives F0 at byte 0 and 0A at byte 15; OR gives 0F
// at byte 1 and AF at byte 15; NOT turns F0 into 0F, zero into FF and AA into 55. ReverseIn6
// reverses the byte order, so AA moves to the front.
TEST(AddressOrder, In6BitwiseOperators) {
  const TIn6_addr X = In6({0xF0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA});
  const TIn6_addr Y = In6({0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F});
  EXPECT_EQ((X & Y).Byte[0], 0xF0);
  EXPECT_EQ((X & Y).Byte[15], 0x0A);
  EXPECT_EQ((X | Y).Byte[1], 0x0F);
  EXPECT_EQ((X | Y).Byte[15], 0xAF);
  EXPECT_EQ((~X).Byte[0], 0x0F);
  EXPECT_EQ((~X).Byte[7], 0xFF);
  EXPECT_EQ((~X).Byte[15], 0x55);
  EXPECT_EQ(ReverseIn6(X).Byte[0], 0xAA);
  EXPECT_EQ(ReverseIn6(X).Byte[15], 0xF0);
}

// Inclusive at both ends, false for a reversed range, and false when self's family is not the
// bounds'. 2001:db8::1:0 falls outside because 1:0 (0x10000) exceeds ffff.
TEST(AddressOrder, InRange) {
  struct Case {
    const char* self;
    const char* from;
    const char* to;
    bool in;
  };
  const Case Cases[] = {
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
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.self) + " in [" + C.from + ", " + C.to + "]");
    EXPECT_EQ(A(C.self).InRange(A(C.from), A(C.to)), C.in);
  }
}

TEST(AddressValue, BadFamilyIsAnAssertionWithItsLine) {
  TIPAddr Bad;
  Bad.Ver = static_cast<TAddrType>(7);
  // A copy, so the comparisons have two invalid operands of the same family.
  TIPAddr AlsoBad = Bad;
  const TIPAddr V4 = A("192.0.2.1");
  struct Case {
    std::function<void()> call;
    int line;
  };
  const Case Cases[] = {
      {[&] { (void)Bad.ToString(); }, 490},
      {[&] { (void)(Bad == AlsoBad); }, 578},
      {[&] { (void)(Bad > AlsoBad); }, 593},
      {[&] { (void)(Bad > V4); }, 603},
      {[&] { (void)Bad.InRange(AlsoBad, AlsoBad); }, 618},
      {[&] { (void)(Bad < AlsoBad); }, 633},
      {[&] { (void)(V4 < Bad); }, 643},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.line);
    try {
      C.call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(std::string(E.what()),
                "Assertion failure (common/IPUtil.Cross, line " + std::to_string(C.line) + ")");
    }
  }
  EXPECT_FALSE(Bad == V4);  // differing families are unequal before any check
}

// 0xC0000201 in network order starts with 0xC0, and 16-bit 80 has its low byte at index 1;
// converting twice gives the value back on either byte order.
TEST(ByteOrder, HostToNet) {
  const uint32_t N32 = HostToNet32(0xC0000201u);
  const uint16_t N16 = HostToNet16(80);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&N32)[0], 0xC0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&N16)[1], 80);
  EXPECT_EQ(HostToNet32(HostToNet32(0x12345678u)), 0x12345678u);
}

}  // namespace
}  // namespace orbitrace
