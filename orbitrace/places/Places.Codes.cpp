/*
 * Holds the tables that codes from router names are matched against and gives them out through
 * three functions. MetroCodes returns the metro table, each code with its cities in order of
 * likelihood. ClliRegions scans the region rows in table order and returns every row whose letters
 * match, so letters shared by a state or province and a country give several regions. IsStopWord
 * looks a token up in a set that is built once from the space-separated word list and holds views
 * into that literal, which lives as long as the program.
 */
#include "Places.Codes.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace orbitrace {

// The vector is a function-local static built on the first call, and C++ runs that initialisation
// only once even when several threads make the first call together; every call returns a view of
// that same vector, so the span stays valid for the rest of the run.
std::span<const TMetroCode> MetroCodes() {
  // The views in each entry point into string literals, so the table owns no text of its own and
  // each city list is tried in the order written.
  static const std::vector<TMetroCode> kCodes = {
      {"lon", {{"london", "GB"}}},
      {"nyc", {{"newyorkcity", "US"}}},
      {"chi", {{"chicago", "US"}}},
      {"par", {{"paris", "FR"}}},
      {"tyo", {{"tokyo", "JP"}}},
      {"sto", {{"stockholm", "SE"}}},
      {"mil", {{"milan", "IT"}}},
      {"was", {{"washingtondc", "US"}}},
      {"osa", {{"osaka", "JP"}}},
      {"rom", {{"rome", "IT"}}},
      {"bjs", {{"beijing", "CN"}}},
      {"sel", {{"seoul", "KR"}}},
      {"mow", {{"moscow", "RU"}}},
      {"yto", {{"toronto", "CA"}}},
      {"ymq", {{"montreal", "CA"}}},
      {"yea", {{"edmonton", "CA"}}},
      {"bue", {{"buenosaires", "AR"}}},
      {"rio", {{"riodejaneiro", "BR"}}},
      {"sao", {{"saopaulo", "BR"}}},
      {"bhz", {{"belohorizonte", "BR"}}},
      {"jkt", {{"jakarta", "ID"}}},
      {"ber", {{"berlin", "DE"}}},
      {"buh", {{"bucharest", "RO"}}},
      {"dtt", {{"detroit", "US"}}},
      {"spk", {{"sapporo", "JP"}}},
      {"rkv", {{"reykjavik", "IS"}}},
      // Airport codes of other places that operators use for a data-centre city.
      {"ash", {{"ashburn", "US"}}},
      {"sjo", {{"sanjose", "US"}}},
  };
  return kCodes;
}

