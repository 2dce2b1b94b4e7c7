/*
 * Parses the places index into a TData and builds the tables that lookups search. Load reads a
 * whole file and FromText copies given text; both pass the owned string to Parse, which checks the
 * header, turns each "C" line into a city and each "A" line into an airport with views into that
 * string, and throws naming file and line at the first bad field. BuildLookups then puts the
 * cities larger first and fills the name, region-letter, abbreviation and metro tables with their
 * positions. TKeyTable gathers pairs in Add and lays them out in Finish, before which Find returns
 * nothing.
 */
#include "Places.Codes.h"
#include "Places.Data.h"
#include "Places.NameHints.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <numeric>
#include <optional>

namespace orbitrace {

namespace {

constexpr std::string_view kIndexFile = "places-index.tsv";
constexpr std::string_view kIndexHeader = "# orbitrace places index 1";
// Operators abbreviate only the cities where many networks meet; below this, a three
// letters' likeness is chance.
constexpr uint32_t kAbbreviationPopulation = 300000;
// CLLI-style codes name towns too, but the smallest in the index would match by chance.
constexpr uint32_t kClliPopulation = 15000;

// A line's tab-separated fields; more than a line of the index has are counted, not kept.
struct TFields {
  // Nine is the most fields any line of the index has (a city line); Count goes on past it, so a
  // longer line is still reported with its true number of fields.
  static constexpr size_t kMax = 9;
  std::array<std::string_view, kMax> Field;
  size_t Count = 0;
  std::string_view operator[](size_t I) const { return Field[I]; }
  size_t size() const { return Count; }
};

// For "C\tParis\tFR" the fields are "C", "Paris" and "FR" with Count 3; a trailing tab adds an
// empty last field, and an empty line gives one empty field.
TFields SplitTabs(std::string_view Line) {
  TFields Fields;
  size_t Start = 0;
  while (true) {
    const size_t Tab = Line.find('\t', Start);
    if (Fields.Count < TFields::kMax)
      Fields.Field[Fields.Count] =
          Line.substr(Start, Tab == std::string_view::npos ? std::string_view::npos : Tab - Start);
    ++Fields.Count;
    if (Tab == std::string_view::npos)
      return Fields;
    Start = Tab + 1;
  }
}

class TIndexReader {
public:
  explicit TIndexReader(const std::string& Source) : FSource(Source) {}

  [[noreturn]] void Fail(const std::string& Why) const {
    throw EPlaceIndexError(FSource + ":" + std::to_string(FLine) + ": " + Why);
  }

  void NextLine() { ++FLine; }

  // from_chars takes no leading space or plus sign, and the End check rejects anything after the
  // number, so "12.5 " fails; the range test is written as a negation so that a parsed NaN, for
  // which both comparisons are false, fails too.
  double Number(std::string_view Text, double Min, double Max, const char* What) const {
    double Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size() || !(Value >= Min && Value <= Max))
      Fail(std::string("bad ") + What + " '" + std::string(Text.substr(0, 32)) + "'");
    return Value;
  }

  // A minus sign, any text or a value above 4294967295 makes from_chars fail; the message says
  // population because that is the only count this reader parses.
  uint32_t Count(std::string_view Text) const {
    uint32_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size())
      Fail("bad population '" + std::string(Text.substr(0, 32)) + "'");
    return Value;
  }

  // Name, country, admin1, lat, lon, population from Fields[First] on.
  TIndexPlace Place(const TFields& Fields, size_t First) const {
    TIndexPlace Place;
    Place.Name = Fields[First];
    const std::string_view Country = Fields[First + 1];
    if (Place.Name.empty())
      Fail("empty city name");
    if (Country.size() != 2 ||
        !std::all_of(Country.begin(), Country.end(), [](char C) { return C >= 'A' && C <= 'Z'; }))
      Fail("bad country code '" + std::string(Country.substr(0, 8)) + "'");
    Place.CountryCode = Country;
    Place.Region = Fields[First + 2];
    Place.Lat = Number(Fields[First + 3], -90, 90, "latitude");
    Place.Lon = Number(Fields[First + 4], -180, 180, "longitude");
    Place.Population = Count(Fields[First + 5]);
    return Place;
  }

private:
  const std::string& FSource;
  size_t FLine = 0;
};

bool IsKey(std::string_view Key) {
  return !Key.empty() && std::all_of(Key.begin(), Key.end(), [](char C) { return C >= 'a' && C <= 'z'; });
}

