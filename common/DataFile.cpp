/*
 * Opens a data file without blocking and keeps it only if fstat on the open descriptor shows a
 * regular file, holding that descriptor until destruction. ReadAll then reads the whole file
 * through pread in 1 MiB chunks under a byte cap, and FileKindName names a refused kind in
 * messages.
 */
#include "DataFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbitrace {

namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;

}  // namespace

const char* FileKindName(mode_t Mode) {
  if (S_ISREG(Mode))
    return "a regular file";
  if (S_ISDIR(Mode))
    return "a directory";
  if (S_ISFIFO(Mode))
    return "a FIFO";
  if (S_ISCHR(Mode))
    return "a character device";
  if (S_ISBLK(Mode))
    return "a block device";
  if (S_ISSOCK(Mode))
    return "a socket";
  return "of an unknown kind";
}

TDataFile::TDataFile(const std::string& Path) : FPath(Path) {
  // O_NONBLOCK: open() of a FIFO returns at once instead of waiting for a writer.
  FFd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0)
    throw EDataFileError("cannot open", Path, std::strerror(errno));
  if (fstat(FFd, &FInfo) != 0) {
    // errno is saved first because close() may overwrite it.
    const int Error = errno;
    close(FFd);
    throw EDataFileError("cannot open", Path, std::string("fstat: ") + std::strerror(Error));
  }
  if (!S_ISREG(FInfo.st_mode)) {
    close(FFd);
    throw EDataFileError("cannot open", Path,
                         std::string("it is ") + FileKindName(FInfo.st_mode) + ", not a regular file");
  }
}

TDataFile::~TDataFile() {
  close(FFd);
}

std::string TDataFile::ProcPath() const {
  return "/proc/self/fd/" + std::to_string(FFd);
}

std::string TDataFile::ReadAll(std::size_t MaxBytes) const {
  // Size() is the st_size taken at open, so this early refusal skips reading an oversized file;
  // the check after each chunk catches a file that grew since.
  if (Size() > MaxBytes)
    throw EDataFileError("cannot read", FPath, "larger than " + std::to_string(MaxBytes) + " bytes");
  std::string Text;
  Text.reserve(Size());
  std::string Chunk(kReadChunkBytes, '\0');
  for (;;) {
    // Each read starts at the count of bytes already gathered, so the descriptor's own offset is
    // never used; a return of 0 means end of file.
    const ssize_t Got = pread(FFd, Chunk.data(), Chunk.size(), static_cast<off_t>(Text.size()));
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got < 0)
      throw EDataFileError("cannot read", FPath, std::strerror(errno));
    if (Got == 0)
      return Text;
    Text.append(Chunk.data(), static_cast<std::size_t>(Got));
    if (Text.size() > MaxBytes)
      throw EDataFileError("cannot read", FPath, "grew past " + std::to_string(MaxBytes) + " bytes");
  }
}

}  // namespace orbitrace
