#include "Places.NameHints.h"

#include "Places.Codes.h"
#include "Places.Data.h"
#include "Places.Labels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orbitrace {

namespace {

// How strongly a reading of a token says a city; the strongest reading of a name wins,
// the leftmost among equals. The rules, strongest first:
//   1. a CLLI-style code that matches a city of its region;
//   2. a city's own name of five letters or more;
//   3. an airport or metropolitan code followed or preceded by digits ("fra1", "r1zrh1");
//   4. such a code as a label of its own ("fra"), or a city's own four-letter name;
//   5. such a code as one word of a label ("cr1-fra2");
//   6. another Latin name of a city ("wien", "munich");
//   7. an operator's plain abbreviation of a large city ("ffm", "ldn").
enum TStrength : int {
  kClliStrength = 90,
  kNameStrength = 85,
  kCodeDigitsStrength = 80,
  kCodeLabelStrength = 75,
  kCodeWordStrength = 65,
  kAlternateStrength = 60,
  kAbbreviationStrength = 40,
};

// An airport of a town this small loses to an abbreviation of a large city: "hbg" is
// Hamburg at the operators that write it, though it is Hattiesburg's airport code.
constexpr uint32_t kSmallAirportTown = 100000;
// Candidates closer than this are one place (a metro code and its airport).
constexpr double kSamePlaceKm = 50;
constexpr size_t kMaxCandidates = 8;
// An abbreviation is read only where its largest city is this many times the next.
constexpr double kStandOut = 3;
constexpr size_t kMinNameLength = 4;
constexpr size_t kMinStrongNameLength = 5;

struct TReading {
  int Strength = 0;
  TNameHint Hint;
};

double DistanceKm(const TPlaceCandidate& A, const TPlaceCandidate& B) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  const double X = (B.Lon - A.Lon) * kRad * std::cos((A.Lat + B.Lat) / 2 * kRad);
  const double Y = (B.Lat - A.Lat) * kRad;
  return std::sqrt(X * X + Y * Y) * 6371.0;
}

void AddCandidate(std::vector<TPlaceCandidate>& Places, const TPlaceCandidate& Place) {
  if (Places.size() >= kMaxCandidates)
    return;
  for (const TPlaceCandidate& Known : Places)
    if (DistanceKm(Known, Place) < kSamePlaceKm)
      return;
  Places.push_back(Place);
}

// Code's letters in order in Key, the first letter first: "mnch" in "munchen".
bool IsAbbreviationOf(std::string_view Code, std::string_view Key) {
  if (Code.empty() || Key.empty() || Code[0] != Key[0] || Code.size() > Key.size())
    return false;
  size_t At = 1;
  for (size_t I = 1; I < Key.size() && At < Code.size(); ++I)
    if (Key[I] == Code[At])
      ++At;
  return At == Code.size();
}

bool HasCodeContext(const TNameToken& Token) {
  if (Token.DigitsAfter || Token.DigitsBefore || Token.InWords)
    return true;
  // A bare label is a code only where it stands among a router's labels, not as the
  // host part of "abc.example.net".
  return Token.WholeLabel && Token.Label > 0;
}

class TReader {
public:
  TReader(const TPlaceIndex::TData& Data, const TNameTokens& Name) : FData(Data), FName(Name) {}

  std::optional<TNameHint> Best() {
    TReading Best;
    for (const TNameToken& Token : FName.Tokens) {
      if (IsStopWord(Token.Text))
        continue;
      TReading Reading = Read(Token);
      if (Reading.Strength > Best.Strength)
        Best = std::move(Reading);
    }
    if (Best.Strength == 0)
      return std::nullopt;
    return std::move(Best.Hint);
  }

private:
  TReading Read(const TNameToken& Token) {
    const std::string& Text = Token.Text;
    if (Text.size() >= kMinNameLength) {
      if (TReading Reading = ReadName(Token); Reading.Strength > 0)
        return Reading;
    }
    if (Token.Joined)
      return {};
    if (Text.size() == 6 && (Token.DigitsAfter || Token.WholeLabel))
      if (TReading Reading = ReadClli(Text); Reading.Strength > 0)
        return Reading;
    if (!HasCodeContext(Token))
      return {};
    if (Text.size() == 3)
      return ReadCode(Token);
    if (Text.size() == 4) {
      bool Ambiguous = false;
      return ReadAbbreviation(Text, {}, Ambiguous);
    }
    return {};
  }

