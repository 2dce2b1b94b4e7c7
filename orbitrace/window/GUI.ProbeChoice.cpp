/*
 * Turns the trace settings into a probe for the window. The kind, port and flows are read with
 * fallbacks, ChooseProbe decides whether ICMP can be kept, and when it cannot, the Note and Reason
 * texts are filled in for the user.
 */
#include "GUI.ProbeChoice.h"

#include "Trace.ProbeChoice.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <limits>

namespace orbitrace {

namespace {

QString Tr(const char* Text) {
  return QCoreApplication::translate("TWindowProbe", Text);
}

// 1 to 65535, or 0 (the kind's default) for anything else.
uint16_t PortSetting(const QSettings& Settings) {
  bool Ok = false;
  const uint Port = Settings.value(QStringLiteral("trace/port"), 0).toUInt(&Ok);
  // If the value does not parse as an unsigned number or is above 65535 (for example 70000), the
  // result is 0, the kind's default. A stored 0 also stays 0.
  return Ok && Port <= std::numeric_limits<uint16_t>::max() ? static_cast<uint16_t>(Port) : 0;
}

int32_t FlowsSetting(const QSettings& Settings) {
  bool Ok = false;
  const int Flows = Settings.value(QStringLiteral("trace/flows"), 1).toInt(&Ok);
  // Clamped to the range 1 to kMaxFlows, so a setting of 0 or a negative value gives 1. A value
  // that does not parse also gives 1.
  return Ok ? std::clamp<int32_t>(Flows, 1, kMaxFlows) : 1;
}

}  // namespace

TWindowProbe ChooseWindowProbe(const QSettings& Settings, TAddrType Family,
                               const std::function<bool(TAddrType)>& IcmpAllowed) {
  TWindowProbe Choice;
  // An unknown or empty name gives nullopt, and the kind falls back to ICMP on the next line.
  const std::optional<TProbeKind> Kind =
      ProbeKindFromName(Settings.value(QStringLiteral("trace/protocol")).toString().trimmed().toStdString());
  TProbeSpec Wanted;
  Wanted.Kind = Kind.value_or(pkICMP);
  // ICMP has no port, so trace/port is read only for the other kinds.
  Wanted.Port = Wanted.Kind == pkICMP ? 0 : PortSetting(Settings);
  // A setting is a preference, not a choice made for this run: ICMP gives way to UDP
  // where it may not be sent.
  const TProbeChoice Chosen = ChooseProbe(Wanted, false, Family, IcmpAllowed);
  Choice.Spec = Chosen.Spec;
  Choice.Flows = Choice.Spec.Kind == pkICMP ? 1 : FlowsSetting(Settings);
  // An empty note means the wanted kind was kept, so Note and Reason stay empty. Otherwise the
  // note names the port the substitute probe is sent to.
  if (Chosen.Note.empty())
    return Choice;
  Choice.Note =
      Tr("ICMP echo is not allowed here; tracing with UDP to port %1").arg(Choice.Spec.DestinationPort());
  Choice.Reason =
      Tr("This user may open neither a ping socket nor a raw socket. To trace with ICMP echo, give the "
         "program the raw-socket capability (setcap cap_net_raw+ep), or let your group open ping sockets "
         "(sysctl net.ipv4.ping_group_range).");
  return Choice;
}

}  // namespace orbitrace