// Every table stores a city's position after the sort below, so a smaller id always means a
// population at least as large; that is why each lookup list comes out larger city first.
void BuildLookups(TPlaceIndex::TData& Data) {
  // The set-up writes the cities larger first; an index from elsewhere is put in order.
  const auto Larger = [](const TIndexCity& A, const TIndexCity& B) {
    return A.Place.Population > B.Place.Population;
  };
  if (!std::is_sorted(Data.Cities.begin(), Data.Cities.end(), Larger))
    std::stable_sort(Data.Cities.begin(), Data.Cities.end(), Larger);

  Data.ByPrimaryName.Reserve(Data.Cities.size() * 2);
  Data.ByAlternateName.Reserve(Data.Cities.size() * 4);
  for (uint32_t Id = 0; Id < Data.Cities.size(); ++Id) {
    const TIndexCity& City = Data.Cities[Id];
    // The distinct first letters of the primary keys: "muenchen,munchen" gives just "m", so the
    // city gets one region-letter entry per letter; alternate keys add none.
    std::string Firsts;
    AnyKey(City.PrimaryKeys, [&](std::string_view Key) {
      Data.ByPrimaryName.Add(Key, Id);
      if (Firsts.find(Key[0]) == std::string::npos)
        Firsts += Key[0];
      return false;
    });
    AnyKey(City.AlternateKeys, [&](std::string_view Key) {
      Data.ByAlternateName.Add(Key, Id);
      return false;
    });
    // Only cities of at least kClliPopulation get region-letter entries, and only those of at
    // least kAbbreviationPopulation enter the abbreviation lists.
    if (City.Place.Population >= kClliPopulation)
      for (const char First : Firsts)
        Data.ByRegionLetter.emplace_back(RegionLetterKey(City.Place.CountryCode, City.Place.Region, First),
                                         Id);
    if (City.Place.Population >= kAbbreviationPopulation) {
      AnyKey(City.PrimaryKeys, [&](std::string_view Key) {
        Data.AbbreviationPrimary.push_back({Key, Id});
        return false;
      });
      AnyKey(City.AlternateKeys, [&](std::string_view Key) {
        Data.AbbreviationAlternate.push_back({Key, Id});
        return false;
      });
    }
  }
  std::sort(Data.AbbreviationPrimary.begin(), Data.AbbreviationPrimary.end());
  std::sort(Data.AbbreviationAlternate.begin(), Data.AbbreviationAlternate.end());
  // Pairs sort by key and then by id, so within each region-letter range the larger cities come
  // first.
  std::sort(Data.ByRegionLetter.begin(), Data.ByRegionLetter.end());
  Data.ByPrimaryName.Finish();
  Data.ByAlternateName.Finish();
  for (const TMetroCode& Metro : MetroCodes()) {
    std::vector<TPlaceCandidate> Places;
    for (const TCityRef& Ref : Metro.Cities) {
      // The table names a city as people write it in English ("milan"), GeoNames by its
      // own name ("Milano") with the English one among its others.
      std::optional<uint32_t> Found;
      // The primary table is searched first and only the first hit in the right country is kept,
      // so a match on a city's own name wins over any alternate-name match, and within a table the
      // larger city wins; a code none of whose cities is found gets no entry in Metros.
      for (const TKeyTable* Table : {&Data.ByPrimaryName, &Data.ByAlternateName})
        for (const uint32_t Id : Table->Find(Ref.Key))
          if (!Found && Data.Cities[Id].Place.CountryCode == Ref.CountryCode)
            Found = Id;
      if (Found)
        Places.push_back(Data.Cities[*Found].Place.Candidate());
    }
    if (!Places.empty())
      Data.Metros.emplace(std::string(Metro.Code), std::move(Places));
  }
}

}  // namespace

// Rounds the bucket count up to a power of two that is at least 16 and at least twice Keys, so 100
// keys give 256 buckets; Bucket's mask needs the power of two.
void TKeyTable::Reserve(size_t Keys) {
  size_t Size = 16;
  while (Size < Keys * 2)
    Size *= 2;
  FBuckets.assign(Size, 0);
  FEntries.reserve(Keys);
}

