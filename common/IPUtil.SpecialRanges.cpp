#include "IPUtil.SpecialRanges.h"

#include <cstring>

namespace orbitrace {

namespace {

struct TBlock {
  uint8_t Prefix[16];  // network order; only the first Length bits count
  int Length;
};

// The blocks that are not globally reachable, or not unicast at all.
constexpr TBlock kV4Blocks[] = {
    {{0}, 8},              // "this" network
    {{10}, 8},             // private
    {{100, 64}, 10},       // shared address space (carrier-grade NAT)
    {{127}, 8},            // loopback
    {{169, 254}, 16},      // link-local
    {{172, 16}, 12},       // private
    {{192, 0, 0}, 24},     // protocol assignments
    {{192, 0, 2}, 24},     // documentation
    {{192, 88, 99}, 24},   // former 6to4 relay anycast
    {{192, 168}, 16},      // private
    {{198, 18}, 15},       // benchmarking
    {{198, 51, 100}, 24},  // documentation
    {{203, 0, 113}, 24},   // documentation
    {{224}, 4},            // multicast
    {{240}, 4},            // reserved, and the limited broadcast address
};

constexpr TBlock kV6Blocks[] = {
    {{0}, 96},                             // unspecified, loopback, IPv4-compatible
    {{0, 0x64, 0xff, 0x9b, 0, 1}, 48},     // local-use IPv4/IPv6 translation
    {{0x01, 0x00}, 64},                    // discard-only
    {{0x20, 0x01, 0x00, 0x02, 0, 0}, 48},  // benchmarking
    {{0x20, 0x01, 0x00, 0x10}, 28},        // ORCHID
    {{0x20, 0x01, 0x00, 0x20}, 28},        // ORCHIDv2
    {{0x20, 0x01, 0x0d, 0xb8}, 32},        // documentation
    {{0x3f, 0xff}, 20},                    // documentation
    {{0x5f, 0x00}, 16},                    // segment routing identifiers
    {{0xfc}, 7},                           // unique local
    {{0xfe, 0x80}, 10},                    // link-local
    {{0xfe, 0xc0}, 10},                    // former site-local
    {{0xff}, 8},                           // multicast
};

bool InBlock(const uint8_t* Bytes, const TBlock& Block) {
  const int Whole = Block.Length / 8;
  if (std::memcmp(Bytes, Block.Prefix, static_cast<size_t>(Whole)) != 0)
    return false;
  const int Rest = Block.Length % 8;
  if (Rest == 0)
    return true;
  const auto Mask = static_cast<uint8_t>(0xFF << (8 - Rest));
  return (Bytes[Whole] & Mask) == (Block.Prefix[Whole] & Mask);
}

template <size_t N>
bool InAnyBlock(const uint8_t* Bytes, const TBlock (&Blocks)[N]) {
  for (const TBlock& Block : Blocks)
    if (InBlock(Bytes, Block))
      return true;
  return false;
}

bool IsV4MappedPrefix(const uint8_t* Bytes) {
  constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(Bytes, kMapped, sizeof kMapped) == 0;
}

}  // namespace

bool IsSpecialPurposeAddr(const TIPAddr& IPAddr) {
  if (IPAddr.Ver == atIPv4) {
    uint8_t Bytes[4];
    std::memcpy(Bytes, &IPAddr.V4Addr, sizeof Bytes);
    return InAnyBlock(Bytes, kV4Blocks);
  }
  const uint8_t* Bytes = IPAddr.V6Addr.Byte;
  if (IsV4MappedPrefix(Bytes))
    return InAnyBlock(Bytes + 12, kV4Blocks);
  return InAnyBlock(Bytes, kV6Blocks);
}

}  // namespace orbitrace
