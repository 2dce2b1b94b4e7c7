#include "IPUtil.Errors.h"

#include <cstring>
#include <string>

namespace orbitrace {

EOSError::EOSError(int errorCode, const std::string& message)
    : std::runtime_error(message), FErrorCode(errorCode) {}

void AssertionFailure(const char* unit, int line) {
  throw EAssertionFailed("Assertion failure (" + std::string(unit) + ", line " +
                         std::to_string(line) + ")");
}

void RaiseOSError(int errorCode, const std::string& operation) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  throw EOSError(errorCode, operation + ": " + text + " (errno " + std::to_string(errorCode) + ")");
}

}  // namespace orbitrace
