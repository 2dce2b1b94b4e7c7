// The name reader: which label and token of a router's name it reads, as which kind of
// code, and which cities it lists first; and the names it must leave alone.
#include "Places.Codes.h"
#include "PlacesFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

struct THintCase {
  const char* Name;
  const char* Code;  // nullptr: no hint
  THintKind Kind;
  const char* City;
  const char* Country;
};

void ExpectHints(const TPlaceIndex& Index, std::span<const THintCase> Cases) {
  for (const THintCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::optional<TNameHint> Hint = Index.Hint(Case.Name);
    if (Case.Code == nullptr) {
      EXPECT_FALSE(Hint) << "read '" << Hint->Code << "' as " << Hint->Places.front().City;
      continue;
    }
    ASSERT_TRUE(Hint);
    ASSERT_FALSE(Hint->Places.empty());
    EXPECT_EQ(Hint->Code, Case.Code);
    EXPECT_EQ(HintKindText(Hint->Kind), HintKindText(Case.Kind));
    EXPECT_EQ(Hint->Places.front().City, Case.City);
    EXPECT_EQ(Hint->Places.front().CountryCode, Case.Country);
  }
}

}  // namespace

TEST(NameHints, EachKindOfCodeOnTheSmallIndex) {
  const THintCase Cases[] = {
      {"be2101.ccr32.dub01.atlas.example.net", "dub", THintKind::Iata, "Dublin", "IE"},
      {"100ge0-33.core2.lon2.example.net", "lon", THintKind::Iata, "London", "GB"},
      {"ae11-xcr1.fra.example.net", "fra", THintKind::Iata, "Frankfurt am Main", "DE"},
      {"et-0-0-0.cr7-lhr1.ip4.example.net", "lhr", THintKind::Iata, "London", "GB"},
      {"r1fra3.core.example.net", "fra", THintKind::Iata, "Frankfurt am Main", "DE"},
      {"ae-3.r23.stocse01.se.bb.example.net", "stocse", THintKind::Clli, "Stockholm", "SE"},
      {"ae-1.r20.mnchge01.de.bb.example.net", "mnchge", THintKind::Clli, "München", "DE"},
      {"ae-5.r24.asbnva02.us.bb.example.net", "asbnva", THintKind::Clli, "Ashburn", "US"},
      {"AE-0.R20.FRNKGE13.DE.BB.EXAMPLE.NET", "frnkge", THintKind::Clli, "Frankfurt am Main", "DE"},
      {"ae-2-5.ear1.Dublin1.example.net", "dublin", THintKind::City, "Dublin", "IE"},
      {"lo-0-v4.ear1.SaltLakeCity2.example.net", "saltlakecity", THintKind::City, "Salt Lake City", "US"},
      {"if-ae-7-2.tcore1.pdi-palo-alto.example.net", "paloalto", THintKind::City, "Palo Alto", "US"},
      {"mu1-muenchen.example.net", "muenchen", THintKind::City, "München", "DE"},
      {"mu1-munich.example.net", "munich", THintKind::City, "München", "DE"},
      {"wien-b1-link.ip.example.net", "wien", THintKind::City, "Vienna", "AT"},
      {"ae-1-3502.edge5.Washington12.example.net", "washington", THintKind::City, "Washington, D. C.", "US"},
      {"ffm-bb2-link.ip.example.net", "ffm", THintKind::Abbreviation, "Frankfurt am Main", "DE"},
      {"prs-b3-link.ip.example.net", "prs", THintKind::Abbreviation, "Paris", "FR"},
      // A code that abbreviates no city alone is its airport's where digits mark it a code.
      {"r1mno1.core.example.net", "mno", THintKind::Iata, "Monaco", "MC"},
      // A trailing dot and a country's second level are still the domain.
      {"be2101.ccr32.dub01.atlas.example.net.", "dub", THintKind::Iata, "Dublin", "IE"},
      {"gw1.fra2.example.co.uk", "fra", THintKind::Iata, "Frankfurt am Main", "DE"},
  };
  ExpectHints(*SmallIndex(), Cases);
}

