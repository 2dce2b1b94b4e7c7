#pragma once

// The probe a trace or a watch from the window sends: the kind, port and flows that the
// settings name (trace/protocol, trace/port, trace/flows), or UDP where ICMP echo may
// not be sent, so that a fresh install traces for every user with no privilege at all.

#include "IPUtil.Probe.h"

#include <QString>

#include <cstdint>
#include <functional>

class QSettings;

namespace orbitrace {

struct TWindowProbe {
  TProbeSpec Spec;
  int32_t Flows = 1;  // 1 for ICMP, whose flows would not differ
  // For the user, when the probe is not the one the settings name: what is sent
  // instead (Note) and why (Reason). Both empty otherwise.
  QString Note;
  QString Reason;
};

// A value that is not valid counts as absent: ICMP, the kind's own port, one flow.
// IcmpAllowed says whether an echo request of a family may be sent here; the choice is
// the command line's (ChooseProbe), the setting standing for a kind not chosen.
TWindowProbe ChooseWindowProbe(const QSettings& Settings, TAddrType Family,
                               const std::function<bool(TAddrType)>& IcmpAllowed);

}  // namespace orbitrace
