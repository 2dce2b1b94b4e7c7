#include "LocalServices.h"

#include <cstdlib>
#include <filesystem>

namespace orbitrace {

std::string DefaultDataDir() {
  if (const char* FromEnv = std::getenv("ORBITRACE_DATA_DIR"); FromEnv != nullptr && *FromEnv != '\0')
    return FromEnv;
  std::error_code Ignored;
  // A build run from its source tree uses what scripts/setup.sh fetched there.
  if (std::filesystem::is_directory(ORBITRACE_SOURCE_DATA_DIR, Ignored))
    return ORBITRACE_SOURCE_DATA_DIR;
  return ORBITRACE_INSTALLED_DATA_DIR;
}

}  // namespace orbitrace
