// The geolocation endpoint over loopback, served by the embedded services.

#include "HttpClient.h"
#include "ServiceFixture.h"

#include "GeoRequest.h"
#include "LocalServices.h"
#include "NetworkTable.h"
#include "ServiceFront.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace orbitrace::test {
namespace {

using nlohmann::json;

// Shares one TLocalServices across every test of the suite. It is started only when the test
// database exists; otherwise SetUp fails each test with the reason instead of letting it run
// against no server.
class GeoServiceTest : public ::testing::Test {
protected:
  // Runs once before the first test. When the database file is missing, Services stays null, so
  // the failure is reported per test by SetUp rather than from this static hook.
  static void SetUpTestSuite() {
    if (std::filesystem::exists(TestDatabase()))
      Services = TLocalServices::Start({.DataDir = TestDataDir()});
  }
  // Stops the services after the last test, before static destruction would do it.
  static void TearDownTestSuite() { Services.reset(); }
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body, so no test body reads a null Services
    // through Url.
    ASSERT_NE(Services, nullptr) << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  }
  // Only valid after SetUp has passed, since it dereferences Services.
  static std::string Url(const char* Path) { return Services->BaseUrl() + Path; }

  static json Request(const std::vector<std::string>& Items) {
    return {{"version", 1}, {"target", "203.0.113.9"}, {"items", Items}};
  }
  // Posts and checks the reply is a 200 JSON array with one element per item.
  static json Lookup(const std::vector<std::string>& Items) {
    // Every check here is an EXPECT, so a bad reply still returns a document. Callers index it,
    // and most ASSERT its size first.
    const auto Reply = Post(Url(kGeoPath), Request(Items).dump());
    EXPECT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
    EXPECT_EQ(Reply.Status, 200) << Reply.Body;
    EXPECT_EQ(Reply.ContentType, "application/json");
    // Parsing without exceptions turns a non-JSON body into a discarded value, which fails
    // is_array instead of throwing out of the test.
    json Doc = json::parse(Reply.Body, nullptr, false);
    EXPECT_TRUE(Doc.is_array()) << Reply.Body;
    EXPECT_EQ(Doc.size(), Items.size());
    return Doc;
  }

  static inline std::unique_ptr<TLocalServices> Services;
};

// The value mmdblookup prints for one path of an address's record (JSON pointer form,
// "/city/names/en"), or nothing when the record or the path is not there.
std::optional<json> MmdbLookup(const std::string& Address, const std::string& Pointer) {
  // The address and each path segment are wrapped in single quotes as shell arguments.
  std::string Command = "mmdblookup --file '" + TestDatabase() + "' --ip '" + Address + "'";
  // Splits the pointer on '/', skipping the leading slash. For example, "/subdivisions/0/iso_code"
  // adds 'subdivisions' '0' 'iso_code'.
  for (size_t Start = 1; Start < Pointer.size();) {
    // For the last segment find gives npos, and min clamps End to the pointer's size, so Start
    // moves past the end and the loop stops.
    const size_t End = std::min(Pointer.find('/', Start), Pointer.size());
    Command += " '" + Pointer.substr(Start, End - Start) + "'";
    Start = End + 1;
  }
  // Discards stderr, so an absent record or path leaves no text for the value pattern to match.
  Command += " 2>/dev/null";
  // The pclose deleter closes the pipe and waits for the command on every way out, including the
  // throws below.
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe)
    throw std::runtime_error("cannot run " + Command);
  std::string Output;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe.get())) > 0;)
    Output.append(Buffer, N);

  // With no multiline flag, ^ and $ bind to the whole output, so it must be a single value line
  // with only blank space around it. For example, "  51.514200 <double>" gives Text "51.514200"
  // and Type "double"; anything else gives nullopt.
  static const std::regex Value(R"(^\s*(.*) <(\w+)>\s*$)");
  std::smatch Match;
  if (!std::regex_search(Output, Match, Value))
    return std::nullopt;
  const std::string Text = Match[1];
  const std::string Type = Match[2];
  // Drops the surrounding double quotes; any escapes inside are kept as printed.
  if (Type == "utf8_string")
    return json(Text.substr(1, Text.size() - 2));  // printed in double quotes, unescaped
  if (Type == "double" || Type == "float")
    return json(std::stod(Text));
  if (Type == "uint16" || Type == "uint32" || Type == "uint64")
    return json(std::stoull(Text));
  if (Type == "boolean")
    return json(Text == "true");
  // Any other type throws, so the test fails instead of comparing against a guessed value.
  throw std::runtime_error("unexpected mmdblookup type " + Type);
}