// Linear probing from the hash, wrapping through the mask, until it reaches Key's bucket or an
// empty one; it always stops because Add keeps at most half the buckets full.
size_t TKeyTable::Bucket(std::string_view Key) const {
  const size_t Mask = FBuckets.size() - 1;
  size_t At = std::hash<std::string_view>()(Key) & Mask;
  while (FBuckets[At] != 0 && FEntries[FBuckets[At] - 1].Key != Key)
    At = (At + 1) & Mask;
  return At;
}

void TKeyTable::Grow() {
  std::vector<uint32_t> Old = std::move(FBuckets);
  FBuckets.assign(std::max<size_t>(16, Old.size() * 2), 0);
  for (const uint32_t Entry : Old)
    if (Entry != 0)
      FBuckets[Bucket(FEntries[Entry - 1].Key)] = Entry;
}

// Grows before a new entry would fill more than half the buckets; a key seen before reuses its
// entry so each key gets one range, and the pair becomes findable only at Finish.
void TKeyTable::Add(std::string_view Key, uint32_t City) {
  if ((FEntries.size() + 1) * 2 > FBuckets.size())
    Grow();
  const size_t At = Bucket(Key);
  if (FBuckets[At] == 0) {
    FEntries.push_back({Key});
    FBuckets[At] = static_cast<uint32_t>(FEntries.size());
  }
  FPending.emplace_back(FBuckets[At] - 1, City);
}

// A counting sort: counts each entry's pairs, turns the counts into start offsets, then places the
// cities using Count as a cursor that ends back at the true count. Pairs (0,5), (1,5), (0,7) give
// starts 0 and 2 and FIds 5, 7, 5; since cities were added in id order, each range is ascending.
void TKeyTable::Finish() {
  for (const auto& [Entry, City] : FPending)
    ++FEntries[Entry].Count;
  uint32_t Start = 0;
  for (TEntry& Entry : FEntries) {
    Entry.Start = Start;
    Start += Entry.Count;
    Entry.Count = 0;
  }
  FIds.resize(FPending.size());
  for (const auto& [Entry, City] : FPending)
    FIds[FEntries[Entry].Start + FEntries[Entry].Count++] = City;
  FPending = {};
}

std::span<const uint32_t> TKeyTable::Find(std::string_view Key) const {
  if (FBuckets.empty())
    return {};
  const uint32_t Entry = FBuckets[Bucket(Key)];
  if (Entry == 0)
    return {};
  return std::span<const uint32_t>(FIds).subspan(FEntries[Entry - 1].Start, FEntries[Entry - 1].Count);
}

// Seven bytes from the top down, with zeros padding the region: "US", "NY" and 'b' give U, S, b,
// N, Y, 0, 0, and a region longer than four bytes is cut to four.
uint64_t RegionLetterKey(std::string_view Country, std::string_view Region, char Letter) {
  // Country, letter, then region: a country's cities of one letter are one range too.
  uint64_t Key = 0;
  for (const char C : Country.substr(0, 2))
    Key = Key << 8 | static_cast<uint8_t>(C);
  Key = Key << 8 | static_cast<uint8_t>(Letter);
  for (size_t I = 0; I < 4; ++I)
    Key = Key << 8 | (I < Region.size() ? static_cast<uint8_t>(Region[I]) : 0);
  return Key;
}

// Base 26 with the first letter most significant: "fra" is 5*676 + 17*26 + 0 = 3822, and "zzz"
// takes the last slot, 17575.
std::optional<size_t> AirportSlot(std::string_view Code) {
  if (Code.size() != 3 || !IsKey(Code))
    return std::nullopt;
  return size_t(Code[0] - 'a') * 26 * 26 + size_t(Code[1] - 'a') * 26 + size_t(Code[2] - 'a');
}

std::string_view HintKindText(THintKind Kind) {
  switch (Kind) {
    case THintKind::Iata:
      return "iata";
    case THintKind::Clli:
      return "clli";
    case THintKind::City:
      return "city";
    case THintKind::Abbreviation:
      return "abbreviation";
  }
  return "iata";
}

TPlaceIndex::TPlaceIndex(std::unique_ptr<TData> Data) : FData(std::move(Data)) {}
TPlaceIndex::~TPlaceIndex() = default;

size_t TPlaceIndex::CityCount() const {
  return FData->Cities.size();
}
size_t TPlaceIndex::AirportCount() const {
  // Counts the filled slots, so a code the file gives twice counts once, though both lines stay in
  // Airports and the slot holds the later one.
  return FData->AirportSlots.size() - std::count(FData->AirportSlots.begin(), FData->AirportSlots.end(), 0u);
}

