#pragma once

// A data file (network tables, geolocation database, map data) opened so that whatever
// stands at its name cannot stall the process: open() of a FIFO waits for a writer and
// read() of a device may never end, and a reload that waits there on the signal thread
// never hears the stop. Only a regular file is accepted, checked on the open descriptor.

#include <sys/stat.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace orbitrace {

// The file cannot be opened, is not a regular file, or cannot be read. what() is
// "<operation> <path>: <reason>"; Reason() alone, for callers that name the file their way.
class EDataFileError : public std::runtime_error {
public:
  EDataFileError(const std::string& Operation, const std::string& Path, const std::string& Reason)
      : std::runtime_error(Operation + " " + Path + ": " + Reason), FReason(Reason) {}
  const std::string& Reason() const noexcept { return FReason; }

private:
  std::string FReason;
};

class TDataFile {
public:
  // Opens path read-only, non-blocking and close-on-exec, and fstat()s what was opened.
  // Throws EDataFileError ("cannot open <path>: it is a FIFO, not a regular file", and
  // the like).
  explicit TDataFile(const std::string& Path);
  ~TDataFile();

  int Fd() const { return FFd; }
  const struct stat& Info() const { return FInfo; }
  std::size_t Size() const { return static_cast<std::size_t>(FInfo.st_size); }
  // "/proc/self/fd/N": the file already checked, for a library that opens by name.
  std::string ProcPath() const;
  // The whole file; throws EDataFileError ("cannot read <path>: ...") when a read fails
  // or the file is larger than MaxBytes.
  std::string ReadAll(std::size_t MaxBytes) const;

  TDataFile(const TDataFile&) = delete;
  TDataFile& operator=(const TDataFile&) = delete;

private:
  std::string FPath;
  int FFd = -1;
  struct stat FInfo {};
};

// "a FIFO", "a directory", ...: what a file of this mode is, for error messages.
const char* FileKindName(mode_t Mode);

}  // namespace orbitrace
