// What reading places from router names costs: the index's start-up (time and memory)
// and the time per name over the evaluation table's names. Usage:
//   name_hints_bench [places dir (data/places)] [names file (tests/places/router-names.tsv)] [runs (21)]
// Start-up: the first load's growth of the resident set (read from /proc/self/statm
// before and after, in this fresh process) and the median time of the runs' loads.
// Names: each run reads every name of the table 200 times; the figure per name is the
// batch's time divided by its names (one name alone is too short for the clock), as the
// median over runs, and the slowest name's own median.
#include "Places.NameHints.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using orbitrace::TPlaceIndex;
using TClock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 21;
constexpr int kMaxRuns = 1001;
constexpr int kRepeats = 200;

double MicrosSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::micro>(TClock::now() - Start).count();
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t Middle = Values.size() / 2;
  return Values.size() % 2 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

double ResidentMiB() {
  std::ifstream Statm("/proc/self/statm");
  long Size = 0, Resident = 0;
  Statm >> Size >> Resident;
  return double(Resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<std::string> ReadNames(const std::string& Path) {
  std::ifstream In(Path);
  std::vector<std::string> Names;
  std::string Line;
  while (std::getline(In, Line))
    if (!Line.empty() && Line[0] != '#')
      Names.push_back(Line.substr(0, Line.find('\t')));
  return Names;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Dir = argc > 1 ? argv[1] : "data/places";
  const std::string NamesFile = argc > 2 ? argv[2] : "tests/places/router-names.tsv";
  const int Runs = argc > 3 ? std::atoi(argv[3]) : kDefaultRuns;
  if (Runs < 1 || Runs > kMaxRuns) {
    std::fprintf(stderr, "runs: 1 to %d\n", kMaxRuns);
    return 2;
  }
  const std::vector<std::string> Names = ReadNames(NamesFile);
  if (Names.empty()) {
    std::fprintf(stderr, "no names in %s\n", NamesFile.c_str());
    return 2;
  }
  try {
    const double Before = ResidentMiB();
    auto Start = TClock::now();
    auto Index = TPlaceIndex::Load(Dir);
    const double FirstLoadMs = MicrosSince(Start) / 1000;
    const double Grown = ResidentMiB() - Before;
    std::vector<double> LoadMs;
    for (int Run = 0; Run < Runs; ++Run) {
      Start = TClock::now();
      auto Again = TPlaceIndex::Load(Dir);
      LoadMs.push_back(MicrosSince(Start) / 1000);
    }

    std::vector<double> PerName;
    size_t Hinted = 0;
    for (int Run = 0; Run < Runs; ++Run) {
      Start = TClock::now();
      for (int Repeat = 0; Repeat < kRepeats; ++Repeat)
        for (const std::string& Name : Names)
          Hinted += Index->Hint(Name) ? 1 : 0;
      PerName.push_back(MicrosSince(Start) / double(kRepeats * Names.size()));
    }
    double Slowest = 0;
    std::string SlowestName;
    for (const std::string& Name : Names) {
      std::vector<double> Times;
      for (int Run = 0; Run < Runs; ++Run) {
        Start = TClock::now();
        for (int Repeat = 0; Repeat < kRepeats; ++Repeat)
          Hinted += Index->Hint(Name) ? 1 : 0;
        Times.push_back(MicrosSince(Start) / kRepeats);
      }
      if (const double Time = Median(Times); Time > Slowest) {
        Slowest = Time;
        SlowestName = Name;
      }
    }
    std::printf("index: %zu cities, %zu airports\n", Index->CityCount(), Index->AirportCount());
    std::printf("start-up: first load %.1f ms, median of %d loads %.1f ms, resident set +%.1f MiB\n",
                FirstLoadMs, Runs, Median(LoadMs), Grown);
    std::printf("per name: %.2f us (median of %d runs over %zu names), slowest %.2f us (%s)\n",
                Median(PerName), Runs, Names.size(), Slowest, SlowestName.c_str());
    return Hinted > 0 ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 2;
  }
}