std::shared_ptr<const TPlaceIndex> TPlaceIndex::FromText(std::string_view Text, const std::string& Source) {
  return Parse(std::string(Text), Source);
}

std::shared_ptr<const TPlaceIndex> TPlaceIndex::Parse(std::string&& Owned, const std::string& Source) {
  auto Data = std::make_unique<TData>();
  Data->Text = std::move(Owned);
  // The view is taken only after the move into Data, because moving a short string may put its
  // characters somewhere new; Data lives on the heap, so the text stays put when Data moves into
  // the index.
  const std::string_view Text = Data->Text;
  // About a line per 90 bytes; most of them cities.
  Data->Cities.reserve(Text.size() / 90);
  Data->AirportSlots.assign(kAirportSlots, 0);
  TIndexReader Reader(Source);
  bool HeaderSeen = false;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos)
      End = Text.size();
    const std::string_view Line = Text.substr(Start, End - Start);
    Start = End + 1;
    Reader.NextLine();
    // The header must be the very first line, before any comment or blank line, and must match
    // exactly, so a line ending in "\r" fails.
    if (!HeaderSeen) {
      if (Line != kIndexHeader)
        Reader.Fail("not a places index (its first line is not '" + std::string(kIndexHeader) +
                    "'); run scripts/setup.sh to build it");
      HeaderSeen = true;
      continue;
    }
    if (Line.empty() || Line[0] == '#')
      continue;
    const TFields Fields = SplitTabs(Line);
    // A city line holds kind, name, country, region, latitude, longitude, population, primary keys
    // and alternate keys; an airport line puts its code after the kind and has no keys.
    if (Fields[0] == "C") {
      if (Fields.size() != 9)
        Reader.Fail("a city line has 9 fields, this one " + std::to_string(Fields.size()));
      TIndexCity City{Reader.Place(Fields, 1)};
      City.PrimaryKeys = Fields[7];
      City.AlternateKeys = Fields[8];
      if (City.PrimaryKeys.empty())
        Reader.Fail("a city without a name key");
      for (const std::string_view Keys : {City.PrimaryKeys, City.AlternateKeys})
        AnyKey(Keys, [&](std::string_view Key) {
          if (!IsKey(Key))
            Reader.Fail("bad name key '" + std::string(Key.substr(0, 32)) + "' (keys are a-z)");
          return false;
        });
      Data->Cities.push_back(std::move(City));
    } else if (Fields[0] == "A") {
      if (Fields.size() != 8)
        Reader.Fail("an airport line has 8 fields, this one " + std::to_string(Fields.size()));
      const std::optional<size_t> Slot = AirportSlot(Fields[1]);
      if (!Slot)
        Reader.Fail("bad airport code '" + std::string(Fields[1].substr(0, 8)) + "'");
      Data->Airports.push_back(Reader.Place(Fields, 2));
      // The slot stores the index plus one so that 0 keeps meaning no airport; a repeated code
      // ends up pointing at its last line.
      Data->AirportSlots[*Slot] = static_cast<uint32_t>(Data->Airports.size());
    } else {
      Reader.Fail("unknown line kind '" + std::string(Fields[0].substr(0, 8)) + "'");
    }
  }
  // Reached only for text with no lines at all, since any first line is either the header or fails
  // above.
  if (!HeaderSeen)
    throw EPlaceIndexError(Source + ": empty; run scripts/setup.sh to build the places index");
  BuildLookups(*Data);
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<const TPlaceIndex>(new TPlaceIndex(std::move(Data)));
}

std::shared_ptr<const TPlaceIndex> TPlaceIndex::Load(const std::string& Dir) {
  const std::string Path = Dir + "/" + std::string(kIndexFile);
  std::ifstream File(Path, std::ios::binary);
  if (!File)
    throw EPlaceIndexError(Path + ": cannot be read; run scripts/setup.sh to fetch the places data");
  std::string Text;
  File.seekg(0, std::ios::end);
  const std::streamoff Size = File.tellg();
  File.seekg(0, std::ios::beg);
  // tellg gives -1 when it cannot report the position.
  if (Size < 0)
    throw EPlaceIndexError(Path + ": cannot be read");
  Text.resize(static_cast<size_t>(Size));
  if (!File.read(Text.data(), Size))
    throw EPlaceIndexError(Path + ": read error");
  return Parse(std::move(Text), Path);
}

}  // namespace orbitrace