TEST_F(GeoServiceTest, RecordsMatchMmdblookup) {
  struct Case {
    const char* Address;
    bool Known;
  };
  // Fixed entries of the GeoLite2 City database: cities on two continents in both
  // families, country-only records, and documentation addresses it does not hold.
  const Case Cases[] = {
      {"81.2.69.142", true}, {"89.160.20.112", true},        {"216.160.83.56", true}, {"2a02:c7f::1", true},
      {"8.8.8.8", true},     {"2001:4860:4860::8888", true}, {"192.0.2.1", false},    {"2001:db8::1", false},
  };
  // The paths the client reads, and others that take the map, array and integer kinds.
  const char* Paths[] = {
      "/location/latitude", "/location/longitude",      "/continent/code", "/continent/names/en",
      "/country/iso_code",  "/country/names/en",        "/city/names/en",  "/location/accuracy_radius",
      "/city/geoname_id",   "/subdivisions/0/iso_code",
  };
  // Items are built in case order, so Reply[I] lines up with Cases[I] below.
  std::vector<std::string> Items;
  for (const auto& C : Cases)
    Items.push_back(C.Address);
  const json Reply = Lookup(Items);
  // ASSERT, because Reply is indexed by case below.
  ASSERT_EQ(Reply.size(), std::size(Cases));

  int CitiesSeen = 0;
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const auto& C = Cases[I];
    const json& Element = Reply[I];
    SCOPED_TRACE(C.Address);
    EXPECT_EQ(Element.at("item"), C.Address);
    // Checks the Known flag against the database itself, using the presence of /continent/code.
    EXPECT_EQ(MmdbLookup(C.Address, "/continent/code").has_value(), C.Known);
    if (!C.Known) {
      EXPECT_FALSE(Element.contains("info")) << Element;
      continue;
    }
    ASSERT_TRUE(Element.contains("info")) << Element;
    for (const char* Path : Paths) {
      SCOPED_TRACE(Path);
      const auto Expected = MmdbLookup(C.Address, Path);
      const json::json_pointer Pointer(Path);
      // A path the database lacks for this address must be absent from the reply too.
      if (!Expected) {
        EXPECT_FALSE(Element["info"].contains(Pointer));
        continue;
      }
      ASSERT_TRUE(Element["info"].contains(Pointer));
      const json& Actual = Element["info"][Pointer];
      // mmdblookup prints floats with six decimals, so an exact comparison would fail. The
      // tolerance covers that rounding.
      if (Expected->is_number_float())
        EXPECT_NEAR(Actual.get<double>(), Expected->get<double>(), 1e-6);  // printed with %f
      else
        EXPECT_EQ(Actual, *Expected);
    }
    // The bool adds 0 or 1.
    CitiesSeen += Element["info"].contains(json::json_pointer("/city/names/en"));
  }
  EXPECT_GE(CitiesSeen, 3) << "the fixed entries should include cities";
}

