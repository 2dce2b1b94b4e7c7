#include "IPUtil.Cross.h"

#include <gtest/gtest.h>

#include <string>

namespace orbitrace {
namespace {

THWBytes Bytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  return {a, b, c, d, e, f};
}

TEST(HardwareAddressText, Conversions) {
  struct Case {
    std::string text;
    bool ok;
    THWBytes bytes;
  };
  const THWBytes zero{};
  const Case cases[] = {
      {"00-1A-2B-3C-4D-5E", true, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)},
      {"00:1a:2b:3c:4d:5e", true, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)},
      {"001A2B3C4D5E", true, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)},
      {"1FF-0-0-0-0-0", true, Bytes(0xFF, 0, 0, 0, 0, 0)},  // low eight bits
      {"0 - 1 - 2 - 3 - 4 - 5", true, Bytes(0, 1, 2, 3, 4, 5)},  // blanks around items
      {"\"0a\"-1-2-3-4-5", true, Bytes(0x0A, 1, 2, 3, 4, 5)},    // quotes group
      {"00-1A-2B-3C-4D", false, zero},                        // five items
      {"00-1A-2B-3C-4D-5E-6F", false, zero},                  // seven items
      // A trailing separator makes a sixth, empty item, which fails after five bytes.
      {"00-1A-2B-3C-4D-", false, Bytes(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0)},
      {"001A2B3C4D5", false, zero},                           // eleven characters
      {"00:1A-2B-3C-4D-5E-6F", false, zero},                  // split at '-' only
      {"001A2BXX4D5E", false, Bytes(0x00, 0x1A, 0x2B, 0, 0, 0)},
      {"11-22-zz-44-55-66", false, Bytes(0x11, 0x22, 0, 0, 0, 0)},
      {"1 2 3 4 5 6", false, zero},                           // no separator, not twelve
      {"112233445\xC3\xA4", false, zero},                     // eleven characters, twelve bytes
      {"", false, zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    THWAddr addr;
    EXPECT_EQ(TryStrToHWAddr(c.text, addr), c.ok);
    EXPECT_EQ(addr.Bytes(), c.bytes);
    EXPECT_EQ(THWAddr::Create(c.text).Bytes(), c.bytes);
  }
}

TEST(HardwareAddressValue, OrderIsNumericWithFirstByteMostSignificant) {
  const THWAddr low = THWAddr::Create("00-00-00-00-00-01");
  const THWAddr high = THWAddr::Create("01-00-00-00-00-00");
  EXPECT_TRUE(low < high);
  EXPECT_TRUE(high > low);
  EXPECT_FALSE(low == high);
  EXPECT_TRUE(low != high);
  EXPECT_EQ(high.Value(), 0x010000000000ull);
  EXPECT_TRUE(ZeroHWAddr < BroadcastHWAddr);
  EXPECT_EQ(BroadcastHWAddr.Value(), 0xFFFFFFFFFFFFull);
}

TEST(HardwareAddressValue, ByteIndexOutsideSixIsAnAssertion) {
  THWAddr addr;
  for (int index : {-1, 6}) {
    try {
      addr.SetByte(index, 1);
      ADD_FAILURE() << "no assertion for " << index;
    } catch (const EAssertionFailed& e) {
      EXPECT_STREQ(e.what(), "Assertion failure (common/IPUtil.Cross, line 1021)");
    }
  }
  EXPECT_EQ(addr, ZeroHWAddr);
}

}  // namespace
}  // namespace orbitrace
