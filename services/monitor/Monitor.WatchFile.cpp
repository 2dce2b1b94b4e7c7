/*
 * Reads the watch file, YAML with the single key targets holding a list of items, each of which
 * ReadItem turns into a TWatchSpec. Every check throws EWatchFileError with the line of the node
 * at fault. ParseWatchFile catches it, and yaml-cpp's own exceptions too, and clears any specs
 * already read, so a file gives either all its specs or none with "line N: reason". ReadWatchFile
 * adds reading from disk and puts the path before any error.
 */
#include "Monitor.WatchFile.h"

#include "Core.Watch.Thread.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>
#include <sstream>

namespace orbitrace {

namespace {

// The longest interval accepted, one hour.
constexpr std::chrono::milliseconds kMaxWatchInterval{3600 * 1000};
constexpr int kMaxPort = 65535;

// What a bad item says: thrown with the line of the node at fault.
struct EWatchFileError {
  int Line = 0;
  std::string Reason;
};

int LineOf(const YAML::Node& Node) {
  return Node.Mark().line + 1;  // yaml-cpp counts from 0
}

[[noreturn]] void Refuse(const YAML::Node& Node, const std::string& Reason) {
  throw EWatchFileError{LineOf(Node), Reason};
}

// A key given a list or a map is refused here, as is one left without a value, which yaml-cpp does
// not count as a scalar.
std::string Scalar(const YAML::Node& Node, const std::string& Key) {
  if (!Node.IsScalar())
    Refuse(Node, Key + " wants a single value");
  return Node.Scalar();
}

// A whole number from Low to High, digits only: yaml-cpp would take "0x10" and " 4".
int32_t Whole(const YAML::Node& Node, const std::string& Key, int32_t Low, int32_t High) {
  const std::string Text = Scalar(Node, Key);
  // The six-digit cap keeps stoi within int32_t; signs, spaces and hex are refused, while leading
  // zeros pass, so "007" reads as 7.
  if (Text.empty() || Text.size() > 6 || Text.find_first_not_of("0123456789") != std::string::npos)
    Refuse(Node, Key + " wants a number from " + std::to_string(Low) + " to " + std::to_string(High) +
                     ", not \"" + Text + "\"");
  const int32_t Value = std::stoi(Text);
  if (Value < Low || Value > High)
    Refuse(Node, Key + " wants a number from " + std::to_string(Low) + " to " + std::to_string(High) +
                     ", not " + Text);
  return Value;
}

TWatchSpec ReadItem(const YAML::Node& Item) {
  if (!Item.IsMap())
    Refuse(Item, "each item of targets wants keys (target: ADDRESS, ...)");
  TWatchSpec Spec;
  // The item's own line, kept with the spec.
  Spec.Line = LineOf(Item);
  bool HasTarget = false;
  bool HasPort = false;
  for (const auto& Pair : Item) {
    const std::string Key = Pair.first.as<std::string>();
    const YAML::Node& Value = Pair.second;
    if (Key == "target") {
      Spec.Target = Scalar(Value, Key);
      if (Spec.Target.empty())
        Refuse(Value, "target is empty");
      HasTarget = true;
    } else if (Key == "protocol") {
      const auto Kind = ProbeKindFromName(Scalar(Value, Key));
      if (!Kind)
        Refuse(Value, "protocol wants icmp, udp or tcp, not \"" + Value.Scalar() + "\"");
      Spec.Probe.Kind = *Kind;
    } else if (Key == "port") {
      // The cast cannot truncate, because Whole has already held the value to 1..65535.
      Spec.Probe.Port = static_cast<uint16_t>(Whole(Value, Key, 1, kMaxPort));
      HasPort = true;
    } else if (Key == "flows") {
      Spec.Flows = Whole(Value, Key, 1, kMaxFlows);
    } else if (Key == "interval") {
      const auto Interval = ParseWatchInterval(Scalar(Value, Key));
      if (!Interval)
        Refuse(Value,
               "interval wants a duration from 100ms to 1h (500ms, 1s, 5m), not \"" + Value.Scalar() + "\"");
      Spec.Interval = *Interval;
    } else if (Key == "alerts") {
      if (!Value.IsSequence())
        Refuse(Value, "alerts wants a list of rules ([\"loss>5%/5m\", route-change])");
      for (const auto& RuleNode : Value) {
        // Each rule must be a single value; its parse error is reported on the rule's own line.
        const TAlertRuleParse Parsed = ParseAlertRule(Scalar(RuleNode, "an alert"));
        if (!Parsed.Rule)
          Refuse(RuleNode, "alert \"" + RuleNode.Scalar() + "\": " + Parsed.Error);
        Spec.Alerts.push_back(*Parsed.Rule);
      }
    } else {
      Refuse(Pair.first, "unknown key \"" + Key + "\" (target, protocol, port, flows, interval, alerts)");
    }
  }
  // These checks run after every key has been read, so they hold whatever order the keys come in,
  // such as port written before protocol: icmp.
  if (!HasTarget)
    Refuse(Item, "an item without target");
  if (HasPort && Spec.Probe.Kind == pkICMP)
    Refuse(Item, "port goes with protocol udp or tcp");
  if (Spec.Flows > 1 && Spec.Probe.Kind == pkICMP)
    Refuse(Item, "flows goes with protocol udp or tcp");
  return Spec;
}

}  // namespace

// Joins target, probe kind, destination port and flow count with spaces, for example "host udp
// 33434 4".
std::string TWatchSpec::Key() const {
  return Target + " " + ProbeKindName(Probe.Kind) + " " + std::to_string(Probe.DestinationPort()) + " " +
         std::to_string(Flows);
}

// Reads leading digits followed by a unit of ms, s, m or h, so "500ms" gives 500 and "1.5s" is
// refused. The seven-digit cap keeps even 9999999h far within int64_t before the range check.
std::optional<std::chrono::milliseconds> ParseWatchInterval(const std::string& Text) {
  size_t Digits = 0;
  while (Digits < Text.size() && Text[Digits] >= '0' && Text[Digits] <= '9')
    ++Digits;
  if (Digits == 0 || Digits > 7)
    return std::nullopt;
  const int64_t Number = std::stoll(Text.substr(0, Digits));
  const std::string Unit = Text.substr(Digits);
  int64_t Ms = 0;
  if (Unit == "ms")
    Ms = Number;
  else if (Unit == "s")
    Ms = Number * 1000;
  else if (Unit == "m")
    Ms = Number * 60 * 1000;
  else if (Unit == "h")
    Ms = Number * 3600 * 1000;
  else
    return std::nullopt;
  const std::chrono::milliseconds Interval(Ms);
  if (Interval < kMinWatchInterval || Interval > kMaxWatchInterval)
    return std::nullopt;
  return Interval;
}

TWatchFileParse ParseWatchFile(const std::string& Text) {
  TWatchFileParse Parse;
  try {
    const YAML::Node Root = YAML::Load(Text);
    // Root is const, so looking up targets here adds no key to it.
    if (!Root.IsMap() || !Root["targets"])
      Refuse(Root, "the file wants a list under targets:");
    const YAML::Node Targets = Root["targets"];
    // Any top-level key other than targets is refused.
    for (const auto& Pair : Root)
      if (Pair.first.as<std::string>() != "targets")
        Refuse(Pair.first, "unknown key \"" + Pair.first.as<std::string>() + "\" (targets)");
    if (!Targets.IsSequence())
      Refuse(Targets, "targets wants a list of items (- target: ADDRESS)");
    // The count is checked before any item is read.
    if (Targets.size() > kMaxWatchTargets)
      Refuse(Targets, "more than " + std::to_string(kMaxWatchTargets) + " targets");
    // The target's text is its series' label, so it names one watch only.
    std::set<std::string> Seen;
    for (const auto& Item : Targets) {
      TWatchSpec Spec = ReadItem(Item);
      // Duplicates are judged by the target text alone, so the same target with another protocol
      // or port is still refused.
      if (!Seen.insert(Spec.Target).second)
        Refuse(Item,
               "target " + Spec.Target + " is listed twice (its figures are told apart by the target alone)");
      Parse.Specs.push_back(std::move(Spec));
    }
  } catch (const EWatchFileError& E) {
    // Specs read before the fault are dropped, so a faulty file gives none.
    Parse.Specs.clear();
    Parse.Error = "line " + std::to_string(E.Line) + ": " + E.Reason;
  } catch (const YAML::Exception& E) {
    Parse.Specs.clear();
    // yaml-cpp's marks count lines from 0, like the nodes' marks.
    Parse.Error = "line " + std::to_string(E.mark.line + 1) + ": " + E.msg;
  }
  return Parse;
}

TWatchFileParse ReadWatchFile(const std::string& Path) {
  // Binary mode hands the bytes to the YAML parser unchanged.
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    TWatchFileParse Parse;
    Parse.Error = "cannot read " + Path;
    return Parse;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  TWatchFileParse Parse = ParseWatchFile(Text.str());
  if (!Parse.Error.empty())
    Parse.Error = Path + ": " + Parse.Error;
  return Parse;
}

}  // namespace orbitrace
