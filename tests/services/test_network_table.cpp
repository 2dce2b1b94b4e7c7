// Which network announces an address: the range tables searched in place, against
// small tables with known answers, against a plain reading of the real files, and
// switched by a reload while lookups go on.

#include "ReloadFixture.h"
#include "ServiceFixture.h"

#include "NetworkTable.h"
#include "ServiceData.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace orbitrace::test {
namespace {

namespace fs = std::filesystem;

// Ranges with gaps between them, a quoted holder with a comma and doubled quotes, a
// line ending CR LF, and two ranges that overlap (as the real data has one pair).
constexpr const char* kSmallV4 =
    "192.0.2.0,192.0.2.127,64500,Example Transit\n"
    "192.0.2.200,192.0.2.255,64501,\"Example, \"\"Edge\"\" Ltd\"\n"
    "198.51.100.0,198.51.100.255,64502,Example Access\r\n"
    "203.0.113.0,203.0.113.99,64503,Example Wide\n"
    "203.0.113.64,203.0.113.127,64504,Example Narrow\n";
constexpr const char* kSmallV6 =
    "2001:db8::,2001:db8:0:ffff:ffff:ffff:ffff:ffff,64510,Example Six\n"
    "2001:db8:1::,2001:db8:1::ff,64511,AS64511\n";

TEST(NetworkTable, FindsTheRangeThatHoldsTheAddress) {
  const auto Table = TNetworkTable::FromText(kSmallV4, kSmallV6);
  struct Case {
    std::string Address;
    uint32_t Number;  // 0: none
    const char* Organization;
  };
  const Case Cases[] = {
      {"192.0.2.0", 64500, "Example Transit"},  // first line, first address
      {"192.0.2.127", 64500, "Example Transit"},
      {"192.0.2.128", 0, ""},  // in the gap
      {"192.0.2.200", 64501, "Example, \"Edge\" Ltd"},
      {"198.51.100.77", 64502, "Example Access"},
      {"203.0.113.10", 64503, "Example Wide"},
      {"203.0.113.70", 64504, "Example Narrow"},   // both hold it: the later start answers
      {"203.0.113.127", 64504, "Example Narrow"},  // last line, last address
      {"203.0.113.128", 0, ""},
      {"192.0.1.255", 0, ""},  // before the first range
      {"255.255.255.255", 0, ""},
      {"2001:db8::1", 64510, "Example Six"},
      {"2001:db8:1::ff", 64511, "AS64511"},
      {"2001:db8:1::100", 0, ""},
      {"::ffff:192.0.2.1", 0, ""},  // mapped: an IPv6 address, not in that table
      {"", 0, ""},
      {"192.0.2", 0, ""},
      {"192.0.2.01", 0, ""},  // leading zero: not the standard form
      {"192.0.2.256", 0, ""},
      {"192.0.2.1.5", 0, ""},
      {"192.0.2.1 ", 0, ""},
      {std::string("2001:db8::1\0x", 13), 0, ""},  // nothing after a NUL is overlooked
      {"router.example", 0, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Address);
    const auto Found = Table->Find(C.Address);
    if (C.Number == 0) {
      EXPECT_FALSE(Found.has_value()) << "AS" << Found->Number;
      continue;
    }
    ASSERT_TRUE(Found.has_value());
    EXPECT_EQ(*Found, (TNetwork{C.Number, C.Organization}));
  }
  EXPECT_FALSE(TNetworkTable::FromText("", "")->Find("192.0.2.1").has_value());
}

TEST(NetworkTable, RefusesTextsThatCannotBeTables) {
  const std::string Good = "192.0.2.0,192.0.2.255,64500,Example\n";
  struct Case {
    const char* Name;
    std::string V4;
    std::string V6;
    const char* Reason;
  };
  const Case Cases[] = {
      {"cut short", Good + "198.51.100.0,198.51.100.255,645", "", "the file was cut short"},
      {"three fields", "192.0.2.0,192.0.2.255,64500\n", "", "no field after the AS number"},
      {"IPv6 in the IPv4 table", "2001:db8::,2001:db8::ff,64500,Example\n", "",
       "not an address of this table's family"},
      {"IPv4 in the IPv6 table", "", Good, "not an address of this table's family"},
      {"shorthand address", "192.0.2,192.0.2.255,64500,Example\n", "", "not an address"},
      {"backwards", "192.0.2.255,192.0.2.0,64500,Example\n", "", "the last address comes before the first"},
      {"AS number too large", "192.0.2.0,192.0.2.255,4294967296,Example\n", "", "is not an AS number"},
      {"AS number with a sign", "192.0.2.0,192.0.2.255,+64500,Example\n", "", "is not an AS number"},
      {"comma in a bare holder", "192.0.2.0,192.0.2.255,64500,Example, Ltd\n", "", "unquoted organisation"},
      {"quote left open", "192.0.2.0,192.0.2.255,64500,\"Example\n", "", "does not end the line"},
      {"lone quote", "192.0.2.0,192.0.2.255,64500,\"Ex\"ample\"\n", "", "lone quote"},
      {"out of order", "198.51.100.0,198.51.100.255,64501,B\n" + Good, "", "not in order"},
      {"a line far too long", "192.0.2.0,192.0.2.255,64500," + std::string(kMaxNetworkLineBytes, 'x') + "\n",
       "", "a line longer than"},
      {"blank line", "\n", "", "no field after the first address"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      TNetworkTable::FromText(C.V4, C.V6);
      ADD_FAILURE() << "accepted";
    } catch (const ENetworkDataError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Reason), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.V4.empty() ? "asn-ipv6.csv" : "asn-ipv4.csv"), std::string::npos)
          << E.what();
    }
  }
}

