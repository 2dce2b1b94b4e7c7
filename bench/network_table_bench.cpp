// Opening and lookup times of the network tables (asn-ipv4.csv, asn-ipv6.csv), mapped
// as the window and orbitrace-trace map them. Usage:
//   network_table_bench [asn dir (data/asn)] [runs (21)] [lookups per run (20000)]
// Each figure is the median over the runs, timed with steady_clock (1 ns resolution
// here). A lookup run times a batch of addresses spread over the whole address space,
// so that the searches land all over both tables, and reports the batch's time per
// lookup: one lookup alone is too short for the clock to be read around it fairly.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "NetworkTable.h"

namespace {

using orbitrace::TNetworkTable;
using TClock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 21;
constexpr int kMaxRuns = 1001;
constexpr int kDefaultLookups = 20000;
constexpr int kMaxLookups = 1000000;

double MillisSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t Middle = Values.size() / 2;
  return Values.size() % 2 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

// Addresses from a fixed seed, so that every run and every build looks up the same ones.
std::vector<std::string> VariedAddresses(int Count, bool IPv6) {
  std::mt19937_64 Random(IPv6 ? 6 : 4);
  std::vector<std::string> Addresses;
  Addresses.reserve(Count);
  char Text[64];
  for (int I = 0; I < Count; ++I) {
    const uint64_t Bits = Random();
    if (IPv6)  // global unicast (2000::/3), where the table's ranges are
      std::snprintf(Text, sizeof Text, "%x:%x:%x:%x::%x", 0x2000 | static_cast<unsigned>(Bits & 0x1fff),
                    static_cast<unsigned>(Bits >> 16 & 0xffff), static_cast<unsigned>(Bits >> 32 & 0xffff),
                    static_cast<unsigned>(Bits >> 48 & 0xffff), static_cast<unsigned>(Bits >> 13 & 0x7));
    else
      std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", static_cast<unsigned>(Bits & 0xff),
                    static_cast<unsigned>(Bits >> 8 & 0xff), static_cast<unsigned>(Bits >> 16 & 0xff),
                    static_cast<unsigned>(Bits >> 24 & 0xff));
    Addresses.emplace_back(Text);
  }
  return Addresses;
}

// Median time per lookup in µs over the runs, and how many of one batch found a network
// (a search that found nothing at all would be cheap and say little).
void MeasureLookups(const TNetworkTable& Table, const char* Name, const std::vector<std::string>& Addresses,
                    int Runs) {
  std::vector<double> Micros;
  size_t Found = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    Found = 0;
    const auto Start = TClock::now();
    for (const std::string& Address : Addresses)
      Found += Table.Find(Address).has_value();
    Micros.push_back(MillisSince(Start) * 1000 / Addresses.size());
  }
  std::printf("lookup %-5s %8.3f µs a lookup (median of %d runs of %zu addresses; min %.3f, max %.3f); "
              "%zu of %zu found a network\n",
              Name, Median(Micros), Runs, Addresses.size(), *std::min_element(Micros.begin(), Micros.end()),
              *std::max_element(Micros.begin(), Micros.end()), Found, Addresses.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Dir = argc > 1 ? argv[1] : "data/asn";
  const int Runs = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxRuns) : kDefaultRuns;
  const int Lookups = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kMaxLookups) : kDefaultLookups;

  timespec Resolution{};
  clock_getres(CLOCK_MONOTONIC, &Resolution);
  std::printf("clock: steady_clock, resolution %ld ns; %d runs each, medians\n", Resolution.tv_nsec, Runs);

  std::unique_ptr<TNetworkTable> Table;
  std::vector<double> OpenMillis;
  try {
    // The first open meets the page cache as it finds it; the rest find the sampled
    // pages cached, as every open after a program's first does.
    for (int Run = 0; Run < Runs; ++Run) {
      const auto Start = TClock::now();
      Table = TNetworkTable::Open(Dir);
      OpenMillis.push_back(MillisSince(Start));
    }
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "network_table_bench: %s\n", Error.what());
    return 1;
  }
  std::printf("tables: %s\n", Table->Description().c_str());
  std::printf("open: first %.3f ms; then %.3f ms (median of %d; min %.3f, max %.3f)\n", OpenMillis.front(),
              Runs > 1 ? Median({OpenMillis.begin() + 1, OpenMillis.end()}) : OpenMillis.front(),
              std::max(1, Runs - 1), *std::min_element(OpenMillis.begin(), OpenMillis.end()),
              *std::max_element(OpenMillis.begin(), OpenMillis.end()));

  try {
    MeasureLookups(*Table, "IPv4", VariedAddresses(Lookups, false), Runs);
    MeasureLookups(*Table, "IPv6", VariedAddresses(Lookups, true), Runs);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "network_table_bench: %s\n", Error.what());
    return 1;
  }
  return 0;
}
