#pragma once

// The probes a run sends: the kind asked for, or UDP where ICMP echo may not be sent
// and no kind was asked for, so that a fresh install traces for every user.

#include "IPUtil.Probe.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace orbitrace {

// Whether ICMP echo of a family may be sent here (IcmpEchoAllowed; tests replace it).
using TIcmpAllowedQuery = std::function<bool(TAddrType Family)>;

struct TProbeChoice {
  TProbeSpec Spec;
  // Set when the run falls back to UDP: why, for the user.
  std::string Note;
};

// Wanted as it is, unless it is ICMP, Chosen is false and IcmpAllowed says no for
// Family: then UDP to its default port, with the note.
TProbeChoice ChooseProbe(const TProbeSpec& Wanted, bool Chosen, TAddrType Family,
                         const TIcmpAllowedQuery& IcmpAllowed);

// What a run sent, as its JSON report says it.
struct TProbeUsed {
  TProbeSpec Spec;
  int32_t Flows = 1;
  std::string Fallback;  // the note of a fall back to UDP; empty when none
};

// {"protocol": "udp", "port": 33434 (null for ICMP), "classic": false, "flows": 1,
//  "fallback": the note, or null}.
nlohmann::ordered_json ProbeJson(const TProbeUsed& Probe);

}  // namespace orbitrace
