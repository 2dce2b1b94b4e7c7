/*
 * Picks the probe a run sends and writes the one it used into the JSON report.
 */
#include "Trace.ProbeChoice.h"

namespace orbitrace {

TProbeChoice ChooseProbe(const TProbeSpec& Wanted, bool Chosen, TAddrType Family,
                         const TIcmpAllowedQuery& IcmpAllowed) {
  // An ICMP probe the user chose is kept as it is, even where IcmpAllowed says no.
  if (Wanted.Kind != pkICMP || Chosen || IcmpAllowed(Family))
    return {Wanted, {}};
  TProbeChoice Choice;
  // The fallback starts from a default TProbeSpec, so its port is DestinationPort()'s default, not
  // any port that Wanted carried.
  Choice.Spec.Kind = pkUDP;
  Choice.Note =
      "ICMP echo may not be sent here (no ping socket allowed, no CAP_NET_RAW); tracing with UDP to port " +
      std::to_string(Choice.Spec.DestinationPort()) + " instead";
  return Choice;
}

nlohmann::ordered_json ProbeJson(const TProbeUsed& Probe) {
  using ojson = nlohmann::ordered_json;
  return {{"protocol", ProbeKindName(Probe.Spec.Kind)},
          {"port", Probe.Spec.Kind == pkICMP ? ojson(nullptr) : ojson(Probe.Spec.DestinationPort())},
          {"classic", Probe.Spec.ClassicUdp},
          {"flows", Probe.Flows},
          {"fallback", Probe.Fallback.empty() ? ojson(nullptr) : ojson(Probe.Fallback)}};
}

}  // namespace orbitrace
