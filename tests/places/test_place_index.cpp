// Loading the places index: what a good file gives, and a clear error naming the file
// and line for everything else.
#include "PlacesFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

using namespace orbitrace;
using namespace orbitrace::test;
using ::testing::HasSubstr;

namespace {

// The loader reads this first line as the format mark: the cases below show that a header with
// another number, or no header at all, is refused as "not a places index".
constexpr const char* kHeader = "# orbitrace places index 1\n";
// A city line has nine tab-separated fields; the cases below show the second is the name, the
// third the country, the fifth and sixth latitude and longitude, the seventh population and the
// eighth and ninth name keys, which must be lower case without spaces.
constexpr const char* kGoodCity = "C\tParis\tFR\tA8\t48.8534\t2.3488\t2138551\tparis\tparigi\n";

// A fresh directory made by mkdtemp, removed with all its files when the object goes out of scope,
// so each test starts from an empty one.
class TTempDir {
public:
  TTempDir() {
    char Template[] = "/tmp/orbitrace-places-XXXXXX";
    FPath = mkdtemp(Template);
  }
  ~TTempDir() { std::filesystem::remove_all(FPath); }
  const std::string& Path() const { return FPath; }
  void Write(const std::string& Name, const std::string& Text) const {
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // load that follows.
    std::ofstream(FPath + "/" + Name, std::ios::binary) << Text;
  }

private:
  std::string FPath;
};

// Gives the loader's message, or "(loaded)" when the text loads, so a case can compare one string
// whether or not the loader throws.
std::string LoadError(const std::string& Text) {
  try {
    TPlaceIndex::FromText(Text, "index.tsv");
  } catch (const EPlaceIndexError& E) {
    return E.what();
  }
  return "(loaded)";
}

}  // namespace

TEST(PlaceIndex, SmallIndexLoadsEveryLine) {
  const auto Index = SmallIndex();
  // These counts must match the lines of the small index, so a line added there means changing
  // them here.
  EXPECT_EQ(Index->CityCount(), 22u);
  EXPECT_EQ(Index->AirportCount(), 7u);
}

TEST(PlaceIndex, LoadsFromItsDirectory) {
  TTempDir Dir;
  // places-index.tsv is the file name Load looks for in the directory, as the path in the next
  // test's message also shows.
  Dir.Write("places-index.tsv",
            std::string(kHeader) + kGoodCity + "A\tcdg\tParis\tFR\tA8\t48.8534\t2.3488\t2138551\n");
  const auto Index = TPlaceIndex::Load(Dir.Path());
  EXPECT_EQ(Index->CityCount(), 1u);
  const auto Hint = Index->Hint("ae1.cr1-cdg2.example.net");
  ASSERT_TRUE(Hint);
  EXPECT_EQ(Hint->Places.front().City, "Paris");
}

TEST(PlaceIndex, MissingFileNamesThePathAndTheRemedy) {
  TTempDir Dir;
  try {
    TPlaceIndex::Load(Dir.Path());
    FAIL() << "an empty directory loaded";
  } catch (const EPlaceIndexError& E) {
    // The message must name the full path looked at and the script that builds the file.
    EXPECT_THAT(E.what(), HasSubstr(Dir.Path() + "/places-index.tsv"));
    EXPECT_THAT(E.what(), HasSubstr("scripts/setup.sh"));
  }
}

