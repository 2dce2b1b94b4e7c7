#include "Trace.WatchTable.h"

#include "Core.PrintableText.h"
#include "IPUtil.Unreachable.h"
#include "Trace.Format.h"
#include "Trace.WatchReport.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orbitrace {

namespace {

// The full table's host column is at least this wide, so that short hosts line up.
constexpr size_t kMinHostWidth = 24;
// A narrow table cuts hosts down to this before a figure goes: an IPv4 address with the
// mark of an unreachable.
constexpr size_t kNarrowestHost = 16;
// "  1  ": the hop's number and the gap before the host.
constexpr size_t kHopWidth = 5;
// Between the last figure and the verdict.
constexpr size_t kVerdictGap = 2;
const char* const kEllipsis = "\xe2\x80\xa6";  // U+2026

// The figures' columns, after the host: header, width, and the rank in which a narrow
// table keeps them (0 longest): loss and the mean tell most, the spread least.
struct TColumn {
  const char* Header;
  size_t Width;
  size_t Keep;
};
constexpr TColumn kColumns[] = {{"Loss%", 7, 0}, {"Snt", 6, 2},  {"Last", 8, 3},  {"Avg", 8, 1},
                                {"Best", 8, 4},  {"Wrst", 8, 5}, {"StDev", 8, 6}, {"Jitter", 8, 7}};
constexpr size_t kFigures = std::size(kColumns);
const std::string kVerdictHeader = "Verdict";
// Where the lines under a row (other responders, place) start: below the host.
const std::string kUnderRow = "       ";
// Where a wrapped reason goes on.
const std::string kReasonIndent = "    ";

// Characters, not bytes: names may hold letters of any script.
size_t TextWidth(const std::string& Text) {
  return static_cast<size_t>(std::count_if(
      Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

// Text in at most Width characters, its end replaced by an ellipsis when it is cut.
std::string FitText(const std::string& Text, size_t Width) {
  if (TextWidth(Text) <= Width)
    return Text;
  if (Width == 0)
    return {};
  size_t Characters = 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if ((static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80 && Characters++ == Width - 1)
      return Text.substr(0, I) + kEllipsis;
  return Text;
}

std::string PadRight(const std::string& Text, size_t Width) {
  const size_t Have = TextWidth(Text);
  return Have >= Width ? Text : Text + std::string(Width - Have, ' ');
}

std::string PadLeft(const std::string& Text, size_t Width) {
  const size_t Have = TextWidth(Text);
  return Have >= Width ? " " + Text : std::string(Width - Have, ' ') + Text;
}

// Parts joined by Gap into lines of at most Width characters (0: one line), the later
// lines after Indent. A part longer than a line stays whole: the terminal cuts it.
std::vector<std::string> Wrap(const std::vector<std::string>& Parts, const std::string& Gap, size_t Width,
                              const std::string& Indent) {
  std::vector<std::string> Lines(1);
  for (const std::string& Part : Parts) {
    std::string& Line = Lines.back();
    if (Line.empty())
      Line += Part;
    else if (Width == 0 || TextWidth(Line) + Gap.size() + TextWidth(Part) <= Width)
      Line += Gap + Part;
    else
      Lines.push_back(Indent + Part);
  }
  return Lines;
}

std::vector<std::string> WordsOf(const std::string& Text) {
  std::vector<std::string> Words;
  size_t At = 0;
  for (size_t Space; (Space = Text.find(' ', At)) != std::string::npos; At = Space + 1)
    if (Space > At)
      Words.push_back(Text.substr(At, Space - At));
  if (At < Text.size())
    Words.push_back(Text.substr(At));
  return Words;
}

// An address, the mark of the unreachable it reported, and its name when it has one.
std::string HostText(const TRouteState& State, const TIPAddr& Address, TUnreachable Unreachable = {}) {
  std::string Text = Address.ToString();
  if (Unreachable != TUnreachable::None)
    Text += " " + std::string(UnreachableMark(Unreachable));
  if (const std::string* Name = State.Name(Address))
    Text += "  " + PrintableText(*Name);
  return Text;
}

// The hop row's host: its main responder, marked when the hop reported an unreachable.
std::string RowHostText(const TRouteState& State, int32_t Ttl) {
  const TIPAddr* Main = State.Hops()[Ttl - 1].MainResponder();
  return Main ? HostText(State, *Main, HopUnreachable(State, Ttl)) : std::string("*");
}

std::string SilentRunText(int32_t Count) {
  return std::to_string(Count) + (Count == 1 ? " silent hop" : " silent hops");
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

// Which columns a table shows, and how wide its host column is.
struct TLayout {
  size_t HostWidth = 0;
  std::array<bool, kFigures> Shown{};
  bool Verdict = true;
  size_t VerdictWidth = 0;  // with its gap
};

// HostNeeded: the widest host text; VerdictWidth: the verdict column's, with its gap.
TLayout FitLayout(size_t HostNeeded, size_t VerdictWidth, size_t Width) {
  TLayout Layout;
  Layout.Shown.fill(true);
  Layout.VerdictWidth = VerdictWidth;
  Layout.HostWidth = std::max(kMinHostWidth, HostNeeded);
  if (Width == 0)
    return Layout;
  const auto Fixed = [&Layout] {
    size_t Sum = kHopWidth + (Layout.Verdict ? Layout.VerdictWidth : 0);
    for (size_t I = 0; I < kFigures; ++I)
      Sum += Layout.Shown[I] ? kColumns[I].Width : 0;
    return Sum;
  };
  // 1. the host narrows, down to its floor; 2. then figures go, the least read first;
  // 3. the verdict last, when even the loss does not fit beside the host.
  const size_t Floor = std::min(HostNeeded, kNarrowestHost);
  for (size_t Keep = kFigures; Keep-- > 0 && Fixed() + Floor > Width;)
    for (size_t I = 0; I < kFigures; ++I)
      if (kColumns[I].Keep == Keep)
        Layout.Shown[I] = false;
  if (Fixed() + Floor > Width)
    Layout.Verdict = false;
  Layout.HostWidth = std::min(Layout.HostWidth, Width >= Fixed() + Floor ? Width - Fixed() : Floor);
  return Layout;
}

std::string HeaderLine(const TLayout& Layout) {
  std::string Header = "Hop  " + PadRight("Host", Layout.HostWidth);
  for (size_t I = 0; I < kFigures; ++I)
    if (Layout.Shown[I])
      Header += PadLeft(kColumns[I].Header, kColumns[I].Width);
  if (Layout.Verdict)
    Header += std::string(kVerdictGap, ' ') + kVerdictHeader;
  return Header;
}

// A row: the TTL, the host cut to its column, the figures shown (blank when none are
// given) and the verdict's word.
std::string Row(int32_t Ttl, const std::string& Host, const std::vector<std::string>& Cells, TVerdict Verdict,
                const TLayout& Layout) {
  std::string Line =
      PadLeft(std::to_string(Ttl), 3) + "  " + PadRight(FitText(Host, Layout.HostWidth), Layout.HostWidth);
  for (size_t I = 0; I < kFigures; ++I)
    if (Layout.Shown[I])
      Line += PadLeft(I < Cells.size() ? Cells[I] : std::string(), kColumns[I].Width);
  if (Layout.Verdict)
    Line += std::string(kVerdictGap, ' ') + std::string(VerdictWord(Verdict));
  return Line;
}

std::vector<std::string> HopCells(const THopStats& Hop, const std::locale& Locale) {
  const bool Answered = Hop.Received() > 0;
  const auto Ms = [&](double Us) { return Answered ? FormatFixed(Us / 1000, 1, Locale) : std::string("-"); };
  return {FormatFixed(Hop.LossPercent(), 1, Locale),
          FormatGrouped(static_cast<double>(Hop.Sent()), Locale),
          Ms(Hop.LastUs()),
          Ms(Hop.AverageUs()),
          Ms(Hop.BestUs()),
          Ms(Hop.WorstUs()),
          Ms(Hop.StdDevUs()),
          Ms(Hop.JitterUs())};
}

// The lines under a hop's row: its other responders, then its main responder's place.
void AddUnderRow(const TRouteState& State, const THopStats& Hop, const std::locale& Locale,
                 std::vector<std::string>& Lines) {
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

// "Hops: 4", or "Hops: 3, then 5 silent": the silent TTLs are no hops of the route.
std::string HopsText(const TRouteState& State) {
  if (State.SilentRun() == 0)
    return HopsLabel(static_cast<uint32_t>(State.Length()));
  return "Hops: " + std::to_string(ListedHops(State)) + ", then " + std::to_string(State.SilentRun()) +
         " silent";
}

// Text wrapped at its spaces to Width (0: as it is).
void AddWrapped(const std::string& Text, size_t Width, std::vector<std::string>& Lines) {
  if (Width == 0) {
    Lines.push_back(Text);
    return;
  }
  for (std::string& Line : Wrap(WordsOf(Text), " ", Width, kReasonIndent))
    Lines.push_back(std::move(Line));
}

// The reasons of every listed hop whose verdict is not ok, of the route's end when an
// answer ended it, and of the silent run once.
void AddReasons(const TRouteState& State, const std::vector<THopVerdict>& Verdicts, size_t Width,
                std::vector<std::string>& Lines) {
  const auto Add = [&](const std::string& Hops, TVerdict Verdict, const std::string& Reason) {
    AddWrapped(Hops + ": " + std::string(VerdictName(Verdict)) + ": " + PrintableText(Reason), Width, Lines);
  };
  const int32_t Listed = ListedHops(State);
  for (int32_t Ttl = 1; Ttl <= Listed && static_cast<size_t>(Ttl) <= Verdicts.size(); ++Ttl) {
    const THopVerdict& Verdict = Verdicts[Ttl - 1];
    const bool RouteEnd = Ttl == Listed && State.SilentRun() == 0;
    if ((Verdict.Verdict != TVerdict::Ok || RouteEnd) && !Verdict.Reason.empty())
      Add("hop " + std::to_string(Ttl), Verdict.Verdict, Verdict.Reason);
  }
  if (State.SilentRun() > 0)
    Add(SilentRunLabel(State), TVerdict::Unresponsive, SilentRunReason(State));
}

}  // namespace

std::vector<std::string> WatchTableLines(const TRouteState& State, const std::locale& Locale, size_t Width) {
  std::vector<std::string> Lines =
      Wrap({"Target: " + State.Target().ToString(),
            "Started: " + (State.Rounds() > 0 ? UtcTimeText(State.Started()) : std::string("-")),
            "Rounds: " + FormatGrouped(static_cast<double>(State.Rounds()), Locale),
            "Interval: " + IntervalText(State, Locale)},
           "  ", Width, "");

  const int32_t Listed = ListedHops(State);
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  const auto VerdictOf = [&Verdicts](int32_t Ttl) {
    return static_cast<size_t>(Ttl) <= Verdicts.size() ? Verdicts[Ttl - 1] : THopVerdict{};
  };
  size_t HostNeeded = TextWidth("Host");
  size_t VerdictWidth = kVerdictHeader.size();
  for (int32_t Ttl = 1; Ttl <= Listed; ++Ttl) {
    HostNeeded = std::max(HostNeeded, TextWidth(RowHostText(State, Ttl)));
    VerdictWidth = std::max(VerdictWidth, VerdictWord(VerdictOf(Ttl).Verdict).size());
  }
  if (State.SilentRun() > 0) {
    HostNeeded = std::max(HostNeeded, TextWidth(SilentRunText(State.SilentRun())));
    VerdictWidth = std::max(VerdictWidth, VerdictWord(TVerdict::Unresponsive).size());
  }
  const TLayout Layout = FitLayout(HostNeeded, kVerdictGap + VerdictWidth, Width);

  Lines.push_back(HeaderLine(Layout));
  for (int32_t Ttl = 1; Ttl <= Listed; ++Ttl) {
    const THopStats& Hop = State.Hops()[Ttl - 1];
    Lines.push_back(Row(Ttl, RowHostText(State, Ttl), HopCells(Hop, Locale), VerdictOf(Ttl).Verdict, Layout));
    AddUnderRow(State, Hop, Locale, Lines);
  }
  if (State.SilentRun() > 0)
    Lines.push_back(Row(Listed + 1, SilentRunText(State.SilentRun()), {}, TVerdict::Unresponsive, Layout));

  const TWatchSummary Summary = State.Summary();
  Lines.push_back(DistanceLine(Summary.DistanceMetres, Locale));
  Lines.push_back(HopsText(State));
  for (const std::string& Note : ImplausibleNotes(State.ImplausibleHops()))
    AddWrapped(Note, Width, Lines);
  for (int32_t Ttl = 1; Ttl <= Listed; ++Ttl) {
    const TIPAddr* Main = State.Hops()[Ttl - 1].MainResponder();
    TLocationItem* Location = nullptr;
    if (Main && State.Locations().TryGetValue(*Main, Location) && Location->NameHint() &&
        !Location->NameHint()->Rejected.empty())
      AddWrapped(RejectedHintNote(Ttl, *Main, *Location->NameHint()), Width, Lines);
  }
  AddReasons(State, Verdicts, Width, Lines);
  // What is still wider (a place's line, a word longer than a line) is cut visibly.
  if (Width > 0)
    for (std::string& Line : Lines)
      Line = FitText(Line, Width);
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
