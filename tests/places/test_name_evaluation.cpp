// How well the reader does on router names in the styles operators publish
// (router-names.tsv): a hint within 50 km of the named city for at least 97% of the
// hints it gives, a hint for at least 90% of the names that name a city, and none for a
// name that names none. Prints the figures per style for the README.
#include "PlacesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

constexpr double kRightWithinKm = 50;
constexpr double kMinPrecision = 0.97;
constexpr double kMinCoverage = 0.90;

struct TRouterName {
  std::string Name, Operator, Style, City;
  double Lat = 0, Lon = 0;
  bool NamesCity = false;
};

std::vector<TRouterName> ReadFixture() {
  std::ifstream In(ORBITRACE_PLACES_FIXTURE);
  std::vector<TRouterName> Names;
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#')
      continue;
    std::istringstream Fields(Line);
    TRouterName Row;
    std::string Lat, Lon;
    std::getline(Fields, Row.Name, '\t');
    std::getline(Fields, Row.Operator, '\t');
    std::getline(Fields, Row.Style, '\t');
    std::getline(Fields, Row.City, '\t');
    std::getline(Fields, Lat, '\t');
    std::getline(Fields, Lon, '\t');
    Row.NamesCity = Row.City != "-";
    if (Row.NamesCity) {
      Row.Lat = std::stod(Lat);
      Row.Lon = std::stod(Lon);
    }
    Names.push_back(Row);
  }
  return Names;
}

double DistanceKm(double Lat1, double Lon1, double Lat2, double Lon2) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  const double A =
      std::pow(std::sin((Lat2 - Lat1) * kRad / 2), 2) +
      std::cos(Lat1 * kRad) * std::cos(Lat2 * kRad) * std::pow(std::sin((Lon2 - Lon1) * kRad / 2), 2);
  return 2 * 6371.0 * std::asin(std::sqrt(A));
}

struct TTally {
  int Names = 0;      // that name a city
  int Hinted = 0;     // of those, given a hint
  int Right = 0;      // of those, within kRightWithinKm
  int NoCity = 0;     // names that name none
  int FalseHint = 0;  // of those, given a hint
};

}  // namespace

TEST(NameEvaluation, TheFixtureHasOperatorsStylesAndNamesWithoutCities) {
  const auto Names = ReadFixture();
  std::map<std::string, int> Operators;
  int NoCity = 0;
  for (const TRouterName& Row : Names) {
    if (Row.NamesCity)
      ++Operators[Row.Operator];
    else
      ++NoCity;
  }
  EXPECT_GE(Names.size(), 100u);
  EXPECT_GE(Operators.size(), 8u);
  EXPECT_GE(NoCity, 20);
}

TEST(NameEvaluation, PrecisionAndCoveragePerStyle) {
  const auto Index = RealIndex();
  std::map<std::string, TTally> Styles;
  TTally All;
  for (const TRouterName& Row : ReadFixture()) {
    const auto Hint = Index->Hint(Row.Name);
    TTally& Style = Styles[Row.Style];
    for (TTally* Tally : {&Style, &All}) {
      if (!Row.NamesCity) {
        ++Tally->NoCity;
        Tally->FalseHint += Hint ? 1 : 0;
        continue;
      }
      ++Tally->Names;
      if (!Hint)
        continue;
      ++Tally->Hinted;
      const TPlaceCandidate& Place = Hint->Places.front();
      Tally->Right += DistanceKm(Place.Lat, Place.Lon, Row.Lat, Row.Lon) <= kRightWithinKm ? 1 : 0;
    }
    if (!Row.NamesCity && Hint)
      ADD_FAILURE() << Row.Name << " names no city but was read as " << Hint->Code << ", "
                    << Hint->Places.front().City;
    else if (Row.NamesCity && Hint && Hint->Places.front().City.empty())
      ADD_FAILURE() << Row.Name << ": a candidate without a name";
  }
  std::printf("%-16s %6s %6s %6s %10s %9s %9s\n", "style", "names", "hinted", "right", "precision",
              "coverage", "no-city");
  const auto Print = [](const std::string& Name, const TTally& T) {
    std::printf("%-16s %6d %6d %6d %9.1f%% %8.1f%% %5d/%-3d\n", Name.c_str(), T.Names, T.Hinted, T.Right,
                T.Hinted ? 100.0 * T.Right / T.Hinted : 100.0, T.Names ? 100.0 * T.Hinted / T.Names : 100.0,
                T.FalseHint, T.NoCity);
  };
  for (const auto& [Name, Tally] : Styles)
    Print(Name, Tally);
  Print("all", All);
  ASSERT_GT(All.Hinted, 0);
  EXPECT_GE(double(All.Right) / All.Hinted, kMinPrecision);
  EXPECT_GE(double(All.Hinted) / All.Names, kMinCoverage);
  EXPECT_EQ(All.FalseHint, 0);
}
