#include "Trace.Output.h"

#include "Core.PrintableText.h"

namespace orbitrace {

bool TTraceOutput::Flush() {
  bool wrote = false;
  while (!FLines.empty()) {
    TLine& line = FLines.front();
    if (line.NameOf && FNames) {
      std::string name;
      const THostNames::TState state = FNames->State(*line.NameOf, &name);
      if (state == THostNames::nsPending) break;
      if (state == THostNames::nsNamed) line.Text += "  " + PrintableText(name);
    }
    FOut << line.Text << '\n';
    FLines.pop_front();
    wrote = true;
  }
  if (wrote) FOut.flush();
  return FLines.empty();
}

}  // namespace orbitrace