  TReading ReadName(const TNameToken& Token) {
    // A four-letter name is a common word too; it needs a code's place in its label.
    if (Token.Text.size() < kMinStrongNameLength && !Token.WholeLabel && !Token.DigitsAfter && !Token.InWords)
      return {};
    TReading Reading;
    Reading.Hint.Code = Token.Text;
    Reading.Hint.Kind = THintKind::City;
    if (const auto Found = FData.ByPrimaryName.Find(Token.Text); !Found.empty()) {
      AddCities(Reading.Hint.Places, Found);
      Reading.Strength = Token.Text.size() >= kMinStrongNameLength ? kNameStrength : kCodeLabelStrength;
    }
    if (const auto Found = FData.ByAlternateName.Find(Token.Text); !Found.empty()) {
      AddCities(Reading.Hint.Places, Found);
      Reading.Strength = std::max<int>(Reading.Strength, kAlternateStrength);
    }
    if (Reading.Strength > 0)
      PreferNamedRegion(Reading.Hint.Places);
    return Reading;
  }

  TReading ReadClli(const std::string& Text) {
    TReading Reading;
    const std::string_view City = std::string_view(Text).substr(0, 4);
    std::vector<uint32_t> Ids;
    for (const TClliRegion& Region : ClliRegions(std::string_view(Text).substr(4))) {
      // A country's region is any of its regions: the range of keys from the empty one up.
      const uint64_t First = RegionLetterKey(Region.CountryCode, Region.Admin1, City[0]);
      const uint64_t Last = Region.Admin1.empty() ? First | 0xffffffffu : First;
      const auto Begin = std::lower_bound(FData.ByRegionLetter.begin(), FData.ByRegionLetter.end(),
                                          std::pair<uint64_t, uint32_t>(First, 0));
      for (auto At = Begin; At != FData.ByRegionLetter.end() && At->first <= Last; ++At)
        if (AnyKey(FData.Cities[At->second].PrimaryKeys,
                   [&](std::string_view Name) { return IsAbbreviationOf(City, Name); }))
          Ids.push_back(At->second);
    }
    if (Ids.empty())
      return Reading;
    std::sort(Ids.begin(), Ids.end());  // ids run from the largest city down
    Ids.erase(std::unique(Ids.begin(), Ids.end()), Ids.end());
    AddCities(Reading.Hint.Places, Ids);
    Reading.Hint.Code = Text;
    Reading.Hint.Kind = THintKind::Clli;
    Reading.Strength = kClliStrength;
    return Reading;
  }

  TReading ReadCode(const TNameToken& Token) {
    TReading Reading;
    const std::string& Code = Token.Text;
    std::vector<TPlaceCandidate> Places;
    if (const auto Metro = FData.Metros.find(Code); Metro != FData.Metros.end())
      for (const TPlaceCandidate& Place : Metro->second)
        AddCandidate(Places, Place);
    const TIndexPlace* Airport = FindAirport(Code);
    const bool SmallAirport = Places.empty() && Airport != nullptr && Airport->Population < kSmallAirportTown;
    if (Airport != nullptr)
      AddCandidate(Places, Airport->Candidate());
    if (Places.empty() || SmallAirport) {
      bool Ambiguous = false;
      TReading Abbreviation = ReadAbbreviation(Code, Places, Ambiguous);
      if (Abbreviation.Strength > 0)
        return Abbreviation;
      // "adm-b4-link": a word that may abbreviate several large cities is not the small
      // town's airport either; beside digits ("r1adm1") it is an airport code.
      if (SmallAirport && Ambiguous && !Token.DigitsAfter && !Token.DigitsBefore)
        return Reading;
    }
    if (Places.empty())
      return Reading;
    Reading.Hint.Code = Code;
    Reading.Hint.Kind = THintKind::Iata;
    Reading.Hint.Places = std::move(Places);
    Reading.Strength = Token.DigitsAfter || Token.DigitsBefore ? kCodeDigitsStrength
                       : Token.WholeLabel                      ? kCodeLabelStrength
                                                               : kCodeWordStrength;
    return Reading;
  }

