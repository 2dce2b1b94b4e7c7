#include "IPUtil.Errors.h"

#include <cstring>
#include <string>

namespace orbitrace {

EOSError::EOSError(int ErrorCode, const std::string& Message)
    : std::runtime_error(Message), FErrorCode(ErrorCode) {}

void AssertionFailure(const char* Unit, int Line) {
  throw EAssertionFailed("Assertion failure (" + std::string(Unit) + ", line " + std::to_string(Line) + ")");
}

void RaiseOSError(int ErrorCode, const std::string& Operation) {
  char Buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* Text = strerror_r(ErrorCode, Buffer, sizeof Buffer);
  throw EOSError(ErrorCode, Operation + ": " + Text + " (errno " + std::to_string(ErrorCode) + ")");
}

}  // namespace orbitrace
