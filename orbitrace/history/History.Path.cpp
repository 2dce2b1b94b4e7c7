#include "History.Path.h"

#include <cstdlib>

namespace orbitrace {

std::string HistoryPath() {
  if (const char* Own = std::getenv("ORBITRACE_HISTORY"); Own && *Own)
    return Own;
  // XDG's base directory rules ignore a relative XDG_DATA_HOME.
  if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && *Data == '/')
    return std::string(Data) + "/orbitrace/history.sqlite";
  if (const char* Home = std::getenv("HOME"); Home && *Home)
    return std::string(Home) + "/.local/share/orbitrace/history.sqlite";
  return {};
}

}  // namespace orbitrace
