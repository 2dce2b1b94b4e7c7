// make-index.awk, which the set-up runs over the GeoNames and OpenFlights files: which
// places it keeps, how it folds their names, and which city each airport serves. The
// inputs are a few lines in the real files' formats (make-index-*.txt, .json).
#include "PlacesFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

std::string RunIndexBuilder() {
  const std::string Dir = ORBITRACE_PLACES_TEST_DIR;
  const std::string Command = "LC_ALL=C timeout 60 awk -f " ORBITRACE_PLACES_SOURCE_DIR "/make-index.awk " +
                              Dir + "/make-index-cities.txt " + Dir + "/make-index-airports.json";
  std::string Out;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr)
    return Out;
  char Buffer[4096];
  size_t Got = 0;
  while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
    Out.append(Buffer, Got);
  EXPECT_EQ(pclose(Pipe), 0);
  return Out;
}

}  // namespace

TEST(MakeIndex, KeepsFoldsAndMatchesAsTheReaderExpects) {
  // München: its names with their marks folded both ways, other Latin names kept, the
  // airport code and the Cyrillic name dropped. Washington, D. C.: also "washington",
  // the name before its comma. Manhattan (a section of a city) and Smalltown (too small)
  // get no city line. Airports: Munich by another name of München; "Dallas-Fort Worth"
  // by its first city, not Grapevine beside it; Dulles's "Washington" is the capital 40 km
  // off; YYY by the town nearest to it; not the station, the airport without a code or
  // ZZZ, which has no town near it.
  const std::string Expected =
      "# orbitrace places index 1\n"
      "C\tMünchen\tDE\t02\t48.1374\t11.5755\t1260391\tmuenchen,munchen\tmunich,monacodibaviera\n"
      "C\tWashington, D. C.\tUS\tDC\t38.8951\t-77.0364\t601723\twashingtondc,washington\tvashington\n"
      "C\tDallas\tUS\tTX\t32.7831\t-96.8067\t1197816\tdallas\t\n"
      "C\tGrapevine\tUS\tTX\t32.9343\t-97.0781\t46334\tgrapevine\t\n"
      "C\tZürich\tCH\tZH\t47.3667\t8.5500\t341730\tzurich\tzuerich,zurigo,zurych\n"
      "A\tmuc\tMünchen\tDE\t02\t48.1374\t11.5755\t1260391\n"
      "A\tdfw\tDallas\tUS\tTX\t32.7831\t-96.8067\t1197816\n"
      "A\tiad\tWashington, D. C.\tUS\tDC\t38.8951\t-77.0364\t601723\n"
      "A\tyyy\tSmalltown\tTD\t01\t10.0100\t20.0100\t2000\n";
  const std::string Built = RunIndexBuilder();
  EXPECT_EQ(Built, Expected);
  // And the loader takes what the builder writes.
  const auto Index = TPlaceIndex::FromText(Built, "built");
  EXPECT_EQ(Index->CityCount(), 5u);
  EXPECT_EQ(Index->AirportCount(), 4u);
  EXPECT_EQ(Index->Hint("be1.ccr1.dfw01.example.net")->Places.front().City, "Dallas");
}
