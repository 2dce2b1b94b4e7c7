#pragma once

#include <stdexcept>
#include <string>

namespace orbitrace {

// Text that names no address family (an asterisk, a host name, empty text).
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The operating system refused an operation; carries errno and its text.
class EOSError : public std::runtime_error {
public:
  EOSError(int ErrorCode, const std::string& Message);
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

// An invariant that correct values never break was broken.
class EAssertionFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind where another was required (JSON replies, Assign).
class EInvalidCast : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws EAssertionFailed with "Assertion failure (<unit>, line <line>)". The unit
// and line are the stable names of the check, not the C++ file's own position.
[[noreturn]] void AssertionFailure(const char* Unit, int Line);

// "Operation failed: <strerror(ErrorCode)>" as an EOSError.
[[noreturn]] void RaiseOSError(int ErrorCode, const std::string& Operation);

}  // namespace orbitrace