  // Large cities whose names Code abbreviates most closely (rules below), the larger
  // first; Also (an airport of the same code) after them. Only where one city stands out
  // among all that Code may abbreviate as closely: "mno" fits Milano and Montevideo
  // alike, and is then no hint at all. The closest first:
  //   1. Code is one of the city's names: "wien";
  //   2. Code begins one of its own names: "sto" Stockholm;
  //   3. Code's letters are in one of its own names, the first first: "ffm", "ldn";
  //   4. Code begins one of its other names.
  // Other names are many and loose: their letters in order would fit most codes.
  TReading ReadAbbreviation(const std::string& Code, const std::vector<TPlaceCandidate>& Also,
                            bool& Ambiguous) {
    TReading Reading;
    Ambiguous = false;
    constexpr size_t kTiers = 4;
    std::array<std::vector<uint32_t>, kTiers> Tiers;
    const auto Range = [&](const std::vector<TAbbreviationKey>& Keys, std::string_view Begin,
                           std::string_view End) {
      return std::span<const TAbbreviationKey>(
          std::lower_bound(Keys.begin(), Keys.end(), TAbbreviationKey{Begin, 0}),
          std::lower_bound(Keys.begin(), Keys.end(), TAbbreviationKey{End, 0}));
    };
    // The names that begin with Prefix: from Prefix up to its last letter's successor.
    const auto Begins = [&](const std::vector<TAbbreviationKey>& Keys, std::string_view Prefix) {
      std::string End(Prefix);
      ++End.back();
      return Range(Keys, Prefix, End);
    };
    for (const auto* Keys : {&FData.AbbreviationPrimary, &FData.AbbreviationAlternate})
      for (const TAbbreviationKey& Key : Begins(*Keys, Code))
        Tiers[Key.Key == Code ? 0 : Keys == &FData.AbbreviationPrimary ? 1 : 3].push_back(Key.City);
    for (const TAbbreviationKey& Key : Begins(FData.AbbreviationPrimary, Code.substr(0, 1)))
      if (IsAbbreviationOf(Code, Key.Key))
        Tiers[2].push_back(Key.City);
    // A city is in its closest tier alone.
    std::vector<uint32_t> Seen;
    for (std::vector<uint32_t>& Tier : Tiers) {
      std::sort(Tier.begin(), Tier.end());  // ids run from the largest city down
      Tier.erase(std::unique(Tier.begin(), Tier.end()), Tier.end());
      std::erase_if(Tier, [&](uint32_t Id) { return std::find(Seen.begin(), Seen.end(), Id) != Seen.end(); });
      Seen.insert(Seen.end(), Tier.begin(), Tier.end());
    }
    const auto Best =
        std::find_if(Tiers.begin(), Tiers.end(), [](const auto& Tier) { return !Tier.empty(); });
    if (Best == Tiers.end())
      return Reading;
    // Its rivals: none for an exact name; the looser readings of own names for the start
    // of one; every looser reading for letters in order, the loosest kind.
    const size_t BestTier = Best - Tiers.begin();
    const size_t LastRival = BestTier == 0 ? 0 : BestTier == 1 ? 2 : kTiers - 1;
    std::vector<uint32_t> Rivals;
    for (size_t Tier = BestTier + 1; Tier <= LastRival; ++Tier)
      Rivals.insert(Rivals.end(), Tiers[Tier].begin(), Tiers[Tier].end());
    if (!StandsOut(*Best, Rivals)) {
      Ambiguous = true;
      return Reading;
    }
    AddCities(Reading.Hint.Places, *Best);
    for (const TPlaceCandidate& Place : Also)
      AddCandidate(Reading.Hint.Places, Place);
    Reading.Hint.Code = Code;
    Reading.Hint.Kind = THintKind::Abbreviation;
    Reading.Strength = kAbbreviationStrength;
    return Reading;
  }

  // The largest city of Ids is kStandOut times the next of Ids and the largest of
  // Rivals (looser matches).
  bool StandsOut(const std::vector<uint32_t>& Ids, const std::vector<uint32_t>& Rivals) const {
    const double Largest = FData.Cities[Ids[0]].Place.Population;
    uint32_t Next = Ids.size() > 1 ? FData.Cities[Ids[1]].Place.Population : 0;
    for (const uint32_t Id : Rivals)
      Next = std::max(Next, FData.Cities[Id].Place.Population);
    return Largest >= kStandOut * Next;
  }

  void AddCities(std::vector<TPlaceCandidate>& Places, std::span<const uint32_t> Ids) const {
    for (const uint32_t Id : Ids)
      AddCandidate(Places, FData.Cities[Id].Place.Candidate());
  }

  // "ashburn.va", "dublin.oh": a label that names a region puts its cities first.
  void PreferNamedRegion(std::vector<TPlaceCandidate>& Places) const {
    if (Places.size() < 2)
      return;
    for (const std::string& Label : FName.Labels) {
      if (Label.size() != 2)
        continue;
      for (const TClliRegion& Region : ClliRegions(Label)) {
        const auto InRegion =
            std::stable_partition(Places.begin(), Places.end(), [&](const TPlaceCandidate& P) {
              return P.CountryCode == Region.CountryCode &&
                     (Region.Admin1.empty() || P.Region == Region.Admin1);
            });
        if (InRegion != Places.begin())
          return;
      }
    }
  }

  const TIndexPlace* FindAirport(std::string_view Code) const {
    const std::optional<size_t> Slot = AirportSlot(Code);
    return Slot && FData.AirportSlots[*Slot] != 0 ? &FData.Airports[FData.AirportSlots[*Slot] - 1] : nullptr;
  }

  const TPlaceIndex::TData& FData;
  const TNameTokens& FName;
};

}  // namespace

std::optional<TNameHint> TPlaceIndex::Hint(std::string_view HostName) const {
  const std::optional<TNameTokens> Name = ReadNameTokens(HostName);
  if (!Name)
    return std::nullopt;
  return TReader(*FData, *Name).Best();
}

}  // namespace orbitrace
