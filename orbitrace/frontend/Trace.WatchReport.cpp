/*
 * Turns a watch's route state into its reports: one JSON document, and CSV rows built from the
 * same per-hop JSON objects. HopsJson walks TTL 1 to ListedHops, pairing each hop with its verdict
 * and its implausibility reason. HopJson writes that hop's counts, its times as milliseconds, its
 * verdict and its location. CsvRows reads one field per WatchCsvColumns entry from each hop
 * object, falling back to its location's members. After the listed hops, CsvRows adds one row for
 * the trailing silent run.
 */
#include "Trace.WatchReport.h"

#include "Core.PrintableText.h"
#include "IPUtil.Unreachable.h"
#include "Trace.LocationJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>

namespace orbitrace {

namespace {

using ojson = nlohmann::ordered_json;

// Microseconds as milliseconds, to the microsecond that was measured.
double Milliseconds(double Us) {
  // Rounds to whole microseconds first: 1234.6 µs gives 1235 / 1000 = 1.235 ms.
  return std::round(Us) / 1000;
}

// Rounded(12.34567, 3): the scale is 1000, round(12345.67) is 12346, and the result is 12.346.
double Rounded(double Value, double Places) {
  const double Scale = std::pow(10.0, Places);
  return std::round(Value * Scale) / Scale;
}

// A time that only exists once the hop has answered.
ojson MillisecondsOrNull(bool Answered, double Us) {
  // A hop with nothing received has no times; a 0 would read as a real 0 ms, so null is written.
  return Answered ? ojson(Milliseconds(Us)) : ojson(nullptr);
}

ojson HopJson(const TRouteState& State, int32_t Ttl, const THopVerdict& Verdict, bool WithNames,
              const std::string* ImplausibleReason) {
  // Ttl counts from 1, so the hop for Ttl sits at index Ttl - 1.
  const THopStats& Hop = State.Hops()[Ttl - 1];
  const TIPAddr* Main = Hop.MainResponder();
  const bool Answered = Hop.Received() > 0;
  ojson Entry;
  Entry["ttl"] = Ttl;
  Entry["address"] = Main ? ojson(Main->ToString()) : ojson(nullptr);
  // The "name" member appears only with WithNames and a main responder; where the name is unknown
  // it is null.
  if (WithNames && Main) {
    const std::string* Name = State.Name(*Main);
    Entry["name"] = Name ? ojson(*Name) : ojson(nullptr);
  }
  // At the route's last hop, HopUnreachable prefers the kind that the route's end recorded.
  const TUnreachable Unreachable = HopUnreachable(State, Ttl);
  Entry["unreachable"] =
      Unreachable == TUnreachable::None ? ojson(nullptr) : ojson(std::string(UnreachableName(Unreachable)));
  ojson Responders = ojson::array();
  for (const TResponderCount& Responder : Hop.Responders())
    Responders.push_back({{"address", Responder.Address.ToString()}, {"received", Responder.Received}});
  Entry["responders"] = std::move(Responders);
  Entry["sent"] = Hop.Sent();
  Entry["received"] = Hop.Received();
  Entry["loss"] = Rounded(Hop.LossPercent(), 3);
  Entry["last"] = MillisecondsOrNull(Answered, Hop.LastUs());
  Entry["avg"] = MillisecondsOrNull(Answered, Hop.AverageUs());
  Entry["best"] = MillisecondsOrNull(Answered, Hop.BestUs());
  Entry["worst"] = MillisecondsOrNull(Answered, Hop.WorstUs());
  Entry["stddev"] = MillisecondsOrNull(Answered, Hop.StdDevUs());
  Entry["jitter"] = MillisecondsOrNull(Answered, Hop.JitterUs());
  Entry["jitter_mean"] = MillisecondsOrNull(Answered, Hop.MeanJitterUs());
  // value_or's 0 is written only for an answered hop whose PercentileUs gives nothing; an
  // unanswered hop writes null either way.
  Entry["p50"] = MillisecondsOrNull(Answered, Hop.PercentileUs(50).value_or(0));
  Entry["p95"] = MillisecondsOrNull(Answered, Hop.PercentileUs(95).value_or(0));
  Entry["verdict"] = std::string(VerdictName(Verdict.Verdict));
  Entry["verdict_reason"] = Verdict.Reason;
  TLocationItem* Location = nullptr;
  // Location is set back to null on a miss, so LocationJson sees no entry rather than whatever
  // TryGetValue left.
  if (!Main || !State.Locations().TryGetValue(*Main, Location))
    Location = nullptr;
  Entry["location"] = LocationJson(Location);
  // "plausible" appears only for a non-blank entry that has a place; LocationJson's non-null
  // result implies Location is non-null here.
  if (!Entry["location"].is_null() && Location->HasLocation()) {
    Entry["plausible"] = ImplausibleReason == nullptr;
    if (ImplausibleReason)
      Entry["implausible_reason"] = *ImplausibleReason;
  }
  return Entry;
}

ojson HopsJson(const TRouteState& State, bool WithNames) {
  // Verdicts may be shorter than the listed hops; a missing one is a default THopVerdict.
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  const std::vector<TImplausibleHop> Implausible = State.ImplausibleHops();
  // The cursor moves only on a match, so reasons pair with hops only when ImplausibleHops lists
  // them in ascending Index, each Index once.
  auto Next = Implausible.begin();
  ojson Hops = ojson::array();
  for (int32_t Ttl = 1; Ttl <= ListedHops(State); ++Ttl) {
    const std::string* Reason = nullptr;
    if (Next != Implausible.end() && Next->Index == static_cast<size_t>(Ttl - 1))
      Reason = &(Next++)->Reason;
    const THopVerdict Verdict =
        static_cast<size_t>(Ttl) <= Verdicts.size() ? Verdicts[Ttl - 1] : THopVerdict{};
    Hops.push_back(HopJson(State, Ttl, Verdict, WithNames, Reason));
  }
  return Hops;
}

std::string CsvField(const std::string& Text) {
  // Quoted only when needed; an inner quote is doubled, so a"b becomes "a""b".
  if (Text.find_first_of(",\"\r\n") == std::string::npos)
    return Text;
  std::string Quoted = "\"";
  for (const char C : Text)
    Quoted += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Quoted + "\"";
}

// A text field as a spreadsheet and a terminal may open it: controls shown as escapes,
// and a quote before a start that a spreadsheet would run as a formula (after stripping
// a tab or carriage return, for some). Numbers never come here: "-33.9" stays a number.
std::string CsvText(std::string_view Text) {
  constexpr std::string_view kFormulaStarts = "=+-@\t\r";
  // "-Foo" becomes "'-Foo"; the prefix is decided on the raw text, before PrintableText escapes a
  // leading tab or carriage return.
  const bool Formula = !Text.empty() && kFormulaStarts.find(Text.front()) != std::string_view::npos;
  return (Formula ? "'" : "") + PrintableText(Text);
}

std::string CsvValue(const ojson& Value) {
  // Null gives an empty field, strings pass through CsvText, and numbers and booleans are written
  // as JSON text: 12.346, true.
  if (Value.is_null())
    return {};
  if (Value.is_string())
    return CsvText(Value.get<std::string>());
  return Value.dump();
}

// The field of Column in a hop's JSON object.
std::string CsvHopField(const ojson& Hop, const std::string& Column) {
  if (Column == "responders") {
    std::string Joined;
    for (const auto& Responder : Hop["responders"])
      Joined += (Joined.empty() ? "" : " ") + Responder["address"].get<std::string>() + "=" +
                Responder["received"].dump();
    return CsvText(Joined);
  }
  // The hop's own members are checked first, so a column present in both the hop and the location
  // takes the hop's value.
  if (Hop.contains(Column))
    return CsvValue(Hop[Column]);
  const ojson& Location = Hop["location"];
  if (Location.is_null())
    return {};
  if (Column == "as_number" || Column == "as_organization")
    return Location["as"].is_null() ? std::string() : CsvValue(Location["as"][Column.substr(3)]);
  // A column found in neither the hop nor its location is left empty.
  return Location.contains(Column) ? CsvValue(Location[Column]) : std::string();
}

// The CSV's rows, with a "target" column at the end when Target is given.
std::string CsvRows(const TRouteState& State, const std::optional<std::string>& Target, bool WithHeader) {
  const std::vector<std::string>& Columns = WatchCsvColumns();
  std::string Text;
  // Every row, the header included, gets the target field last when Target is set, and ends in
  // CRLF.
  const auto AddRow = [&Text, &Target](const std::vector<std::string>& Fields, const std::string& Last) {
    for (size_t I = 0; I < Fields.size(); ++I)
      Text += (I ? "," : "") + CsvField(Fields[I]);
    if (Target)
      Text += "," + CsvField(Last);
    Text += "\r\n";
  };
  // The target is made printable once; CsvField still quotes it on each row.
  const std::string TargetField = Target ? CsvText(*Target) : std::string();
  if (WithHeader)
    AddRow(Columns, "target");
  // The CSV always asks for names, so its "name" column holds a name wherever one is known.
  for (const ojson& Hop : HopsJson(State, /*WithNames=*/true)) {
    std::vector<std::string> Fields;
    for (const std::string& Column : Columns)
      Fields.push_back(CsvHopField(Hop, Column));
    AddRow(Fields, TargetField);
  }
  // The trailing silent run gets one row of its own, with only ttl, verdict, verdict_reason and
  // silent_hops filled. Length 15 with SilentRun 3 gives ListedHops 12, so the row has ttl 13 and
  // silent_hops 3.
  if (State.SilentRun() > 0) {
    std::vector<std::string> Fields(Columns.size());
    for (size_t I = 0; I < Columns.size(); ++I) {
      if (Columns[I] == "ttl")
        Fields[I] = std::to_string(ListedHops(State) + 1);
      else if (Columns[I] == "verdict")
        Fields[I] = CsvText(VerdictName(TVerdict::Unresponsive));
      else if (Columns[I] == "verdict_reason")
        Fields[I] = CsvText(SilentRunReason(State));
      else if (Columns[I] == "silent_hops")
        Fields[I] = std::to_string(State.SilentRun());
    }
    AddRow(Fields, TargetField);
  }
  return Text;
}

}  // namespace

int32_t ListedHops(const TRouteState& State) {
  // Clamped at 0 when SilentRun exceeds Length.
  return std::max(State.Length() - State.SilentRun(), 0);
}

TUnreachable HopUnreachable(const TRouteState& State, int32_t Ttl) {
  // A TTL outside the hop list reports no unreachable.
  if (Ttl < 1 || static_cast<size_t>(Ttl) > State.Hops().size())
    return TUnreachable::None;
  // The route's end knows an unreachable whose kind the report did not say (Other).
  if (Ttl == State.Length() && State.End().Unreachable != TUnreachable::None)
    return State.End().Unreachable;
  return State.Hops()[Ttl - 1].Unreachable();
}

std::string SilentRunLabel(const TRouteState& State) {
  // Length 15 with SilentRun 3 reads "hops 13 to 15"; with SilentRun 1 it reads "hop 15".
  const int32_t First = ListedHops(State) + 1;
  return First == State.Length() ? "hop " + std::to_string(First)
                                 : "hops " + std::to_string(First) + " to " + std::to_string(State.Length());
}

std::string SilentRunReason(const TRouteState& State) {
  if (State.SilentRun() == 0)
    return {};
  // With no hop listed, the clause about the last answering hop is left out.
  return std::string("No reply in the latest round") +
         (ListedHops(State) > 0 ? ", after the last hop that answered" : "") +
         "; the watch looks no further for the route's end.";
}

std::string UtcTimeText(TWallClock::time_point At) {
  const auto Since = At.time_since_epoch();
  // floor rather than truncation keeps Millis in 0..999 even for times before the epoch.
  const auto Seconds = std::chrono::floor<std::chrono::seconds>(Since);
  const auto Millis = std::chrono::duration_cast<std::chrono::milliseconds>(Since - Seconds).count();
  const std::time_t Whole = static_cast<std::time_t>(Seconds.count());
  std::tm Utc{};
  gmtime_r(&Whole, &Utc);
  char Text[40];
  const size_t Length = std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &Utc);
  char Fraction[8];
  // Eight bytes hold ".123Z" and its terminating NUL.
  std::snprintf(Fraction, sizeof Fraction, ".%03dZ", static_cast<int>(Millis));
  return std::string(Text, Length) + Fraction;
}