// Only the first and last lines are read when a table is opened; a damaged line that
// a search meets later is an error with its place, never an answer.
TEST(NetworkTable, DamagedLineMetBySearchIsAnErrorWithItsPlace) {
  const std::string V4 =
      "192.0.2.0,192.0.2.15,64500,A\n"
      "192.0.2.16,192.0.2.31,64501,B\n"
      "192.0.2.32,garbage\n"
      "192.0.2.48,192.0.2.63,64503,D\n"
      "192.0.2.64,192.0.2.79,64504,E\n";
  const auto Table = TNetworkTable::FromText(V4, "");
  try {
    Table->Find("192.0.2.40");
    ADD_FAILURE() << "answered from a damaged line";
  } catch (const ENetworkDataError& E) {
    EXPECT_NE(std::string(E.what()).find("asn-ipv4.csv at byte 59: no field after the last address"),
              std::string::npos)
        << E.what();
  }
  EXPECT_EQ(Table->Find("192.0.2.70")->Number, 64504u);
}

// A table larger than the sample spacing: lookups go through the samples, and a sampled
// line out of order is refused when the table is opened.
TEST(NetworkTable, LargeTablesAreSampledAndTheSamplesChecked) {
  // Line I holds the lower half of the I-th /24 from 10.0.0.0.
  const auto Net = [](int I) {
    return std::to_string(10 + I / 65536) + "." + std::to_string(I / 256 % 256) + "." +
           std::to_string(I % 256);
  };
  std::string V4;
  constexpr int kLines = 120000;
  for (int I = 0; I < kLines; ++I)
    V4 += Net(I) + ".0," + Net(I) + ".127," + std::to_string(64500 + I % 7) + ",Holder " + std::to_string(I) +
          "\n";
  ASSERT_GT(V4.size(), 2 * kNetworkSampleSpacing);
  const auto Table = TNetworkTable::FromText(V4, "");
  for (const int I : {0, 1, 29959, 29960, 77777, kLines - 1}) {
    EXPECT_EQ(Table->Find(Net(I) + ".100"), (TNetwork{64500u + I % 7, "Holder " + std::to_string(I)}))
        << Net(I);
    EXPECT_FALSE(Table->Find(Net(I) + ".200").has_value()) << Net(I);
  }
  const size_t Sampled = V4.find('\n', kNetworkSampleSpacing - 1) + 1;
  std::string Swapped = V4;
  Swapped.replace(Sampled, V4.find('\n', Sampled) - Sampled, "9.0.0.0,9.0.0.255,64500,Early");
  try {
    TNetworkTable::FromText(Swapped, "");
    ADD_FAILURE() << "accepted";
  } catch (const ENetworkDataError& E) {
    EXPECT_NE(std::string(E.what()).find("at byte " + std::to_string(Sampled) + ": not in order"),
              std::string::npos)
        << E.what();
  }
}

TEST(NetworkTable, OpenSaysWhatIsMissing) {
  TTempDir Dir;
  const auto Refusal = [&] {
    try {
      TNetworkTable::Open(Dir.Path());
    } catch (const ENetworkDataError& E) {
      return std::string(E.what());
    }
    return std::string("opened");
  };
  EXPECT_NE(Refusal().find("cannot open " + Dir.Path() + "/asn-ipv4.csv: No such file"), std::string::npos)
      << Refusal();
  WriteBytes(Dir.Path() + "/asn-ipv4.csv", kSmallV4);
  WriteBytes(Dir.Path() + "/asn-ipv6.csv", "");
  EXPECT_NE(Refusal().find("asn-ipv6.csv is empty"), std::string::npos) << Refusal();
  WriteBytes(Dir.Path() + "/asn-ipv6.csv", kSmallV6);
  EXPECT_EQ(Refusal(), "opened");
  EXPECT_EQ(TNetworkTable::Open(Dir.Path())->Find("198.51.100.1")->Number, 64502u);
}

