// Opening and lookup times of the network tables (asn-ipv4.csv, asn-ipv6.csv), mapped
// as the window and orbitrace-trace map them. Usage:
//   network_table_bench [asn dir (data/asn)] [runs (21)] [lookups per run (20000)]
// Each figure is the median over the runs, timed with steady_clock (its resolution is
// printed). A lookup run times a batch of addresses that land all over both tables and
// reports the batch's time per lookup: one lookup alone is too short for the clock to
// be read around it fairly.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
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

// Addresses from a fixed seed, so that every run and every build looks up the same ones:
// every other one is the first address of a line of the table picked at random (a
// search that finds its range), the others are drawn from the whole space (IPv6: from
// global unicast, 2000::/3), which the IPv6 table mostly leaves uncovered.
std::vector<std::string> VariedAddresses(int Count, bool IPv6, const std::string& TablePath) {
  std::ifstream File(TablePath, std::ios::binary);
  const std::string Table((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (Table.empty())
    throw std::runtime_error(TablePath + ": cannot read it");
  std::mt19937_64 Random(IPv6 ? 6 : 4);
  std::vector<std::string> Addresses;
  Addresses.reserve(Count);
  char Text[64];
  for (int I = 0; I < Count; ++I) {
    const uint64_t Bits = Random();
    if (I % 2 == 0) {
      const size_t LineEnd = Table.find('\n', Bits % Table.size());
      const size_t Start = LineEnd == std::string::npos || LineEnd + 1 >= Table.size() ? 0 : LineEnd + 1;
      Addresses.push_back(Table.substr(Start, Table.find(',', Start) - Start));
      continue;
    }
    if (IPv6)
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

double ThreadCpuMillis() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return Now.tv_sec * 1e3 + Now.tv_nsec / 1e6;
}

// Median time per lookup in µs over the runs, by the wall clock and by this thread's CPU
// time (which a busy machine inflates less), and how many of one batch found a network.
void MeasureLookups(const TNetworkTable& Table, const char* Name, const std::vector<std::string>& Addresses,
                    int Runs) {
  std::vector<double> Wall;
  std::vector<double> Cpu;
  size_t Found = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    Found = 0;
    const double CpuStart = ThreadCpuMillis();
    const auto Start = TClock::now();
    for (const std::string& Address : Addresses)
      Found += Table.Find(Address).has_value();
    Wall.push_back(MillisSince(Start) * 1000 / Addresses.size());
    Cpu.push_back((ThreadCpuMillis() - CpuStart) * 1000 / Addresses.size());
  }
  std::printf(
      "lookup %-5s %6.3f µs wall (min %.3f, max %.3f), %6.3f µs CPU; median of %d runs of %zu "
      "addresses, %zu of them found a network\n",
      Name, Median(Wall), *std::min_element(Wall.begin(), Wall.end()),
      *std::max_element(Wall.begin(), Wall.end()), Median(Cpu), Runs, Addresses.size(), Found);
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
    MeasureLookups(*Table, "IPv4", VariedAddresses(Lookups, false, Dir + "/asn-ipv4.csv"), Runs);
    MeasureLookups(*Table, "IPv6", VariedAddresses(Lookups, true, Dir + "/asn-ipv6.csv"), Runs);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "network_table_bench: %s\n", Error.what());
    return 1;
  }
  return 0;
}