// Each record carries its network from the range tables beside the database.
TEST_F(GeoServiceTest, RecordsCarryTheirNetworks) {
  // Reads the range tables from the asn directory beside the database, independently of the
  // server.
  const auto Networks = TNetworkTable::Open(TestDataDir() + "/asn");
  const std::vector<std::string> Items = {"8.8.8.8", "2001:4860:4860::8888", "81.2.69.142", "192.0.2.1"};
  const json Reply = Lookup(Items);
  int Carried = 0;
  for (size_t I = 0; I < Items.size(); ++I) {
    SCOPED_TRACE(Items[I]);
    const auto Network = Networks->Find(Items[I]);
    const json::json_pointer Traits("/info/traits");
    // An address outside the tables may still have traits, but no autonomous system number among
    // them.
    if (!Network) {
      EXPECT_FALSE(Reply[I].contains(Traits) && Reply[I][Traits].contains("autonomous_system_number"))
          << Reply[I];
      continue;
    }
    ++Carried;
    EXPECT_EQ(Reply[I][Traits]["autonomous_system_number"], Network->Number);
    EXPECT_EQ(Reply[I][Traits]["autonomous_system_organization"], Network->Organization);
  }
  EXPECT_GE(Carried, 2) << "the public resolvers' networks are in the tables";
}

TEST_F(GeoServiceTest, ElementsFollowItemsInOrderWithRepeats) {
  struct Case {
    const char* Item;
    bool HasInfo;
  };
  // Each item is echoed as sent. Only text that parses as an address held by the database gets
  // info.
  const Case Cases[] = {
      {"216.160.83.56", true},
      {"*", false},  // a silent hop's text
      {"81.2.69.142", true},
      {"216.160.83.56", true},  // a router met twice
      {"", false},
      {"router.example", false},
      {"2A02:C7F::1", true},  // upper case is still an address, and echoed as sent
      {"192.0.2.1", false},
      {"127.1", false},         // shorthand that inet_pton refuses
      {"fe80::1%eth0", false},  // zone suffix
      {"81.2.69.142 ", false},  // nothing is trimmed
      {"Säffle", false},
  };
  std::vector<std::string> Items;
  for (const auto& C : Cases)
    Items.push_back(C.Item);
  const json Reply = Lookup(Items);
  ASSERT_EQ(Reply.size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(Cases[I].Item);
    EXPECT_EQ(Reply[I].at("item"), Cases[I].Item);
    EXPECT_EQ(Reply[I].contains("info"), Cases[I].HasInfo) << Reply[I];
  }
  // A repeated item yields an identical element.
  EXPECT_EQ(Reply[0], Reply[3]);
  // The upper-case spelling gets the same info as its lower-case form.
  EXPECT_EQ(Reply[6]["info"], Lookup({"2a02:c7f::1"})[0]["info"]);
  // An empty items array still gets a 200 with an empty array, since Lookup checks the status.
  EXPECT_EQ(Lookup({}), json::array());
}