// ---- the real tables -------------------------------------------------------------

// A plain reading of one real file: every range by its first address.
struct TPlainRange {
  unsigned __int128 Last = 0;
  uint32_t Number = 0;
  std::string Organization;
};
using TPlainTable = std::map<unsigned __int128, TPlainRange>;

bool PlainAddress(const std::string& Text, unsigned __int128& Out) {
  unsigned char Bytes[16] = {};
  const bool V6 = Text.find(':') != std::string::npos;
  if (inet_pton(V6 ? AF_INET6 : AF_INET, Text.c_str(), Bytes) != 1)
    return false;
  Out = 0;
  for (int I = 0; I < (V6 ? 16 : 4); ++I)
    Out = (Out << 8) | Bytes[I];
  return true;
}

std::string PlainText(unsigned __int128 Value, bool V6) {
  unsigned char Bytes[16] = {};
  for (int I = (V6 ? 15 : 3); I >= 0; --I, Value >>= 8)
    Bytes[I] = static_cast<unsigned char>(Value & 0xff);
  char Text[INET6_ADDRSTRLEN] = {};
  inet_ntop(V6 ? AF_INET6 : AF_INET, Bytes, Text, sizeof Text);
  return Text;
}

TPlainTable ReadPlain(const std::string& Path) {
  TPlainTable Table;
  std::ifstream In(Path);
  std::string Line;
  while (std::getline(In, Line)) {
    std::vector<std::string> Fields(1);
    bool Quoted = false;
    for (size_t I = 0; I < Line.size(); ++I) {
      const char C = Line[I];
      if (C == '"' && Quoted && I + 1 < Line.size() && Line[I + 1] == '"')
        Fields.back() += Line[++I];
      else if (C == '"')
        Quoted = !Quoted;
      else if (C == ',' && !Quoted)
        Fields.emplace_back();
      else
        Fields.back() += C;
    }
    unsigned __int128 First = 0;
    TPlainRange Range;
    if (Fields.size() != 4 || !PlainAddress(Fields[0], First) || !PlainAddress(Fields[1], Range.Last))
      throw std::runtime_error(Path + ": cannot read " + Line);
    Range.Number = static_cast<uint32_t>(std::stoul(Fields[2]));
    Range.Organization = Fields[3];
    Table[First] = Range;
  }
  return Table;
}

std::optional<TNetwork> PlainFind(const TPlainTable& Table, unsigned __int128 Address) {
  auto After = Table.upper_bound(Address);
  if (After == Table.begin())
    return std::nullopt;
  const TPlainRange& Range = std::prev(After)->second;
  if (Range.Last < Address)
    return std::nullopt;
  return TNetwork{Range.Number, Range.Organization};
}

// Both ends of ranges all through each file, the addresses next to them, and random
// addresses: the search in place answers as the plain reading does.
TEST(NetworkTableData, AgreesWithAPlainReadingOfTheFiles) {
  const std::string Dir = TestDataDir() + "/asn";
  if (!fs::exists(Dir + "/asn-ipv4.csv"))
    GTEST_SKIP() << "no network tables in " << Dir << "; run scripts/setup.sh";
  const auto Table = TNetworkTable::Open(Dir);
  std::mt19937_64 Random(20261213);
  for (const bool V6 : {false, true}) {
    SCOPED_TRACE(V6 ? "IPv6" : "IPv4");
    const TPlainTable Plain = ReadPlain(Dir + (V6 ? "/asn-ipv6.csv" : "/asn-ipv4.csv"));
    ASSERT_GT(Plain.size(), 10000u);
    std::vector<unsigned __int128> Addresses;
    size_t Index = 0;
    for (const auto& [First, Range] : Plain) {
      if (Index++ % 97 != 0 && Index != Plain.size())
        continue;
      for (const unsigned __int128 Near : {First - 1, First, First + 1, Range.Last, Range.Last + 1})
        Addresses.push_back(Near);
    }
    for (int I = 0; I < 3000; ++I) {
      const unsigned __int128 Wide = (static_cast<unsigned __int128>(Random()) << 64) | Random();
      Addresses.push_back(V6 ? Wide : Wide & 0xffffffffu);
    }
    int Held = 0;
    for (const unsigned __int128 Address : Addresses) {
      if (!V6 && Address > 0xffffffffu)
        continue;
      const std::string Text = PlainText(Address, V6);
      const auto Expected = PlainFind(Plain, Address);
      ASSERT_EQ(Table->Find(Text), Expected) << Text;
      Held += Expected.has_value();
    }
    EXPECT_GT(Held, static_cast<int>(Addresses.size() / 3)) << "too few addresses fell in ranges to tell";
  }
}

