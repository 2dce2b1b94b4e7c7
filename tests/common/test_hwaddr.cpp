/*
 * Tests how text becomes a hardware address and how THWAddr compares and stores bytes. The table
 * sends each text through both TryStrToHWAddr and THWAddr::Create and expects the same bytes from
 * both. A failed parse keeps whatever bytes it stored before it stopped. Value() and the
 * comparison operators treat the six bytes as one number with the first byte most significant.
 * SetByte throws EAssertionFailed for an index outside 0..5 and leaves the address unchanged.
 */
#include "IPUtil.Cross.h"

#include <gtest/gtest.h>

#include <string>

namespace orbitrace {
namespace {

// The arguments fill the array in order, so A becomes byte 0, the most significant one.
THWBytes Bytes(uint8_t A, uint8_t B, uint8_t C, uint8_t D, uint8_t E, uint8_t F) {
  return {A, B, C, D, E, F};
}

TEST(HardwareAddressText, Conversions) {
  struct Case {
    std::string text;
    bool ok;
    THWBytes bytes;
  };
  // The expected bytes for inputs rejected before any byte is stored.
  const THWBytes Zero{};
  // The accepted forms are six items split by one kind of separator, or twelve characters with
  // none. An item may have more than two digits, but only its low eight bits are kept. A failure
  // stops mid-way: "001A2BXX4D5E" stores 00, 1A and 2B, then stops at XX.
  const Case Cases[] = {
      {"00-1A-2B-3C-4D-5E", true, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)},
      {"00:1a:2b:3c:4d:5e", true, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)},
      {"001A2B3C4D5E", true, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)},
      {"1FF-0-0-0-0-0", true, Bytes(0xFF, 0, 0, 0, 0, 0)},       // low eight bits
      {"0 - 1 - 2 - 3 - 4 - 5", true, Bytes(0, 1, 2, 3, 4, 5)},  // blanks around items
      {"\"0a\"-1-2-3-4-5", true, Bytes(0x0A, 1, 2, 3, 4, 5)},    // quotes group
      {"00-1A-2B-3C-4D", false, Zero},                           // five items
      {"00-1A-2B-3C-4D-5E-6F", false, Zero},                     // seven items
      // A trailing separator makes a sixth, empty item, which fails after five bytes.
      {"00-1A-2B-3C-4D-", false, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0)},
      {"001A2B3C4D5", false, Zero},           // eleven characters
      {"00:1A-2B-3C-4D-5E-6F", false, Zero},  // split at '-' only
      {"001A2BXX4D5E", false, Bytes(0x00, 0x1A, 0x2B, 0, 0, 0)},
      {"11-22-zz-44-55-66", false, Bytes(0x11, 0x22, 0, 0, 0, 0)},
      {"1 2 3 4 5 6", false, Zero},        // no separator, not twelve
      {"112233445\xC3\xA4", false, Zero},  // eleven characters, twelve bytes
      {"", false, Zero},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.text);
    // Addr is default-constructed, so the cases that expect Zero show that nothing was written.
    THWAddr Addr;
    EXPECT_EQ(TryStrToHWAddr(C.text, Addr), C.ok);
    EXPECT_EQ(Addr.Bytes(), C.bytes);
    EXPECT_EQ(THWAddr::Create(C.text).Bytes(), C.bytes);
  }
}

TEST(HardwareAddressValue, OrderIsNumericWithFirstByteMostSignificant) {
  // 00-…-01 gives Value 1 and 01-00-…-00 gives 0x010000000000, so Low < High only holds if the
  // first byte is the most significant one.
  const THWAddr Low = THWAddr::Create("00-00-00-00-00-01");
  const THWAddr High = THWAddr::Create("01-00-00-00-00-00");
  EXPECT_TRUE(Low < High);
  EXPECT_TRUE(High > Low);
  EXPECT_FALSE(Low == High);
  EXPECT_TRUE(Low != High);
  EXPECT_EQ(High.Value(), 0x010000000000ull);
  EXPECT_TRUE(kZeroHWAddr < kBroadcastHWAddr);
  EXPECT_EQ(kBroadcastHWAddr.Value(), 0xFFFFFFFFFFFFull);
}

TEST(HardwareAddressValue, ByteIndexOutsideSixIsAnAssertion) {
  THWAddr Addr;
  for (int Index : {-1, 6}) {
    try {
      Addr.SetByte(Index, 1);
      ADD_FAILURE() << "no assertion for " << Index;
    } catch (const EAssertionFailed& E) {
      EXPECT_STREQ(E.what(), "Assertion failure (common/IPUtil.Cross, line 1021)");
    }
  }
  // Both calls were rejected, and the address is still all zero, so the index is checked before
  // any write.
  EXPECT_EQ(Addr, kZeroHWAddr);
}

}  // namespace
}  // namespace orbitrace