TEST_F(GeoServiceTest, BadRequestsGetAReasonAndTheServiceStaysUp) {
  // The loop runs kMaxGeoItems + 1 times, with a comma before every item but the first, so the
  // list is one over the limit.
  std::string TooManyItems = R"({"version":1,"target":"192.0.2.1","items":[)";
  for (size_t I = 0; I <= kMaxGeoItems; ++I)
    TooManyItems += std::string(I ? "," : "") + "\"192.0.2.1\"";
  TooManyItems += "]}";
  const std::string Good = R"({"version":1,"target":"192.0.2.1","items":["192.0.2.1"]})";
  // Good plus (limit − size + 1) spaces is exactly kMaxGeoRequestBytes + 1 bytes. Trailing spaces
  // keep the JSON valid, so only the size is refused.
  const std::string JustOverLimit = Good + std::string(kMaxGeoRequestBytes - Good.size() + 1, ' ');
  const std::string FarOverLimit = Good + std::string(1024 * 1024, ' ');

  struct Case {
    const char* Name;
    const char* Method;
    const char* Path;
    std::string Body;
    long Status;
    const char* Reason;  // a part of the "error" text
  };
  const Case Cases[] = {
      {"not JSON", "POST", kGeoPath, "{\"version\":1,", 400, "not valid JSON"},
      {"empty body", "POST", kGeoPath, "", 400, "not valid JSON"},
      {"not UTF-8", "POST", kGeoPath, "{\"version\":1,\"target\":\"\xff\",\"items\":[]}", 400, "UTF-8"},
      {"overlong UTF-8", "POST", kGeoPath, "{\"version\":1,\"target\":\"\xc0\xaf\",\"items\":[]}", 400,
       "UTF-8"},
      {"lone surrogate escape", "POST", kGeoPath, R"({"version":1,"target":"\ud800","items":[]})", 400,
       "not valid JSON"},
      {"number out of range", "POST", kGeoPath, R"({"version":1e400,"target":"x","items":[]})", 400,
       "out of range"},
      {"array, not object", "POST", kGeoPath, R"([1])", 400, "must be a JSON object"},
      {"version 2", "POST", kGeoPath, R"({"version":2,"target":"x","items":[]})", 400,
       "unsupported version 2"},
      {"version as text", "POST", kGeoPath, R"({"version":"1","target":"x","items":[]})", 400,
       "\"version\" must be a number"},
      {"no version", "POST", kGeoPath, R"({"target":"x","items":[]})", 400, "missing member \"version\""},
      {"no target", "POST", kGeoPath, R"({"version":1,"items":[]})", 400, "missing member \"target\""},
      {"target a number", "POST", kGeoPath, R"({"version":1,"target":5,"items":[]})", 400,
       "\"target\" must be a string"},
      {"no items", "POST", kGeoPath, R"({"version":1,"target":"x"})", 400, "missing member \"items\""},
      {"items an object", "POST", kGeoPath, R"({"version":1,"target":"x","items":{}})", 400,
       "\"items\" must be an array"},
      {"item a number", "POST", kGeoPath, R"({"version":1,"target":"x","items":["192.0.2.1",7]})", 400,
       "items[1] must be a string"},
      {"item null", "POST", kGeoPath, R"({"version":1,"target":"x","items":[null]})", 400,
       "items[0] must be a string"},
      {"too many items", "POST", kGeoPath, TooManyItems, 413, "too many items: 513"},
      {"body just over the limit", "POST", kGeoPath, JustOverLimit, 413, "over the limit"},
      {"body far over the limit", "POST", kGeoPath, FarOverLimit, 413, "over the limit"},
      {"GET on the lookup", "GET", kGeoPath, "", 405, "use POST"},
      {"PUT on the lookup", "PUT", kGeoPath, Good, 405, "use POST"},
      {"DELETE on the map", "DELETE", kMapPath, "", 405, "use GET"},
      {"POST on the map", "POST", kMapPath, Good, 405, "use GET"},
      {"POST on the health check", "POST", kHealthPath, Good, 405, "use GET"},
      {"unknown path", "GET", "/maps/api/other", "", 404, "no such path: /maps/api/other"},
      {"unknown script", "POST", "/scripts/orbitrace/other.php", Good, 404, "no such path"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Reply = Fetch({.Method = C.Method, .Url = Url(C.Path), .Body = C.Body});
    // A transport failure ends this case before its body is read.
    ASSERT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
    EXPECT_EQ(Reply.Status, C.Status) << Reply.Body;
    EXPECT_EQ(Reply.ContentType, "application/json");
    const json Doc = json::parse(Reply.Body, nullptr, false);
    // Every refusal must be a JSON object whose "error" is a string.
    ASSERT_TRUE(Doc.is_object() && Doc.contains("error") && Doc["error"].is_string()) << Reply.Body;
    EXPECT_NE(Doc["error"].get<std::string>().find(C.Reason), std::string::npos) << Doc["error"];
  }
  // After all the refusals, health and a good lookup must still be served.
  EXPECT_EQ(Get(Url(kHealthPath)).Status, 200);
  EXPECT_EQ(Post(Url(kGeoPath), Good).Status, 200);
}

TEST_F(GeoServiceTest, ConcurrentLookupsGetTheSameAnswers) {
  constexpr int kThreads = 4;
  constexpr int kRequestsPerThread = 25;
  const std::string Body = Request({"81.2.69.142", "2a02:c7f::1", "216.160.83.56", "*"}).dump();
  // The single-threaded reply is the baseline that every concurrent reply must match byte for
  // byte.
  const std::string Expected = Post(Url(kGeoPath), Body).Body;
  ASSERT_FALSE(Expected.empty());
  // One counter per thread, so no two threads write the same element. They are read only after
  // every join.
  std::vector<int> Mismatches(kThreads, 0);
  std::vector<std::thread> Workers;
  for (int T = 0; T < kThreads; ++T)
    Workers.emplace_back([&, T] {
      for (int I = 0; I < kRequestsPerThread; ++I) {
        const auto Reply = Post(Url(kGeoPath), Body);
        // Counts a wrong status or any difference in the body.
        Mismatches[T] += Reply.Status != 200 || Reply.Body != Expected;
      }
    });
  // Joining before the checks makes the workers' counts visible and complete.
  for (auto& W : Workers)
    W.join();
  for (int T = 0; T < kThreads; ++T)
    EXPECT_EQ(Mismatches[T], 0) << "thread " << T;
}

TEST(GeoServiceWithoutData, AnswersUnavailableWithTheReason) {
  TTempDir Empty;
  const auto Services = TLocalServices::Start({.DataDir = Empty.Path()});
  // Without a database the lookup is refused with 503, and the reason names the data directory.
  const auto Geo = Post(Services->BaseUrl() + kGeoPath, R"({"version":1,"target":"x","items":[]})");
  EXPECT_EQ(Geo.Status, 503);
  EXPECT_EQ(Geo.ContentType, "application/json");
  const std::string GeoError = json::parse(Geo.Body, nullptr, false).value("error", "");
  EXPECT_NE(GeoError.find("cannot open geolocation database " + Empty.Path()), std::string::npos) << GeoError;

  const auto Map = Get(Services->BaseUrl() + kMapPath + "?size=64x64");
  EXPECT_EQ(Map.Status, 503);
  EXPECT_TRUE(json::parse(Map.Body, nullptr, false).contains("error")) << Map.Body;

  // Health stays 200 and "ok" while reporting geo as something other than "ok". value("geo", "ok")
  // defaults to "ok", so a missing geo member fails the check.
  const auto Health = Get(Services->BaseUrl() + kHealthPath);
  EXPECT_EQ(Health.Status, 200);
  const json HealthDoc = json::parse(Health.Body, nullptr, false);
  EXPECT_EQ(HealthDoc.value("status", ""), "ok");
  EXPECT_NE(HealthDoc.value("geo", "ok"), "ok");
}

TEST(DefaultDataDir, EnvironmentFirstThenTheSourceTree) {
  const char* Saved = std::getenv("ORBITRACE_DATA_DIR");
  // Copied now, because setenv below may invalidate the pointer getenv returned.
  const std::string Kept = Saved ? Saved : "";
  setenv("ORBITRACE_DATA_DIR", "/srv/orbitrace-data", 1);
  EXPECT_EQ(DefaultDataDir(), "/srv/orbitrace-data");
  setenv("ORBITRACE_DATA_DIR", "", 1);  // set but empty counts as unset
  EXPECT_EQ(DefaultDataDir(), TestDataDir());
  unsetenv("ORBITRACE_DATA_DIR");
  EXPECT_EQ(DefaultDataDir(), TestDataDir());
  // Restores the variable only if it was set; otherwise the unsetenv above leaves it unset.
  if (Saved)
    setenv("ORBITRACE_DATA_DIR", Kept.c_str(), 1);
}

}  // namespace
}  // namespace orbitrace::test