namespace {

// One row of the region table: two lowercase letters and the country and first-level division they
// stand for, all views into literals so that the whole table can be constexpr.
struct TRegionRow {
  std::string_view Letters;
  TClliRegion Region;
};

// US states and DC as the postal codes that GeoNames uses for them; Canada's provinces
// by GeoNames' numbers; countries as operators abbreviate them in these codes.
constexpr TRegionRow kRegions[] = {
    {"al", {"US", "AL"}}, {"ak", {"US", "AK"}}, {"az", {"US", "AZ"}}, {"ar", {"US", "AR"}},
    {"ca", {"US", "CA"}}, {"co", {"US", "CO"}}, {"ct", {"US", "CT"}}, {"de", {"US", "DE"}},
    {"dc", {"US", "DC"}}, {"fl", {"US", "FL"}}, {"ga", {"US", "GA"}}, {"hi", {"US", "HI"}},
    {"id", {"US", "ID"}}, {"il", {"US", "IL"}}, {"in", {"US", "IN"}}, {"ia", {"US", "IA"}},
    {"ks", {"US", "KS"}}, {"ky", {"US", "KY"}}, {"la", {"US", "LA"}}, {"me", {"US", "ME"}},
    {"md", {"US", "MD"}}, {"ma", {"US", "MA"}}, {"mi", {"US", "MI"}}, {"mn", {"US", "MN"}},
    {"ms", {"US", "MS"}}, {"mo", {"US", "MO"}}, {"mt", {"US", "MT"}}, {"ne", {"US", "NE"}},
    {"nv", {"US", "NV"}}, {"nh", {"US", "NH"}}, {"nj", {"US", "NJ"}}, {"nm", {"US", "NM"}},
    {"ny", {"US", "NY"}}, {"nc", {"US", "NC"}}, {"nd", {"US", "ND"}}, {"oh", {"US", "OH"}},
    {"ok", {"US", "OK"}}, {"or", {"US", "OR"}}, {"pa", {"US", "PA"}}, {"ri", {"US", "RI"}},
    {"sc", {"US", "SC"}}, {"sd", {"US", "SD"}}, {"tn", {"US", "TN"}}, {"tx", {"US", "TX"}},
    {"ut", {"US", "UT"}}, {"vt", {"US", "VT"}}, {"va", {"US", "VA"}}, {"wa", {"US", "WA"}},
    {"wv", {"US", "WV"}}, {"wi", {"US", "WI"}}, {"wy", {"US", "WY"}}, {"pr", {"PR", ""}},
    {"ab", {"CA", "01"}}, {"bc", {"CA", "02"}}, {"mb", {"CA", "03"}}, {"nb", {"CA", "04"}},
    {"nf", {"CA", "05"}}, {"nl", {"CA", "05"}}, {"ns", {"CA", "07"}}, {"on", {"CA", "08"}},
    {"pe", {"CA", "09"}}, {"qc", {"CA", "10"}}, {"pq", {"CA", "10"}}, {"sk", {"CA", "11"}},
    {"ge", {"DE", ""}},   {"gm", {"DE", ""}},   {"de", {"DE", ""}},   {"en", {"GB", "ENG"}},
    {"uk", {"GB", ""}},   {"gb", {"GB", ""}},   {"nl", {"NL", ""}},   {"fr", {"FR", ""}},
    {"se", {"SE", ""}},   {"it", {"IT", ""}},   {"sp", {"ES", ""}},   {"es", {"ES", ""}},
    {"sz", {"CH", ""}},   {"ch", {"CH", ""}},   {"at", {"AT", ""}},   {"au", {"AT", ""}},
    {"au", {"AU", ""}},   {"be", {"BE", ""}},   {"dk", {"DK", ""}},   {"fi", {"FI", ""}},
    {"no", {"NO", ""}},   {"pl", {"PL", ""}},   {"ie", {"IE", ""}},   {"pt", {"PT", ""}},
    {"cz", {"CZ", ""}},   {"hu", {"HU", ""}},   {"gr", {"GR", ""}},   {"ro", {"RO", ""}},
    {"bg", {"BG", ""}},   {"jp", {"JP", ""}},   {"ja", {"JP", ""}},   {"hk", {"HK", ""}},
    {"sg", {"SG", ""}},   {"si", {"SG", ""}},   {"kr", {"KR", ""}},   {"ks", {"KR", ""}},
    {"tw", {"TW", ""}},   {"cn", {"CN", ""}},   {"br", {"BR", ""}},   {"mx", {"MX", ""}},
    {"ar", {"AR", ""}},   {"za", {"ZA", ""}},   {"nz", {"NZ", ""}},   {"ae", {"AE", ""}},
    {"il", {"IL", ""}},   {"ru", {"RU", ""}},   {"tr", {"TR", ""}},   {"lu", {"LU", ""}},
    {"in", {"IN", ""}},
};

// Space-separated, so that the list reads as the words it holds.
constexpr std::string_view kStopWords =
    // interfaces and their kinds
    "ae xe ge et be so pos lo vl vlan gi te hu bundle port eth ether ethernet tengig tengige "
    "hundredgige gig tge hge fge fe loopback lag lacp irb vlanif tunnel tun gre ipv inet mgmt oob "
    "channel portchannel ethtrunk trunk bond bvi svi vif sub ifl uplink link links ix pni peer "
    "peering transit xconnect cross uni nni "
    // router and switch roles
    "cr ccr rcr agr rur cor acr dcr core tcore icore edge br bb bbr bdr border agg aggr acc access "
    "ear mpr xcr icr csr asr esr hsr lsr ipr per pe ce gw gateway gate rtr router sw switch swt csw "
    "asw dsw tor spine leaf fw firewall lb cs dis dist bar car rar mar sar ipc crs mx mxr cpe bng "
    "bras lns lac nat cgn pop hub node backbone metro ibone cbr ebr ibr lbr tbr igr ier isr "
    // protocols, networks and operators' infrastructure words
    "bgp mpls ldp vrf vpn wan lan net nets network ntwk inter internet global telecom cloud fiber "
    "fibre cable tele tel ip atlas gin zip eqx equinix dc datacenter colo pod rack cab hall room "
    "floor suite cage bldg campus site zone area region rgn reg rdc pdc idc "
    // reverse-DNS filler
    "static dynamic dyn dhcp pool dsl adsl vdsl xdsl ftth fttx ppp pppoe cust customer customers "
    "client clients subscriber res biz business ent enterprise rev reverse inaddr arpa ptr host "
    "hosts hosted hosting server srv svc service services ded dedicated vps vm mail smtp www web "
    "ftp dns ns ntp isp broadband mobile mob wireless wifi lte gprs unassigned unused reserved "
    "generic default public private pvt prv pub user users home office infra infrastructure mgt "
    "manage management monitor test lab dev prod local localhost example invalid com org edu gov "
    "int info "
    // words of router names that are also the names of towns
    "central centre center north south east west main city town new old big the and one two ten "
    "hundred fast giga tera nexus juniper cisco arista nokia huawei alcatel primary secondary "
    "backup spare virtual vip anycast unicast multicast cdn cache proxy relay media voice video "
    "data storage compute cluster ring mesh";

const std::unordered_set<std::string_view>& StopWords() {
  static const std::unordered_set<std::string_view> kWords = [] {
    std::unordered_set<std::string_view> Words;
    std::string_view Rest = kStopWords;
    // Each pass takes the text up to the next space as a word and drops that word and its space
    // from Rest; for "ae xe ge" the passes insert "ae" and "xe", then find no space and insert
    // "ge" whole.
    while (!Rest.empty()) {
      const size_t Space = Rest.find(' ');
      // A space at the very front means two spaces in a row; the empty word between them is
      // skipped, so an empty token is never a stop word.
      if (Space != 0)
        Words.insert(Rest.substr(0, Space));
      // No space left: substr(0, npos) above has already taken the rest as the last word.
      if (Space == std::string_view::npos)
        break;
      Rest.remove_prefix(Space + 1);
    }
    return Words;
  }();
  return kWords;
}

}  // namespace

// A linear scan over the whole table that returns matches in table order: "de" gives the US state
// DE first, then Germany, and "nl" Canada's region 05 first, then the Netherlands. Matching is
// exact and case-sensitive, so uppercase letters, or letters of another length, give an empty
// vector.
std::vector<TClliRegion> ClliRegions(std::string_view Letters) {
  std::vector<TClliRegion> Regions;
  for (const TRegionRow& Row : kRegions)
    if (Row.Letters == Letters)
      Regions.push_back(Row.Region);
  return Regions;
}

// An exact, case-sensitive lookup; the first call also builds the set, so it costs more than the
// later ones.
bool IsStopWord(std::string_view Token) {
  return StopWords().contains(Token);
}

}  // namespace orbitrace
