#pragma once

// The command line's lines in the order they were made, where a hop's line waits until
// its name has come or can no longer come (the lookups' bound), so that the name stands
// in the line without a lookup ever holding up the trace.

#include "Core.HostNames.h"

#include <deque>
#include <optional>
#include <ostream>
#include <string>

namespace orbitrace {

class TTraceOutput {
public:
  // Names may be null: then no line waits and none carries a name.
  TTraceOutput(std::ostream& Out, const THostNames* Names) : FOut(Out), FNames(Names) {}

  // A line to print as it is.
  void Add(std::string Line) { FLines.push_back({std::move(Line), std::nullopt}); }
  // A hop's line, to be printed with "  " and the name of Address after it, if it has one;
  // the name is the resolver's, printed with its control characters made visible.
  void AddHop(std::string Line, const TIPAddr& Address) { FLines.push_back({std::move(Line), Address}); }
  // Prints what no pending name holds back; true when nothing is left.
  bool Flush();

private:
  struct TLine {
    std::string Text;
    std::optional<TIPAddr> NameOf;
  };
  std::ostream& FOut;
  const THostNames* FNames;
  std::deque<TLine> FLines;
};

}  // namespace orbitrace
