/*
 * Prints queued lines in order, holding everything back at the first hop line whose name lookup is
 * still pending, so no line overtakes it.
 */
#include "Trace.Output.h"

#include "Core.PrintableText.h"

namespace orbitrace {

bool TTraceOutput::Flush() {
  bool Wrote = false;
  while (!FLines.empty()) {
    TLine& Line = FLines.front();
    if (Line.NameOf && FNames) {
      std::string Name;
      const THostNames::TState State = FNames->State(*Line.NameOf, &Name);
      if (State == THostNames::nsPending)
        break;
      if (State == THostNames::nsNamed)
        Line.Text += "  " + PrintableText(Name);
    }
    FOut << Line.Text << '\n';
    FLines.pop_front();
    Wrote = true;
  }
  // At most one stream flush per call, and only after a write.
  if (Wrote)
    FOut.flush();
  return FLines.empty();
}

}  // namespace orbitrace
