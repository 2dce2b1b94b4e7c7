// libFuzzer target: any bytes as a network table, of either family. Opening must
// accept or refuse with ENetworkDataError, and so must every lookup in what it accepts.

#include "NetworkTable.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Addresses at the ends of both families and in between.
constexpr const char* kProbes[] = {"0.0.0.0",
                                   "192.0.2.1",
                                   "203.0.113.255",
                                   "255.255.255.255",
                                   "::",
                                   "2001:db8::1",
                                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};

void TryTable(std::string_view V4, std::string_view V6) {
  std::unique_ptr<orbitrace::TNetworkTable> Table;
  try {
    Table = orbitrace::TNetworkTable::FromText(V4, V6);
  } catch (const orbitrace::ENetworkDataError&) {
    return;
  }
  for (const char* Probe : kProbes) {
    try {
      Table->Find(Probe);
    } catch (const orbitrace::ENetworkDataError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Copied, so that the sanitizer sees every read past the input's end.
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TryTable(Text, "");
  TryTable("", Text);
  return 0;
}
