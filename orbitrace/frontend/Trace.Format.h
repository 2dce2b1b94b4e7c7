#pragma once

// What the command-line trace prints: hop lines, places, summary labels worded like the
// window's, and the one JSON document of --json.

#include "Core.Routing.Plausibility.h"
#include "Core.Routing.Records.h"
#include "Trace.ProbeChoice.h"

#include <cstdint>
#include <locale>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

// The user's regional settings for numbers (LC_ALL, LC_NUMERIC, LANG); the classic
// locale when they name one this machine does not have.
std::locale UserLocale();

// Rounded to a whole number (halves away from zero) and grouped with the thousands
// separator of Locale.
std::string FormatGrouped(double Value, const std::locale& Locale);
// Rounded to Decimals places (halves away from zero), grouped as FormatGrouped groups,
// with the decimal point of Locale.
std::string FormatFixed(double Value, int Decimals, const std::locale& Locale);

// "Distance: 1,235km [767mi]", "Round-trip time: 187ms", "Hops: 12"; a zero leaves
// just the words, the colon and one space. A target that Answered within the same
// millisecond reads "Round-trip time: <1ms"; one that did not leaves the time empty.
std::string DistanceLabel(uint32_t Distance, const std::locale& Locale);
std::string RoundTripLabel(uint32_t Rtt, bool Answered);
std::string HopsLabel(uint32_t Hops);
// The distance as a terminal's line: the label, or, when no two hops were placed, words
// that say so rather than a label left empty.
std::string DistanceLine(uint32_t Distance, const std::locale& Locale);

// "Berlin, Germany", "Germany", "Europe", or empty.
std::string PlaceText(const TLocationItem& Location);
// "Berlin, Germany  AS64500 Example Net": the place and the network that are known, made
// printable (PrintableText); empty when neither is. A place that a host name gave says
// so: "Frankfurt am Main, Germany (from its name)  AS64500 Example Net".
std::string PlaceAndNetworkText(const TLocationItem& Location);
// "    192.0.2.1  Berlin, Germany  AS64500 Example Net": the place and the network that
// are known, under the hop line; empty when neither is. Their text is the service's,
// so its control characters are shown as "\xNN" (PrintableText).
std::string PlaceLine(const TIPAddr& Address, const TLocationItem& Location);

// "TTL  address  RTTms", or "TTL  *" for a silent hop. The time has one decimal in the
// numbers of Locale, as the watch's table has ("0.4ms", "12.3ms"), from the hop's
// microseconds where it has them; a hop that reported an unreachable has its mark after
// it ("0.4ms !H", UnreachableMark). A hop probed on several flows adds its other
// responders, in whole milliseconds: "  also 198.51.100.9 4ms, ...".
std::string HopLine(int32_t Ttl, const TComputerItem& Hop,
                    const std::locale& Locale = std::locale::classic());

// The hop's time in milliseconds: its microseconds where it has them, else its whole
// milliseconds.
double HopRttMs(const TComputerItem& Hop);

// The target's time in milliseconds (HopRttMs of the last hop) when the route ended
// with its answer; nothing otherwise.
std::optional<double> TargetRttMs(const TComputerList& ComputerList);

// What a hop reported: for a prOther hop its Unreachable (Other where the probe service
// could not say which), None for any other hop.
TUnreachable HopKind(const TComputerItem& Hop);

const char* PingResultName(TPingResult Result);

struct TTraceSummary {
  uint32_t Distance = 0;
  std::optional<double> Rtt;  // milliseconds (TargetRttMs); nothing when the target did not answer
  uint32_t Hops = 0;
};

struct TTraceMap {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Scale = 0;
  size_t Bytes = 0;
};

// The notes printed under the place lines: one per hop whose place cannot be true,
// printable as PlaceLine is.
std::vector<std::string> ImplausibleNotes(const TComputerList& ComputerList,
                                          const TLocationList& LocationList);
std::vector<std::string> ImplausibleNotes(const std::vector<TImplausibleHop>& Hops);

// "Not placed by its name: hop 2 (198.51.100.2): syd (Sydney, AU) is ...": a host name's
// hint that the route's times refused, printable as PlaceLine is.
std::string RejectedHintNote(int32_t Ttl, const TIPAddr& Address, const THintRecord& Hint);
// One RejectedHintNote per answering hop whose name's hint was refused, in hop order.
std::vector<std::string> RejectedHintNotes(const TComputerList& ComputerList,
                                           const TLocationList& LocationList);

// The --json document of one run; a hop's location is null when it has no entry or
// its entry is blank. A hop whose answer (result "other") was an unreachable report
// carries "unreachable" after "rtt": its kind's name (UnreachableName). The summary's
// "rtt" is the target's time in milliseconds with its decimals, or null when the target
// did not answer. A hop probed on several flows lists them all in "responders"
// (address, rtt, flows, location), its main one first. A located hop carries "plausible", and
// "implausible_reason" when its place cannot be true. With Names (address text to name), every answering hop
// carries "name": its name, or null; without, no hop carries the member. With Probe,
// "probe" after "target" says what was sent (ProbeJson).
std::string TraceReportJson(const std::string& Target, const TComputerList& ComputerList,
                            const TLocationList& LocationList, const std::optional<TTraceSummary>& Summary,
                            const std::optional<TTraceMap>& Map, const std::optional<std::string>& Error,
                            const std::optional<std::map<std::string, std::string>>& Names = std::nullopt,
                            const std::optional<TProbeUsed>& Probe = std::nullopt);

}  // namespace orbitrace
