#pragma once

// orbitrace-trace --name-hints: the place each host name on standard input gives by its
// name alone, one JSON object a line.

#include "Places.NameHints.h"

#include <iosfwd>

namespace orbitrace {

// Reads names from In until its end and writes one line for each that is not blank.
void WriteNameHints(const TPlaceIndex& Index, std::istream& In, std::ostream& Out);

// The mode itself: loads the index from the data directory (ORBITRACE_DATA_DIR, as the
// services find theirs). Exit status 0; 2 when the index cannot be loaded, 1 when the
// output cannot be written.
int RunNameHints();

}  // namespace orbitrace
