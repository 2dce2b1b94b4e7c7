/*
 * Parses orbitrace-trace's command line into TTraceOptions and returns either an empty string or a
 * message for the user. ParseTraceArguments walks the arguments once, setting fields and checking
 * each value's form and range as it goes. Afterwards it picks the mode: --name-hints, --history,
 * or a trace or watch. For a trace or watch it adds the default alert rules, checks the number of
 * targets and finally runs CheckCombination. That last step catches options that are valid alone
 * but conflict with others.
 */
#include "Trace.Options.h"

#include "Core.Routing.Threads.h"
#include "Core.Watch.Thread.h"

namespace orbitrace {

// Printed verbatim for --help; the options and ranges it lists are enforced by the parser and
// checks below, not derived from this text.
const char* const kTraceUsage =
    "usage: orbitrace-trace [-6] [-n] [PROBES] [--json] [--map FILE] [--size WxH] [--parallel[=N]] TARGET\n"
    "       orbitrace-trace [-6] [-n] [PROBES] [--json | --csv] (--rounds N | --watch) [--interval SECONDS]\n"
    "                       [--max-unknown N] [--alert RULE]... [--alert-default] [--alert-exec CMD]\n"
    "                       TARGET...\n"
    "       orbitrace-trace --name-hints < NAMES\n"
    "       orbitrace-trace --history TARGET --since PERIOD [--until PERIOD] [--json | --csv]\n"
    "       orbitrace-trace --help\n"
    "  TARGET      host name, address, or web address (only its host is used)\n"
    "  -6          look the name up as IPv6\n"
    "  -n          numbers only: no reverse lookups of the hops' addresses\n"
    "PROBES: [-P icmp|udp|tcp] [-p PORT] [--classic] [--flows N]\n"
    "  -P KIND     ICMP echo (the default), UDP datagrams or TCP SYNs; UDP and TCP need no\n"
    "              privilege. Without -P, a machine that allows no ICMP echo gets UDP\n"
    "  -p PORT     the destination port (UDP 33434, TCP 443 by default)\n"
    "  --classic   UDP: a destination port per probe, instead of one flow throughout\n"
    "  --flows N   UDP, TCP: each TTL on N flows at once (1 to 32), listing every responder\n"
    "  --json      print one JSON document at the end instead of lines\n"
    "  --map FILE  write the map image to FILE\n"
    "  --size WxH  map size to ask for (default 640x640)\n"
    "  --parallel[=N]  up to N probes in flight (1 to 29, default 16); the hops, their\n"
    "              order and the route's end are the same as one probe at a time\n"
    "  --rounds N  probe the route N times, then print per hop loss, times, jitter and a\n"
    "              verdict as a table (or --json, or --csv)\n"
    "  TARGET...   with --rounds or --watch, up to 16 targets, each watched on its own\n"
    "  --watch     probe until interrupted (Ctrl+C): a live table on a terminal (with\n"
    "              --json or --csv too), a line per round otherwise; the report when it\n"
    "              ends (with --rounds, after N)\n"
    "  --interval SECONDS  time between rounds (at least 0.1, default 1)\n"
    "  --max-unknown N  with --rounds or --watch: silent TTLs in a row, after the last hop\n"
    "              that answered, at which a round stops looking for the route's end (1 to\n"
    "              29, default 5); the table shows them as one row\n"
    "  --csv       the report as CSV, a row per hop\n"
    "  --alert RULE  with --rounds or --watch, repeated: tell on standard error when a rule\n"
    "              fires and when it resolves, and exit with 3 if one fired: loss>N%/WINDOW,\n"
    "              p95>Xms/WINDOW, forward-loss, route-change, unreachable (the last three\n"
    "              with an optional /WINDOW, 1m by default); WINDOW as 30s, 5m or 1h\n"
    "  --alert-default  the rules loss>5%/5m and unreachable/1m, beside any --alert\n"
    "  --alert-exec CMD  run CMD with /bin/sh -c for each alert, its JSON on standard input\n"
    "  --name-hints  for each host name on standard input (one a line), the city its name\n"
    "              gives, as a JSON object a line; no trace\n"
    "  --no-history  with --rounds or --watch: keep no history of this run; otherwise every\n"
    "              round is kept in $XDG_DATA_HOME/orbitrace/history.sqlite (or\n"
    "              ~/.local/share/...; ORBITRACE_HISTORY names another file)\n"
    "  --history-keep ROUNDS,MINUTES  every round is kept for ROUNDS, then per-minute figures\n"
    "              until MINUTES (default 7d,90d)\n"
    "  --history TARGET  the kept figures of TARGET per hop from --since to --until (or\n"
    "              now); a PERIOD counts back from now: 90s, 30m, 2h, 7d. No probes\n"
    "Services: ORBITRACE_GEO_URL and ORBITRACE_MAP_URL (base URLs, e.g. an orbitrace-server);\n"
    "  for one not set, the program's own service on a loopback port. ORBITRACE_CA_FILE: an\n"
    "  extra CA bundle to trust for HTTPS.\n";

namespace {

// Larger maps are refused by any map service, and the sides must fit its numbers.
constexpr int32_t kMaxMapSide = 4096;

// Empty text counts as not digits, so a missing value fails here instead of reaching std::stoi,
// which would throw on it.
bool IsDigits(const std::string& Text) {
  return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

// "--parallel" alone or "--parallel=N", N from 1 to kMaxTtl.
bool ParseParallel(const std::string& Argument, int32_t& Parallel) {
  // The bare flag means the default count, with no value taken from the next argument.
  if (Argument == "--parallel") {
    Parallel = kDefaultParallelProbes;
    return true;
  }
  // Takes the text after "=", kept to two digits so std::stoi cannot overflow. "--parallel=16"
  // gives 16. "--parallel=" is empty and refused. "--parallel=0" fails the lower bound.
  const std::string Digits = Argument.substr(std::string("--parallel=").size());
  if (!IsDigits(Digits) || Digits.size() > 2)
    return false;
  Parallel = std::stoi(Digits);
  return Parallel >= 1 && Parallel <= kMaxTtl;
}

bool ParseSize(const std::string& Text, TSize& Size) {
  // The single 'x' must have digits on both sides. A second 'x' would land in H and is refused
  // below.
  const size_t X = Text.find('x');
  if (X == std::string::npos || X == 0 || X + 1 >= Text.size())
    return false;
  if (Text.find_first_not_of("0123456789x") != std::string::npos)
    return false;
  const std::string W = Text.substr(0, X), H = Text.substr(X + 1);
  // Five digits per side keep std::stoi in range. "640x480" gives {640, 480}, while "99999x1"
  // passes these checks and fails the kMaxMapSide bound.
  if (W.size() > 5 || H.size() > 5 || H.find('x') != std::string::npos)
    return false;
  Size = {std::stoi(W), std::stoi(H)};
  return Size.cx > 0 && Size.cy > 0 && Size.cx <= kMaxMapSide && Size.cy <= kMaxMapSide;
}

// "--name VALUE" or "--name=VALUE": true when Arg is the option, with Value set (empty
// when the value is missing).
bool OptionValue(const std::string& Name, int Argc, const char* const* Argv, int& I, std::string& Value) {
  // Only an exact match or the name followed by "=" counts, so "--history" never matches
  // "--history-keep" or "--historyX". In the space form, the next argument is taken whatever it
  // is, even one starting with '-'.
  const std::string Arg = Argv[I];
  if (Arg == Name) {
    Value = I + 1 < Argc ? Argv[++I] : "";
    return true;
  }
  if (Arg.rfind(Name + "=", 0) == 0) {
    Value = Arg.substr(Name.size() + 1);
    return true;
  }
  return false;
}

// What the options together may not mean; empty when they fit.
std::string CheckCombination(const TTraceOptions& Options) {
  // Checks run in order, and the first conflict found is the one reported.
  if (Options.Json && Options.Csv)
    return "--json and --csv are two forms of one report: choose one";
  // A watch sends each round's probes at once and draws no map, so these single-trace options are
  // refused with it.
  if (Options.Watching()) {
    if (!Options.MapFile.empty() || Options.Size)
      return "--map and --size belong to a single trace, not to --rounds or --watch";
    if (Options.Parallel != 1)
      return "--parallel belongs to a single trace: a watch sends each round's probes at once";
  }
  if (Options.Probe.Port != 0 && Options.Probe.Kind == pkICMP)
    return "-p PORT needs -P udp or -P tcp: ICMP echo has no port";
  if (Options.Probe.ClassicUdp && Options.Probe.Kind != pkUDP)
    return "--classic needs -P udp";
  if (Options.Flows > 1 && Options.Probe.Kind == pkICMP)
    return "--flows needs -P udp or -P tcp: flows differ by their ports, and ICMP echo has none";
  if (Options.Probe.ClassicUdp && Options.Flows > 1)
    return "--classic changes the flow with every probe; --flows needs UDP's steady flows";
  if (!Options.AlertExec.empty() && Options.Alerts.empty() && !Options.AlertDefault)
    return "--alert-exec needs --alert RULE or --alert-default";
  // Past here the command is a single trace: options that act across rounds are refused.
  if (Options.Watching())
    return {};
  if (!Options.Alerts.empty() || Options.AlertDefault)
    return "--alert watches a route: it needs --rounds N or --watch";
  if (Options.Interval)
    return "--interval needs --rounds N or --watch";
  if (Options.MaxUnknown)
    return "--max-unknown belongs to the watch: it needs --rounds N or --watch";
  if (Options.Csv)
    return "--csv needs --rounds N or --watch";
  return {};
}

// --history reads what is kept: it probes nothing and takes no target of its own.
std::string CheckHistory(const TTraceOptions& Options) {
  // --history reads kept figures only, so any positional target or probing mode conflicts with it.
  if (!Options.Target.empty() || Options.Watching() || !Options.MapFile.empty())
    return "--history prints what is kept: no other target, --rounds, --watch or --map with it";
  if (Options.Since.empty())
    return "--history needs --since PERIOD (90s, 30m, 2h, 7d)";
  if (Options.Json && Options.Csv)
    return "--json and --csv are two forms of one report: choose one";
  return {};
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& Text) {
  // Whole must be one to seven digits and the fraction, if a point is present, one to three
  // digits. The fraction is padded with zeros to three places to give milliseconds. "2.25" gives
  // Whole "2" and Fraction "25", padded to "250", so 2000 + 250 = 2250 ms. "0.5" gives 500 ms.
  // ".5" and "1." are refused, since an empty part is not digits.
  const size_t Point = Text.find('.');
  const std::string Whole = Text.substr(0, Point);
  const std::string Fraction = Point == std::string::npos ? "" : Text.substr(Point + 1);
  if (!IsDigits(Whole) || Whole.size() > 7 || (Point != std::string::npos && !IsDigits(Fraction)) ||
      Fraction.size() > 3)
    return std::nullopt;
  const int64_t Millis =
      std::stoll(Whole) * 1000 + (Fraction.empty() ? 0 : std::stoll((Fraction + "00").substr(0, 3)));
  return std::chrono::milliseconds(Millis);
}

std::string ParseTraceArguments(int Argc, const char* const* Argv, TTraceOptions& Options) {
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    std::string Value;
    if (Arg == "-6") {
      Options.IPv6 = true;
    } else if (Arg == "-n") {
      Options.Numeric = true;
    } else if (Arg == "--json") {
      Options.Json = true;
    } else if (Arg == "--csv") {
      Options.Csv = true;
    } else if (Arg == "--watch") {
      Options.Watch = true;
    } else if (Arg == "--name-hints") {
      Options.NameHints = true;
    } else if (Arg == "--no-history") {
      Options.NoHistory = true;
    } else if (OptionValue("--history-keep", Argc, Argv, I, Value)) {
      Options.HistoryKeep = Value;
    } else if (OptionValue("--history", Argc, Argv, I, Value)) {
      // Empty means "--history" came last, or "--history=" had nothing after the sign.
      if (Value.empty())
        return "--history needs a target";
      Options.History = Value;
    } else if (OptionValue("--since", Argc, Argv, I, Value)) {
      Options.Since = Value;
    } else if (OptionValue("--until", Argc, Argv, I, Value)) {
      Options.Until = Value;
    } else if (Arg == "--map" && I + 1 < Argc) {
      Options.MapFile = Argv[++I];
    } else if (Arg == "--size" && I + 1 < Argc) {
      TSize Size;
      if (!ParseSize(Argv[++I], Size))
        return "--size needs WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxMapSide);
      Options.Size = Size;
    } else if (Arg == "--parallel" || Arg.rfind("--parallel=", 0) == 0) {
      // ParseParallel gets the whole argument, since the value sits after "=" and is never a
      // separate word.
      if (!ParseParallel(Arg, Options.Parallel))
        return "--parallel=N needs N from 1 to " + std::to_string(kMaxTtl);
    } else if (OptionValue("-P", Argc, Argv, I, Value)) {
      const auto Kind = ProbeKindFromName(Value);
      if (!Kind)
        return "-P needs icmp, udp or tcp, not '" + Value + "'";
      Options.Probe.Kind = *Kind;
      // Records that -P was given even when it names icmp, the default kind, which tells an
      // explicit choice apart from the default.
      Options.ProbeChosen = true;
    } else if (OptionValue("-p", Argc, Argv, I, Value)) {
      // The length check comes first in the chain, so std::stoi never sees more than five digits
      // and cannot throw.
      if (!IsDigits(Value) || Value.size() > 5 || std::stoi(Value) < 1 || std::stoi(Value) > 65535)
        return "-p needs a port from 1 to 65535, not '" + Value + "'";
      Options.Probe.Port = static_cast<uint16_t>(std::stoi(Value));
    } else if (Arg == "--classic") {
      Options.Probe.ClassicUdp = true;
    } else if (OptionValue("--flows", Argc, Argv, I, Value)) {
      if (!IsDigits(Value) || Value.size() > 2 || std::stoi(Value) < 1 || std::stoi(Value) > kMaxFlows)
        return "--flows needs N from 1 to " + std::to_string(kMaxFlows) + ", not '" + Value + "'";
      Options.Flows = std::stoi(Value);
    } else if (OptionValue("--rounds", Argc, Argv, I, Value)) {
      // At most ten digits fit in an unsigned long long, so std::stoull cannot throw before the
      // range check.
      if (!IsDigits(Value) || Value.size() > 10 || std::stoull(Value) < 1 ||
          std::stoull(Value) > kMaxWatchRounds)
        return "--rounds needs a whole number from 1 to " + std::to_string(kMaxWatchRounds) + ", not '" +
               Value + "'";
      Options.Rounds = std::stoull(Value);
    } else if (OptionValue("--interval", Argc, Argv, I, Value)) {
      const auto Interval = ParseSeconds(Value);
      // ParseSeconds checks the form; the bounds come from the watch constants, with
      // kMaxWatchInterval shown in whole seconds in the message.
      if (!Interval || *Interval < kMinWatchInterval || *Interval > kMaxWatchInterval)
        return "--interval needs seconds from 0.1 to " + std::to_string(kMaxWatchInterval.count() / 1000) +
               " (at most three decimals, e.g. 0.5), not '" + Value + "'";
      Options.Interval = *Interval;
    } else if (OptionValue("--max-unknown", Argc, Argv, I, Value)) {
      if (!IsDigits(Value) || Value.size() > 2 || std::stoi(Value) < 1 || std::stoi(Value) > kMaxTtl)
        return "--max-unknown needs N from 1 to " + std::to_string(kMaxTtl) +
               " (silent TTLs in a row), not '" + Value + "'";
      Options.MaxUnknown = std::stoi(Value);
    } else if (OptionValue("--alert", Argc, Argv, I, Value)) {
      const TAlertRuleParse Rule = ParseAlertRule(Value);
      if (!Rule.Rule)
        return Rule.Error;
      Options.Alerts.push_back(*Rule.Rule);
    } else if (Arg == "--alert-default") {
      Options.AlertDefault = true;
    } else if (OptionValue("--alert-exec", Argc, Argv, I, Value)) {
      if (Value.empty())
        return "--alert-exec needs a command";
      Options.AlertExec = Value;
    } else if (Arg == "--") {
      // Exactly one argument must follow "--", and no target may come before it; that argument
      // becomes the target even if it starts with '-'. "-- -x" is accepted, while "host -- x" is
      // refused.
      if (I + 2 != Argc || !Options.Target.empty())
        return "one target after --";
      Options.Target = Argv[++I];
      Options.Targets.push_back(Options.Target);
    } else if (!Arg.empty() && Arg[0] == '-') {
      return "unknown option or missing value: " + Arg;
    } else {
      // The first positional argument is also kept in Target; every positional one goes to Targets
      // in order.
      if (Options.Target.empty())
        Options.Target = Arg;
      Options.Targets.push_back(Arg);
    }
  }
  // Argc of 2 counts the program name and the flag itself, so any other argument is refused.
  if (Options.NameHints)
    return Argc == 2 ? "" : "--name-hints takes no other argument: it reads host names from standard input";
  // --history gets only its own checks; the trace rules below do not apply to it.
  if (!Options.History.empty())
    return CheckHistory(Options);
  if (!Options.Since.empty() || !Options.Until.empty())
    return "--since and --until belong to --history TARGET";
  if (Options.Target.empty())
    return "no target";
  // Default rules go after the parsed --alert rules, whatever the order on the command line.
  if (Options.AlertDefault)
    for (const std::string& Text : DefaultAlertRules())
      Options.Alerts.push_back(*ParseAlertRule(Text).Rule);
  // The message names the first two targets, so the user sees which words were read as targets.
  if (Options.Targets.size() > 1 && !Options.Watching())
    return "one target only: " + Options.Targets[0] + " or " + Options.Targets[1] +
           "? (several targets need --rounds N or --watch)";
  if (Options.Targets.size() > kMaxWatchTargets)
    return "at most " + std::to_string(kMaxWatchTargets) + " targets at once, not " +
           std::to_string(Options.Targets.size());
  // Only a command that passed every mode check reaches the combination rules.
  return CheckCombination(Options);
}

}  // namespace orbitrace