TEST(PlaceIndex, MalformedLinesAreRefusedWithFileLineAndReason) {
  struct TCase {
    std::string Text;
    std::string Expected;
  };
  const std::string H = kHeader;
  const TCase Cases[] = {
      {"", "index.tsv: empty"},
      {"C\tParis\n", "index.tsv:1: not a places index"},
      {"# orbitrace places index 2\n", "index.tsv:1: not a places index"},
      {H + kGoodCity + "C\tParis\tFR\tA8\t48.8\t2.3\t100\tparis\n",
       "index.tsv:3: a city line has 9 fields, this one 8"},
      {H + "C\tParis\tFR\tA8\t148.8\t2.3\t100\tparis\t\n", "index.tsv:2: bad latitude '148.8'"},
      {H + "C\tParis\tFR\tA8\t48.8\t-181\t100\tparis\t\n", "index.tsv:2: bad longitude '-181'"},
      {H + "C\tParis\tFR\tA8\t48.8\t2.3\tmany\tparis\t\n", "index.tsv:2: bad population 'many'"},
      {H + "C\tParis\tFR\tA8\t48.8\t2.3\t-5\tparis\t\n", "index.tsv:2: bad population '-5'"},
      {H + "C\tParis\tfr\tA8\t48.8\t2.3\t100\tparis\t\n", "index.tsv:2: bad country code 'fr'"},
      {H + "C\t\tFR\tA8\t48.8\t2.3\t100\tparis\t\n", "index.tsv:2: empty city name"},
      {H + "C\tParis\tFR\tA8\t48.8\t2.3\t100\t\t\n", "index.tsv:2: a city without a name key"},
      {H + "C\tParis\tFR\tA8\t48.8\t2.3\t100\tParis\t\n", "index.tsv:2: bad name key 'Paris'"},
      {H + "C\tParis\tFR\tA8\t48.8\t2.3\t100\tparis\tpar is\n", "index.tsv:2: bad name key 'par is'"},
      {H + "A\tcdg\tParis\tFR\tA8\t48.8\t2.3\n", "index.tsv:2: an airport line has 8 fields, this one 7"},
      {H + "A\tcdgx\tParis\tFR\tA8\t48.8\t2.3\t100\n", "index.tsv:2: bad airport code 'cdgx'"},
      {H + "A\tCDG\tParis\tFR\tA8\t48.8\t2.3\t100\n", "index.tsv:2: bad airport code 'CDG'"},
      {H + "X\tParis\n", "index.tsv:2: unknown line kind 'X'"},
  };
  for (const TCase& Case : Cases)
    EXPECT_THAT(LoadError(Case.Text), HasSubstr(Case.Expected)) << Case.Text;
}

TEST(PlaceIndex, CitiesInAnyOrderAreListedLargerFirst) {
  // The set-up writes them larger first; an index written otherwise is put in order.
  const auto Index = TPlaceIndex::FromText(std::string(kHeader) +
                                               "C\tDublin\tUS\tOH\t40.0992\t-83.1141\t41751\tdublin\t\n"
                                               "C\tDublin\tIE\tL\t53.3331\t-6.2489\t1024027\tdublin\t\n"
                                               "C\tDublin\tUS\tCA\t37.7022\t-121.9358\t46036\tdublin\t\n",
                                           "unsorted");
  // Populations put them in order: Ireland's 1024027, then California's 46036, then Ohio's 41751,
  // though Ohio's line comes first in the text.
  const auto Hint = Index->Hint("ae-2-5.ear1.dublin1.example.net");
  ASSERT_TRUE(Hint);
  ASSERT_EQ(Hint->Places.size(), 3u);
  EXPECT_EQ(Hint->Places[0].CountryCode, "IE");
  EXPECT_EQ(Hint->Places[1].Region, "CA");
  EXPECT_EQ(Hint->Places[2].Region, "OH");
}

TEST(PlaceIndex, CommentsAndBlankLinesAfterTheHeaderAreSkipped) {
  EXPECT_EQ(LoadError(std::string(kHeader) + "\n# built for a test\n" + kGoodCity), "(loaded)");
}

TEST(PlaceIndex, TheSetUpsIndexLoads) {
  // scripts/setup.sh --tests builds it before the tests run; without it this fails
  // rather than hide that every test of the real data did not run.
  const auto Index = RealIndex();
  // Only lower bounds, so a rebuilt index with more places still passes.
  EXPECT_GT(Index->CityCount(), 20000u);
  EXPECT_GT(Index->AirportCount(), 4000u);
}
