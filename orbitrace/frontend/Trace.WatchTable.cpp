#include "Trace.WatchTable.h"

#include "Core.PrintableText.h"
#include "Trace.Format.h"
#include "Trace.WatchReport.h"

#include <algorithm>
#include <cstdio>

namespace orbitrace {

namespace {

constexpr size_t kMinHostWidth = 24;
// The numbers' columns, after the host: header and width.
struct TColumn {
  const char* Header;
  size_t Width;
};
constexpr TColumn kColumns[] = {{"Loss%", 7}, {"Snt", 6},   {"Last", 8},   {"Avg", 8},    {"Best", 8},
                                {"Wrst", 8},  {"StDev", 8}, {"Jitter", 8}, {"Verdict", 0}};
// Where the lines under a row (other responders, place) start: below the host.
const std::string kUnderRow = "       ";

// Characters, not bytes: names may hold letters of any script.
size_t TextWidth(const std::string& Text) {
  return static_cast<size_t>(std::count_if(
      Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

std::string PadRight(const std::string& Text, size_t Width) {
  const size_t Have = TextWidth(Text);
  return Have >= Width ? Text : Text + std::string(Width - Have, ' ');
}

std::string PadLeft(const std::string& Text, size_t Width) {
  const size_t Have = TextWidth(Text);
  return Have >= Width ? " " + Text : std::string(Width - Have, ' ') + Text;
}

// An address and, when it has one, its name.
std::string HostText(const TRouteState& State, const TIPAddr& Address) {
  std::string Text = Address.ToString();
  if (const std::string* Name = State.Name(Address))
    Text += "  " + PrintableText(*Name);
  return Text;
}

std::string IntervalText(const TRouteState& State, const std::locale& Locale) {
  std::string Text = FormatFixed(static_cast<double>(State.Interval().count()) / 1000, 3, Locale);
  const char Point = std::use_facet<std::numpunct<char>>(Locale).decimal_point();
  while (!Text.empty() && Text.back() == '0')
    Text.pop_back();
  if (!Text.empty() && Text.back() == Point)
    Text.pop_back();
  return Text + " s";
}

std::string HopRow(const TRouteState& State, int32_t Ttl, const THopVerdict& Verdict, size_t HostWidth,
                   const std::locale& Locale) {
  const THopStats& Hop = State.Hops()[Ttl - 1];
  const TIPAddr* Main = Hop.MainResponder();
  const bool Answered = Hop.Received() > 0;
  const auto Ms = [&](double Us) { return Answered ? FormatFixed(Us / 1000, 1, Locale) : std::string("-"); };
  const std::string Cells[] = {FormatFixed(Hop.LossPercent(), 1, Locale),
                               FormatGrouped(static_cast<double>(Hop.Sent()), Locale),
                               Ms(Hop.LastUs()),
                               Ms(Hop.AverageUs()),
                               Ms(Hop.BestUs()),
                               Ms(Hop.WorstUs()),
                               Ms(Hop.StdDevUs()),
                               Ms(Hop.JitterUs())};
  std::string Row = PadLeft(std::to_string(Ttl), 3) + "  " +
                    PadRight(Main ? HostText(State, *Main) : std::string("*"), HostWidth);
  for (size_t I = 0; I < std::size(Cells); ++I)
    Row += PadLeft(Cells[I], kColumns[I].Width);
  return Row + "  " + std::string(VerdictName(Verdict.Verdict));
}

}  // namespace

std::vector<std::string> WatchTableLines(const TRouteState& State, const std::locale& Locale) {
  std::vector<std::string> Lines;
  Lines.push_back("Target: " + State.Target().ToString() +
                  "  Started: " + (State.Rounds() > 0 ? UtcTimeText(State.Started()) : std::string("-")) +
                  "  Rounds: " + FormatGrouped(static_cast<double>(State.Rounds()), Locale) +
                  "  Interval: " + IntervalText(State, Locale));
  size_t HostWidth = kMinHostWidth;
  for (int32_t Ttl = 1; Ttl <= State.Length(); ++Ttl)
    if (const TIPAddr* Main = State.Hops()[Ttl - 1].MainResponder())
      HostWidth = std::max(HostWidth, TextWidth(HostText(State, *Main)));

  std::string Header = "Hop  " + PadRight("Host", HostWidth);
  for (const TColumn& Column : kColumns)
    Header += Column.Width ? PadLeft(Column.Header, Column.Width) : std::string("  ") + Column.Header;
  Lines.push_back(Header);

  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  const auto VerdictOf = [&Verdicts](int32_t Ttl) {
    return static_cast<size_t>(Ttl) <= Verdicts.size() ? Verdicts[Ttl - 1] : THopVerdict{};
  };
  for (int32_t Ttl = 1; Ttl <= State.Length(); ++Ttl) {
    const THopStats& Hop = State.Hops()[Ttl - 1];
    Lines.push_back(HopRow(State, Ttl, VerdictOf(Ttl), HostWidth, Locale));
    const TIPAddr* Main = Hop.MainResponder();
    for (const TResponderCount& Other : Hop.Responders())
      if (Main && Other.Address != *Main)
        Lines.push_back(kUnderRow + "+ " + HostText(State, Other.Address) + "  (" +
                        FormatGrouped(static_cast<double>(Other.Received), Locale) + " of " +
                        FormatGrouped(static_cast<double>(Hop.Received()), Locale) + " replies)");
    TLocationItem* Location = nullptr;
    if (Main && State.Locations().TryGetValue(*Main, Location)) {
      const std::string Place = PlaceAndNetworkText(*Location);
      if (!Place.empty())
        Lines.push_back(kUnderRow + Place);
    }
  }

  const TWatchSummary Summary = State.Summary();
  Lines.push_back(DistanceLabel(Summary.DistanceMetres, Locale));
  Lines.push_back(HopsLabel(static_cast<uint32_t>(Summary.Hops)));
  for (const std::string& Note : ImplausibleNotes(State.ImplausibleHops()))
    Lines.push_back(Note);
  for (int32_t Ttl = 1; Ttl <= State.Length(); ++Ttl) {
    const THopVerdict Verdict = VerdictOf(Ttl);
    if ((Verdict.Verdict != TVerdict::Ok || Ttl == State.Length()) && !Verdict.Reason.empty())
      Lines.push_back("hop " + std::to_string(Ttl) + ": " + std::string(VerdictName(Verdict.Verdict)) + ": " +
                      PrintableText(Verdict.Reason));
  }
  return Lines;
}

std::string WatchRoundLine(const TRouteState& State, const TRound& Round) {
  std::string Line = std::to_string(Round.Number);
  for (const TRoundProbe& Probe : Round.Probes) {
    if (Probe.Ttl < 1 || static_cast<size_t>(Probe.Ttl) > State.Hops().size())
      continue;
    char Field[64];
    const double Loss = State.Hops()[Probe.Ttl - 1].LossPercent();
    if (Probe.Result == prNone)
      std::snprintf(Field, sizeof Field, " %d:%.1f:*", Probe.Ttl, Loss);
    else
      std::snprintf(Field, sizeof Field, " %d:%.1f:%.3f", Probe.Ttl, Loss, Probe.RttUs / 1000.0);
    Line += Field;
  }
  return Line;
}

}  // namespace orbitrace
