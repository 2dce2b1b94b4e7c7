// Hints from host names, checked by the route's own times.
#include "Core.Routing.NameHints.h"
#include "Core.Watch.State.h"

#include <gtest/gtest.h>

#include <regex>

namespace orbitrace {
namespace {

// Database positions: two city points and the point standing for Germany as a whole.
constexpr std::pair<double, double> kFrankfurt{50.11, 8.68}, kWashington{38.91, -77.04},
    kGermanyMiddle{51.30, 9.50};

// The last field orders a code's places: for ash, Nashua is the likeliest, as the rejection
// message later names it first.
const TPlaceCandidate kFra{"Frankfurt am Main", "DE", 50.11, 8.68, 763380};
const TPlaceCandidate kAms{"Amsterdam", "NL", 52.37, 4.90, 741636};
const TPlaceCandidate kSyd{"Sydney", "AU", -33.87, 151.21, 4627345};
// One code, two places: the larger far from the route, the smaller beside it.
const TPlaceCandidate kNashua{"Nashua", "US", 42.77, -71.47, 91322};
const TPlaceCandidate kAshburn{"Ashburn", "US", 39.04, -77.49, 43511};

// What the database said of a hop.
struct TDatabase {
  std::optional<std::pair<double, double>> Position;
  std::string City;
  std::string CountryCode;
  // 20 km for a precise answer, 1000 km for a country-only one.
  double AccuracyKm = 0;
};

// With neither position nor country, Build adds no location entry for the hop.
const TDatabase kNone{};
const TDatabase kCountryOnly{kGermanyMiddle, "", "DE", 1000};

struct THintedHop {
  uint32_t Rtt;
  TDatabase Database;
  // nullopt means the hop's name gives no hint.
  std::optional<TNameHint> Hint;
};

// What a hop's place should be after the hints.
struct TExpected {
  TPlaceSource Source;
  std::string City;      // empty: none
  std::string Rejected;  // a pattern the rejection matches; empty: not rejected
  bool DatabaseKept;     // the database's answer kept aside
};

TNameHint Hint(const char* Code, std::vector<TPlaceCandidate> Places, THintKind Kind = THintKind::Iata) {
  return {Code, Kind, std::move(Places)};
}

// The country is always DE and the accuracy 20 km, even for Washington; the cases depend only on
// position and city.
TDatabase Precise(std::pair<double, double> Position, const char* City) {
  return {Position, City, "DE", 20};
}

struct TRoute {
  TComputerList Hops;
  TLocationList Locations;
  TNameHints Hints;
};

// Hop i answers from 192.0.2.(i + 1).
void Build(const std::vector<THintedHop>& Hops, TRoute& Route) {
  for (size_t I = 0; I < Hops.size(); ++I) {
    auto& Item = Route.Hops.Add(std::make_unique<TComputerItem>());
    const TIPAddr Address = TIPAddr::Create("192.0.2." + std::to_string(I + 1));
    Item.SetResult(prExpired);
    Item.SetRTT(Hops[I].Rtt);
    Item.SetIPAddr(Address);
    const TDatabase& Db = Hops[I].Database;
    // Hops without database data get no entry, which the check for a missing entry below relies
    // on.
    if (Db.Position || !Db.CountryCode.empty()) {
      auto& Location = Route.Locations.Add(Address, std::make_unique<TLocationItem>());
      if (Db.Position) {
        Location.SetLat(Db.Position->first);
        Location.SetLong(Db.Position->second);
      }
      Location.SetCityName(Db.City);
      Location.SetCountryCode(Db.CountryCode);
      // Only a DE hop gets a country name, so the test of the kept answer can tell the database's
      // name from the bare code.
      Location.SetCountryName(Db.CountryCode == "DE" ? "Germany" : "");
      Location.SetAccuracyKm(Db.AccuracyKm);
      // A fixed network number marks hops the database knew, so the check below can see that a
      // hint never changes it.
      Location.SetASNumber(64500);
    }
    if (Hops[I].Hint)
      Route.Hints.emplace(Address, *Hops[I].Hint);
  }
}

// From the messages, the allowed distance grows with the hops' times: both at 0 ms allow 200 km,
// and 0 and 1 ms allow 300 km. Hops are checked in order, and a hint once taken becomes a point
// that later hints are measured from. A country-only place neither rejects a hint nor is measured
// against one. A hop's own precise database place does not reject its own hint.
TEST(NameHints, CheckedByTheRoutesTimes) {
  struct TCase {
    const char* Name;
    std::vector<THintedHop> Hops;
    std::vector<TExpected> Expected;  // per hop
  } Cases[] = {
      {"a hint that the times allow is taken",
       {{1, Precise(kFrankfurt, "Frankfurt am Main"), {}}, {5, kNone, Hint("ams", {kAms})}},
       {{TPlaceSource::Database, "Frankfurt am Main", "", false},
        {TPlaceSource::Name, "Amsterdam", "", false}}},
      {"a neighbour's time rules the hint out; the hops after count too",
       {{0, kNone, Hint("syd", {kSyd})}, {1, Precise(kFrankfurt, "Frankfurt am Main"), {}}},
       {{TPlaceSource::Database, "",
         "^syd \\(Sydney, AU\\) is 16,[0-9]{3} km from hop 2 \\(Frankfurt am Main\\), but light in fibre "
         "covers at most 300 km in those times$",
         false},
        {TPlaceSource::Database, "Frankfurt am Main", "", false}}},
      {"of a code's two places, the one the times allow, though smaller",
       {{0, Precise(kWashington, "Washington"), {}},
        {1, kNone, Hint("ash", {kNashua, kAshburn})},
        {2, Precise(kWashington, "Washington"), {}}},
       {{TPlaceSource::Database, "Washington", "", false},
        {TPlaceSource::Name, "Ashburn", "", false},
        {TPlaceSource::Database, "Washington", "", false}}},
      {"a code none of whose places fits is rejected for its likeliest",
       {{0, Precise(kFrankfurt, "Frankfurt am Main"), {}}, {1, kNone, Hint("ash", {kNashua, kAshburn})}},
       {{TPlaceSource::Database, "Frankfurt am Main", "", false},
        {TPlaceSource::Database, "", "^ash \\(Nashua, US\\) is .*; its other place does not fit either$",
         false}}},
      {"no database place at all: the hint stands alone",
       {{0, kNone, Hint("fra", {kFra})}, {3, kNone, {}}},
       {{TPlaceSource::Name, "Frankfurt am Main", "", false}, {TPlaceSource::Database, "", "", false}}},
      {"beside a country's middle, which neither rejects nor is rejected by it",
       {{0, kCountryOnly, Hint("syd", {kSyd})},
        {0, kCountryOnly, Hint("fra", {kFra})},
        {0, kCountryOnly, {}}},
       {{TPlaceSource::Name, "Sydney", "", true},
        {TPlaceSource::Database, "", "^fra \\(Frankfurt am Main, DE\\) is .* km from hop 1 \\(Sydney\\)",
         false},
        {TPlaceSource::Database, "", "", false}}},
      {"a hint taken checks the hints after it",
       {{0, kCountryOnly, Hint("fra", {kFra})}, {0, kCountryOnly, Hint("syd", {kSyd})}},
       {{TPlaceSource::Name, "Frankfurt am Main", "", true},
        {TPlaceSource::Database, "",
         "from hop 1 \\(Frankfurt am Main\\), but light in fibre covers at most 200 km", false}}},
      {"a hop's own precise database place does not reject its hint",
       {{0, Precise(kWashington, "Washington"), Hint("fra", {kFra})},
        {1, Precise(kFrankfurt, "Frankfurt"), {}}},
       {{TPlaceSource::Name, "Frankfurt am Main", "", true},
        {TPlaceSource::Database, "Frankfurt", "", false}}},
  };
  for (const TCase& C : Cases) {
    // Failures name the case and, below, the hop.
    SCOPED_TRACE(C.Name);
    TRoute Route;
    Build(C.Hops, Route);
    // Works in place: a hint that is taken or rejected leaves its record on the hop's location
    // entry.
    ApplyNameHints(Route.Hops, Route.Hints, Route.Locations);
    ASSERT_EQ(C.Expected.size(), C.Hops.size());
    for (size_t I = 0; I < C.Hops.size(); ++I) {
      SCOPED_TRACE("hop " + std::to_string(I + 1));
      const TExpected& E = C.Expected[I];
      TLocationItem* Location = nullptr;
      const bool Present = Route.Locations.TryGetValue(Route.Hops.Items(I).IPAddr(), Location);
      if (!Present) {
        // Every hinted address gets an entry even when its hint is rejected, so a missing entry is
        // allowed only for an unhinted hop expecting nothing.
        EXPECT_TRUE(E.City.empty() && E.Rejected.empty() && !C.Hops[I].Hint);
        continue;
      }
      EXPECT_EQ(Location->Source(), E.Source);
      EXPECT_EQ(Location->CityName(), E.City);
      EXPECT_EQ(Location->DatabasePlace().has_value(), E.DatabaseKept);
      ASSERT_EQ(Location->NameHint().has_value(), C.Hops[I].Hint.has_value());
      if (!Location->NameHint())
        continue;
      const THintRecord& Record = *Location->NameHint();
      EXPECT_EQ(Record.Code, C.Hops[I].Hint->Code);
      if (E.Rejected.empty()) {
        EXPECT_EQ(Record.Rejected, "");
        // Taken: the hint's city and coordinates, to a metropolitan area's reach.
        EXPECT_EQ(Record.City, E.City);
        EXPECT_EQ(Location->Lat(), Record.Lat);
        EXPECT_EQ(Location->Long(), Record.Long);
        // A taken hint sets the accuracy to the hint's own value and makes the point one the route
        // is drawn through.
        EXPECT_EQ(Location->AccuracyKm(), kNameHintAccuracyKm);
        EXPECT_TRUE(Location->IsRoutePoint());
      } else {
        EXPECT_TRUE(std::regex_search(Record.Rejected, std::regex(E.Rejected))) << Record.Rejected;
        // The database's answer stays as it was.
        const TDatabase& Db = C.Hops[I].Database;
        // A rejected hint leaves latitude and accuracy as the database gave them, with 0 where
        // there was no position.
        EXPECT_EQ(Location->Lat(), Db.Position ? Db.Position->first : 0.0);
        EXPECT_EQ(Location->AccuracyKm(), Db.AccuracyKm);
      }
      // The network is the database's, hint or not.
      const bool Known = C.Hops[I].Database.Position || !C.Hops[I].Database.CountryCode.empty();
      // The network number stays the database's, and is 0 only where Build added no entry.
      EXPECT_EQ(Location->ASNumber(), Known ? 64500u : 0u);
    }
  }
}

// The database's answer kept aside is what it said, and a country name holds only for
// its own country: for another, the code stands in.
TEST(NameHints, KeepsTheDatabasesAnswerAside) {
  TRoute Route;
  // Both hops take the fra hint; the second's database said US while placing it in Germany's
  // middle.
  Build({{0, kCountryOnly, Hint("fra", {kFra})},
         {0, TDatabase{kGermanyMiddle, "", "US", 1000}, Hint("fra", {kFra})}},
        Route);
  ApplyNameHints(Route.Hops, Route.Hints, Route.Locations);
  const TLocationItem& Same = Route.Locations.Items(Route.Hops.Items(0).IPAddr());
  ASSERT_TRUE(Same.DatabasePlace());
  // The kept answer is what Build gave: position, empty city, Germany, DE and 1000 km.
  EXPECT_EQ(*Same.DatabasePlace(), (TDatabasePlace{51.30, 9.50, "", "Germany", "DE", 1000}));
  EXPECT_EQ(Same.CountryName(), "Germany");
  const TLocationItem& Other = Route.Locations.Items(Route.Hops.Items(1).IPAddr());
  EXPECT_EQ(Other.CountryCode(), "DE");
  EXPECT_EQ(Other.CountryName(), "DE");  // not the database's name for the US
  EXPECT_EQ(Other.DatabasePlace()->CountryCode, "US");
}

// An address that answers at two TTLs must fit the times at both.
TEST(NameHints, AnAddressAtTwoHopsFitsBoth) {
  TRoute Route;
  Build({{0, kNone, Hint("fra", {kFra})}, {0, Precise(kWashington, "Washington"), {}}}, Route);
  // The hinted address answers again at a third hop, 80 ms out: Washington lies within
  // reach of that one, but not of the first.
  auto& Again = Route.Hops.Add(std::make_unique<TComputerItem>());
  Again.SetResult(prExpired);
  Again.SetRTT(80);
  Again.SetIPAddr(Route.Hops.Items(0).IPAddr());
  ApplyNameHints(Route.Hops, Route.Hints, Route.Locations);
  const TLocationItem& Hinted = Route.Locations.Items(Route.Hops.Items(0).IPAddr());
  EXPECT_EQ(Hinted.Source(), TPlaceSource::Database);
  ASSERT_TRUE(Hinted.NameHint());
  // The rejection comes from the neighbour of the address's first appearance, where 0 ms cannot
  // reach Washington.
  EXPECT_NE(Hinted.NameHint()->Rejected.find("from hop 2 (Washington)"), std::string::npos)
      << Hinted.NameHint()->Rejected;
}

// Groups of three digits with commas, the sign kept in front, as the rejection messages print
// distances.
TEST(NameHints, GroupedNumbers) {
  struct TCase {
    long Value;
    const char* Text;
  } Cases[] = {{0, "0"},          {999, "999"},           {1000, "1,000"},
               {16480, "16,480"}, {1234567, "1,234,567"}, {-1500, "-1,500"}};
  for (const TCase& C : Cases)
    EXPECT_EQ(GroupedNumber(C.Value), C.Text);
}

// A watch checks its names' hints as places and names come, in either order, and again
// as the rounds move the times.
TEST(NameHints, TheWatchChecksThemRoundByRound) {
  using namespace std::chrono_literals;
  const TIPAddr Target = TIPAddr::Create("203.0.113.10");
  const TIPAddr First = TIPAddr::Create("192.0.2.1"), Second = TIPAddr::Create("198.51.100.2");
  // A fixed time, so each round's stamp is Start plus its number of seconds.
  const auto Start = TWallClock::time_point(std::chrono::hours(24 * 20000));
  // Hops 1 and 3 keep fixed times in microseconds; only hop 2's time changes between rounds.
  const auto Round = [&](uint64_t Number, uint32_t SecondRttUs) {
    return TRound{
        Number,
        Start + std::chrono::seconds(Number),
        {{1, prExpired, 1000, First}, {2, prExpired, SecondRttUs, Second}, {3, prSuccess, 3000, Target}}};
  };
  TLocationItem Country;
  Country.SetLat(51.3);
  Country.SetLong(9.5);
  Country.SetCountryCode("DE");
  Country.SetAccuracyKm(1000);

  TRouteState State(Target, 1s);
  // Hints are chosen by the name's prefix; any other name gives none.
  State.SetNameHintReader([](const std::string& Name) -> std::optional<TNameHint> {
    if (Name.rfind("fra", 0) == 0)
      return Hint("fra", {kFra});
    if (Name.rfind("syd", 0) == 0)
      return Hint("syd", {kSyd});
    return std::nullopt;
  });
  State.AddRound(Round(1, 2000));
  // Name before place for First and place before name for Second, so both orders are checked.
  State.SetName(First, "fra1.example.net");  // the name before the place
  State.SetLocation(First, Country);
  State.SetLocation(Second, Country);
  State.SetName(Second, "syd1.example.net");
  // Entries are read again after each step, since the state rewrites its locations as names,
  // places and rounds arrive.
  const TLocationItem* Place = &State.Locations().Items(First);
  EXPECT_EQ(Place->Source(), TPlaceSource::Name);
  EXPECT_EQ(Place->CityName(), "Frankfurt am Main");
  ASSERT_TRUE(Place->DatabasePlace());
  EXPECT_EQ(Place->DatabasePlace()->AccuracyKm, 1000);
  // At 2 ms the syd hint cannot be reached from the neighbouring hops, so it is kept only as a
  // rejected record.
  Place = &State.Locations().Items(Second);
  EXPECT_EQ(Place->Source(), TPlaceSource::Database);
  ASSERT_TRUE(Place->NameHint());
  EXPECT_NE(Place->NameHint()->Rejected, "");

  // Two rounds later the second hop averages over 200 ms: Sydney lies within reach.
  State.AddRound(Round(2, 400'000));
  State.AddRound(Round(3, 400'000));
  Place = &State.Locations().Items(Second);
  EXPECT_EQ(Place->Source(), TPlaceSource::Name);
  EXPECT_EQ(Place->CityName(), "Sydney");
  EXPECT_EQ(State.Locations().Items(First).CityName(), "Frankfurt am Main");
  // With Frankfurt and Sydney both route points, the distance is more than 16,000 km.
  EXPECT_GT(State.Summary().DistanceMetres, 16'000'000u);

  // Without a reader, a name is only a name.
  TRouteState Plain(Target, 1s);
  Plain.AddRound(Round(1, 2000));
  Plain.SetLocation(First, Country);
  Plain.SetName(First, "fra1.example.net");
  // Without a reader no hint is made, so the place stays the database's and no record is kept.
  EXPECT_EQ(Plain.Locations().Items(First).Source(), TPlaceSource::Database);
  EXPECT_FALSE(Plain.Locations().Items(First).NameHint());
  // Only First is placed, so there is no stretch to measure and the distance stays 0.
  EXPECT_EQ(Plain.Summary().DistanceMetres, 0u);
}

}  // namespace
}  // namespace orbitrace