TEST(NameHints, AmbiguousCodesListEveryPlaceLikeliestFirst) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Cities;  // "City/CC", in order
  };
  const TCase Cases[] = {
      // The operators' Ashburn before the airport that owns the code.
      {"ash-bb4-link.ip.example.net", {"Ashburn/US", "Nashua/US"}},
      // A large city an operator abbreviates before the small town whose airport it is.
      {"hbg-bb1-link.ip.example.net", {"Hamburg/DE", "Hattiesburg/US"}},
      // The larger city first, unless a label names the region.
      {"ae-2-5.ear1.dublin1.example.net", {"Dublin/IE", "Dublin/US"}},
      {"be-1-ar01.dublin.oh.example.net", {"Dublin/US", "Dublin/IE"}},
      {"po-1-rur101.springfield.ma.example.net", {"Springfield/US", "Springfield/US"}},
      {"be-2-cr01.london.on.example.net", {"London/CA", "London/GB"}},
      // A city's own name before a larger city that has it as another name.
      {"mc1.monaco.example.net", {"Monaco/MC", "München/DE"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto Hint = SmallIndex()->Hint(Case.Name);
    ASSERT_TRUE(Hint);
    std::vector<std::string> Cities;
    for (const TPlaceCandidate& Place : Hint->Places)
      Cities.push_back(Place.City + "/" + Place.CountryCode);
    EXPECT_EQ(Cities, Case.Cities);
  }
  // Both Springfields, Massachusetts first: the label says "ma".
  EXPECT_EQ(SmallIndex()->Hint("po-1-rur101.springfield.ma.example.net")->Places.front().Region, "MA");
}

TEST(NameHints, NamesThatNameNoCityGiveNone) {
  const THintCase Cases[] = {
      {"ns2.example.org"},
      {"dyn-198-51-100-7.isp.example"},
      {"ge-0-0-1.edge02.example.com"},
      {"vl200.sw1.dc3.example.net"},
      {"static-203-0-113-9.cust.example.net"},
      {"host-192-0-2-44.rev.example.net"},
      {"mail.example.com"},
      {"lo0.bb1.atlas.example.net"},
      {"xe-1-0-0.agg2.example.net"},
      {"customer.in-addr.example.net"},
      // The host part alone is no router's code: "fra.example.net" is a web host.
      {"fra.example.net"},
      // Only the domain, or less.
      {"example.net"},
      {"example.co.uk"},
      {"net"},
      // Not host names.
      {""},
      {"."},
      {"be2101..dub01.example.net"},
      {"be2101.dub01 .example.net"},
      {"be2101.dub01.example.net/path"},
      {"dub01.b\xc3\xbc.example.net"},
      // A four-letter city name inside a longer word is a word, not a city.
      {"xe-1.washingtonian.example.net"},
      // An abbreviation that fits several large cities alike is no hint, and not the
      // small town whose airport has the code either.
      {"mno-b1-link.ip.example.net"},
  };
  ExpectHints(*SmallIndex(), Cases);
}

TEST(NameHints, OverlongNamesAndLabelsGiveNone) {
  const std::string Label63(63, 'a');
  const std::string Label64(64, 'a');
  EXPECT_FALSE(SmallIndex()->Hint("fra1." + Label64 + ".example.net"));
  EXPECT_TRUE(SmallIndex()->Hint("fra1." + Label63 + ".example.net"));
  std::string Long = "fra1";
  while (Long.size() < 250)
    Long += ".x";
  EXPECT_TRUE(SmallIndex()->Hint(Long + ".ex"));    // 253 bytes
  EXPECT_FALSE(SmallIndex()->Hint(Long + ".exa"));  // 254
  EXPECT_TRUE(SmallIndex()->Hint(Long + ".ex."));   // 253 and the root's dot
}

TEST(NameHints, KindWords) {
  EXPECT_EQ(HintKindText(THintKind::Iata), "iata");
  EXPECT_EQ(HintKindText(THintKind::Clli), "clli");
  EXPECT_EQ(HintKindText(THintKind::City), "city");
  EXPECT_EQ(HintKindText(THintKind::Abbreviation), "abbreviation");
}

TEST(NameHints, EveryMetropolitanCodeFindsItsCityInTheRealData) {
  for (const TMetroCode& Metro : MetroCodes()) {
    const std::string Name = "ae1.cr1-" + std::string(Metro.Code) + "1.example.net";
    SCOPED_TRACE(Name);
    const auto Hint = RealIndex()->Hint(Name);
    ASSERT_TRUE(Hint);
    EXPECT_EQ(Hint->Code, Metro.Code);
    EXPECT_EQ(Hint->Places.front().CountryCode, Metro.Cities.front().CountryCode);
    EXPECT_GT(Hint->Places.front().Population, 40000u);
  }
}

TEST(NameHints, RealDataReadsTheIssuesExamples) {
  const THintCase Cases[] = {
      {"be2101.ccr32.dub01.atlas.example.net", "dub", THintKind::Iata, "Dublin", "IE"},
      {"ae-3.r23.stocse01.se.bb.example.net", "stocse", THintKind::Clli, "Stockholm", "SE"},
      {"ae-2-5.ear1.Dublin1.example.net", "dublin", THintKind::City, "Dublin", "IE"},
      {"ae-1.r20.mnchge01.de.bb.example.net", "mnchge", THintKind::Clli, "München", "DE"},
      {"ae-2.r21.londen12.uk.bb.example.net", "londen", THintKind::City, "London", "GB"},
      {"ae-9.r20.parsfr04.fr.bb.example.net", "parsfr", THintKind::Clli, "Paris", "FR"},
      {"ae-1.r20.phnxaz03.us.bb.example.net", "phnxaz", THintKind::Clli, "Phoenix", "US"},
      {"ae-3.r22.bstnma07.us.bb.example.net", "bstnma", THintKind::Clli, "Boston", "US"},
      {"ae-5.r24.asbnva02.us.bb.example.net", "asbnva", THintKind::Clli, "Ashburn", "US"},
      {"lo-0-v4.ear1.SaltLakeCity2.example.net", "saltlakecity", THintKind::City, "Salt Lake City", "US"},
      {"ae-1.bar1.kansascity1.example.net", "kansascity", THintKind::City, "Kansas City", "US"},
      {"mu1-munich.example.net", "munich", THintKind::City, "München", "DE"},
      {"wien-b1-link.ip.example.net", "wien", THintKind::City, "Vienna", "AT"},
      {"et-0-0-0.cr7-chi1.ip4.example.net", "chi", THintKind::Iata, "Chicago", "US"},
      {"ae4.cr5-nyc6.ip4.example.net", "nyc", THintKind::Iata, "New York City", "US"},
      {"ae5.cr6-was1.ip4.example.net", "was", THintKind::Iata, "Washington, D. C.", "US"},
      {"ae1.cr4-mil1.ip4.example.net", "mil", THintKind::Iata, "Milano", "IT"},
      {"ns2.example.org"},
      {"dyn-198-51-100-7.isp.example"},
      {"ge-0-0-1.edge02.example.com"},
      {"vl200.sw1.dc3.example.net"},
      {"te0-0-2-0.agr11.b003122-1.atlas.example.net"},
      {"ae-5.r02.dc1.bb.example.net"},
  };
  ExpectHints(*RealIndex(), Cases);
}