// ---- in service --------------------------------------------------------------------

// The real database beside small tables of documentation addresses, which the
// database does not place: a record then carries the network alone.
TEST(NetworkService, RecordsCarryTheNetworkAndReloadsSwitchOnlyToWholeTables) {
  if (!fs::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  TDataCopy Data;
  Data.PutDatabase(ReadBytes(TestDatabase()));
  const std::string Tables = Data.Path() + "/asn";
  const auto PutTables = [&](const std::string& V4) {
    fs::create_directories(Tables);
    for (const auto& [File, Text] :
         {std::pair{"/asn-ipv4.csv", V4}, std::pair{"/asn-ipv6.csv", std::string(kSmallV6)}}) {
      WriteBytes(Tables + File + ".new", Text);
      fs::rename(Tables + File + ".new", Tables + File);  // as a site replaces them
    }
  };
  TLogLines Log;
  TServiceData Service(Data.Path(), Log.Sink(), false);
  constexpr const char* kBody =
      R"({"version":1,"target":"x","items":["192.0.2.7","81.2.69.142","2001:db8::1"]})";
  // The AS of the first item, or 0; the second keeps its place throughout.
  const auto AskedNetwork = [&]() -> uint32_t {
    const TGeoReply Reply = Service.Lookup(kBody);
    const auto Doc = nlohmann::json::parse(Reply.Body);
    if (Reply.Status != 200 || Doc.at(1).at("info").at("country").at("iso_code") != "GB")
      throw std::runtime_error("lookup failed: " + Reply.Body);
    const auto& First = Doc.at(0);
    if (!First.contains("info"))
      return 0;
    if (First["info"].contains("location") || First["info"].size() != 1)
      throw std::runtime_error("a documentation address was placed: " + Reply.Body);
    return First["info"]["traits"]["autonomous_system_number"].get<uint32_t>();
  };

  Service.LoadNow();
  EXPECT_EQ(AskedNetwork(), 0u);
  ASSERT_GT(Log.Count(), 0u);
  EXPECT_EQ(Log.Lines()[0].rfind("networks unavailable, records carry none: ", 0), 0u) << Log.All();

  PutTables(kSmallV4);
  EXPECT_TRUE(Service.Reload().Networks);
  const nlohmann::json Placed = nlohmann::json::parse(Service.Lookup(kBody).Body);
  EXPECT_EQ(Placed[0]["info"]["traits"]["autonomous_system_organization"], "Example Transit");
  EXPECT_EQ(Placed[2]["info"]["traits"]["autonomous_system_number"], 64510);

  // Lookups go on while the tables are replaced by others, then by broken ones.
  std::atomic<uint32_t> Allowed{64500};
  TRequestLoad Lookups(2, [&]() -> std::string {
    try {
      const uint32_t Number = AskedNetwork();
      return Number == 64500 || Number == Allowed ? "" : "AS" + std::to_string(Number);
    } catch (const std::exception& E) {
      return E.what();
    }
  });
  Lookups.AwaitAnswers(50);
  Allowed = 64599;
  PutTables("192.0.2.0,192.0.2.255,64599,Example Successor\n");
  EXPECT_TRUE(Service.Reload().Networks);
  Lookups.AwaitAnswers(50);
  PutTables("192.0.2.0,192.0.2.255,64598,Example Trunc");  // cut short
  EXPECT_FALSE(Service.Reload().Networks);
  fs::remove_all(Tables);
  EXPECT_FALSE(Service.Reload().Networks);
  Lookups.AwaitAnswers(50);
  Lookups.Stop();
  EXPECT_TRUE(Lookups.Failures().empty()) << Lookups.Failures().front();
  EXPECT_EQ(AskedNetwork(), 64599u);
  int Refused = 0;
  for (const auto& Line : Log.Lines())
    Refused += Line.rfind("reload: new network tables refused, those in service stay: ", 0) == 0;
  EXPECT_EQ(Refused, 2);
}

}  // namespace
}  // namespace orbitrace::test
