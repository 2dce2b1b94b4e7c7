#pragma once

// Where the history lives.

#include <string>

namespace orbitrace {

// ORBITRACE_HISTORY when set (tests, a second file); else
// $XDG_DATA_HOME/orbitrace/history.sqlite, or ~/.local/share/orbitrace/history.sqlite
// when XDG_DATA_HOME is unset or not absolute; empty without a home either.
std::string HistoryPath();

}  // namespace orbitrace
