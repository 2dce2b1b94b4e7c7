#include "DataFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbitrace {

namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;

}  // namespace

const char* FileKindName(mode_t mode) {
  if (S_ISREG(mode))
    return "a regular file";
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "of an unknown kind";
}

TDataFile::TDataFile(const std::string& path) : FPath(path) {
  // O_NONBLOCK: open() of a FIFO returns at once instead of waiting for a writer.
  FFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0)
    throw EDataFileError("cannot open", path, std::strerror(errno));
  if (fstat(FFd, &FInfo) != 0) {
    const int error = errno;
    close(FFd);
    throw EDataFileError("cannot open", path, std::string("fstat: ") + std::strerror(error));
  }
  if (!S_ISREG(FInfo.st_mode)) {
    close(FFd);
    throw EDataFileError("cannot open", path,
                         std::string("it is ") + FileKindName(FInfo.st_mode) + ", not a regular file");
  }
}

TDataFile::~TDataFile() { close(FFd); }

std::string TDataFile::ProcPath() const { return "/proc/self/fd/" + std::to_string(FFd); }

std::string TDataFile::ReadAll(std::size_t maxBytes) const {
  if (Size() > maxBytes)
    throw EDataFileError("cannot read", FPath, "larger than " + std::to_string(maxBytes) + " bytes");
  std::string text;
  text.reserve(Size());
  std::string chunk(kReadChunkBytes, '\0');
  for (;;) {
    const ssize_t got = pread(FFd, chunk.data(), chunk.size(), static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw EDataFileError("cannot read", FPath, std::strerror(errno));
    if (got == 0)
      return text;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    if (text.size() > maxBytes)
      throw EDataFileError("cannot read", FPath, "grew past " + std::to_string(maxBytes) + " bytes");
  }
}

}  // namespace orbitrace
