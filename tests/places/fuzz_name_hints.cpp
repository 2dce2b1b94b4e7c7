// Host names come from reverse DNS, that is from anyone: the reader never crashes, and a
// hint it gives always has a place and a code from the name.
#include "Places.NameHints.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace orbitrace;

namespace {

// A small index with a city of each sort the reader treats apart.
constexpr const char* kIndex =
    "# orbitrace places index 1\n"
    "C\tLondon\tGB\tENG\t51.5085\t-0.1257\t7556900\tlondon\tlondres,londen\n"
    "C\tMünchen\tDE\t02\t48.1374\t11.5755\t1260391\tmuenchen,munchen\tmunich,monaco\n"
    "C\tFrankfurt am Main\tDE\t05\t50.1155\t8.6842\t650000\tfrankfurtammain\tfrankfurt\n"
    "C\tStockholm\tSE\t26\t59.3326\t18.0649\t1253309\tstockholm\t\n"
    "C\tAshburn\tUS\tVA\t39.0437\t-77.4875\t43511\tashburn\t\n"
    "C\tSalt Lake City\tUS\tUT\t40.7608\t-111.8910\t186440\tsaltlakecity\t\n"
    "A\tfra\tFrankfurt am Main\tDE\t05\t50.1155\t8.6842\t650000\n"
    "A\tash\tNashua\tUS\tNH\t42.7654\t-71.4676\t86494\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const auto Index = TPlaceIndex::FromText(kIndex, "fuzz");
  std::string Name(reinterpret_cast<const char*>(Data), Size);
  const auto Hint = Index->Hint(Name);
  if (!Hint)
    return 0;
  for (char& C : Name)
    C = (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C;
  // A city from a name the reader refused, or from letters the name does not hold in that
  // order, is a fault. (Words may be joined across a hyphen, and an abbreviation skips
  // letters, so the code need not stand in the name as it is.)
  size_t At = 0;
  for (const char C : Hint->Code) {
    At = Name.find(C, At);
    if (At == std::string::npos)
      break;
    ++At;
  }
  if (Hint->Places.empty() || Hint->Code.empty() || Size > 254 || At == std::string::npos)
    __builtin_trap();
  return 0;
}