std::string WatchReportJson(const TRouteState& State, bool WithNames, const std::optional<std::string>& Error,
                            const std::optional<TProbeUsed>& Probe) {
  ojson Document;
  Document["version"] = kWatchReportVersion;
  // Before the first round there is no start time, so "started" is null.
  Document["started"] = State.Rounds() > 0 ? ojson(UtcTimeText(State.Started())) : ojson(nullptr);
  Document["rounds"] = State.Rounds();
  // Interval's count divided by 1000, with its fraction kept: 1500 gives 1.5.
  Document["interval"] = static_cast<double>(State.Interval().count()) / 1000;
  Document["target"] = State.Target().ToString();
  if (Probe)
    Document["probe"] = ProbeJson(*Probe);
  Document["hops"] = HopsJson(State, WithNames);
  Document["silent_hops"] = State.SilentRun();
  ojson Changes = ojson::array();
  for (const TRouteChange& Change : State.RouteChanges())
    Changes.push_back({{"ttl", Change.Ttl},
                       {"from", Change.From.ToString()},
                       {"to", Change.To.ToString()},
                       {"at", UtcTimeText(Change.At)}});
  Document["route_changes"] = std::move(Changes);
  Document["route_change_count"] = State.RouteChangeCount();
  const TWatchSummary Summary = State.Summary();
  Document["summary"] = {
      {"distance", Summary.DistanceMetres},
      {"rtt", State.TargetReached() ? ojson(Milliseconds(Summary.TargetAverageUs)) : ojson(nullptr)},
      {"hops", ListedHops(State)}};
  Document["error"] = Error ? ojson(*Error) : ojson(nullptr);
  // Replace rather than throw on text that is not UTF-8 (a service's own names).
  return Document.dump(2, ' ', false, ojson::error_handler_t::replace);
}

const std::vector<std::string>& WatchCsvColumns() {
  // The column order is the CSV's layout: each name is a hop member, a location member, or a case
  // that CsvHopField or CsvRows handles.
  static const std::vector<std::string> kColumns = {
      "ttl", "address", "name", "responders", "sent", "received", "loss", "last", "avg", "best", "worst",
      "stddev", "jitter", "jitter_mean", "p50", "p95", "verdict", "verdict_reason", "lat", "long", "city",
      "country", "country_code", "continent", "continent_code", "as_number", "as_organization", "plausible",
      "implausible_reason",
      // Added later, so at the end: scripts may read by position.
      "unreachable", "silent_hops", "source", "accuracy_km"};
  return kColumns;
}

std::string WatchReportCsv(const TRouteState& State) {
  // No target column, and with a header row.
  return CsvRows(State, std::nullopt, true);
}

// Adds the target as a last column on every row; with WithHeader false only the hop rows are
// written.
std::string WatchReportCsv(const TRouteState& State, const std::string& Target, bool WithHeader) {
  return CsvRows(State, Target, WithHeader);
}

}  // namespace orbitrace
