#pragma once

// Marks the program as running, once for the user and once for the whole machine, so
// that installers and tools can see it. Nothing in the program tests the markers, and
// a second instance runs like the first.

#include <string>

namespace orbitrace {

// Opens (or creates) two lock files named after Name and holds a shared lock on each
// until the process ends: "<Name>.lock" in $XDG_RUNTIME_DIR (the user's), and
// "Global <Name>.lock" in /tmp, open to every user. Anyone may ask whether the program
// runs by trying an exclusive lock. Failures are ignored: a missing marker never stops
// the program.
void CreateAppMarker(const std::string& Name);

}  // namespace orbitrace
