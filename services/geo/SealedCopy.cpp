#include "SealedCopy.h"

#include "DataFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orbitrace {

namespace {

// Read with read(), never mapped: a file that shrinks under a read ends it early
// instead of raising SIGBUS.
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 20;
constexpr unsigned kCopySeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

[[noreturn]] void Refuse(const std::string& Path, const std::string& Reason) {
  throw std::runtime_error("cannot copy " + Path + " into memory: " + Reason);
}

[[noreturn]] void RefuseErrno(const std::string& Path, const char* Operation) {
  Refuse(Path, std::string(Operation) + ": " + std::strerror(errno));
}

bool SameTime(const timespec& A, const timespec& B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

void WriteAll(int Fd, const char* Data, std::size_t Size, const std::string& Path) {
  while (Size > 0) {
    const ssize_t Put = write(Fd, Data, Size);
    if (Put < 0 && errno == EINTR)
      continue;
    if (Put <= 0)
      RefuseErrno(Path, "write");
    Data += Put;
    Size -= static_cast<std::size_t>(Put);
  }
}

// The base name, for the copy's name in /proc/PID/maps.
std::string CopyName(const std::string& Path) {
  const std::size_t Slash = Path.rfind('/');
  return "orbitrace:" + (Slash == std::string::npos ? Path : Path.substr(Slash + 1));
}

}  // namespace

TSealedCopy::TDescriptor::~TDescriptor() {
  if (Fd >= 0)
    close(Fd);
}

TSealedCopy::TSealedCopy(const std::string& Path, const THook& AfterFirstChunk) {
  std::optional<TDataFile> Opened;
  try {
    Opened.emplace(Path);
  } catch (const EDataFileError& E) {
    Refuse(Path, E.Reason());
  }
  const TDataFile& Source = *Opened;
  const struct stat Before = Source.Info();
  const auto Expected = static_cast<std::size_t>(Before.st_size);

  FCopy.Fd = memfd_create(CopyName(Path).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (FCopy.Fd < 0)
    RefuseErrno(Path, "memfd_create");
  std::vector<char> Chunk(kCopyChunkBytes);
  bool First = true;
  // Past Expected the file grew: stop there rather than follow a writer that appends.
  while (FSize <= Expected) {
    const ssize_t Got = read(Source.Fd(), Chunk.data(), Chunk.size());
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got < 0)
      RefuseErrno(Path, "read");
    if (Got == 0)
      break;
    WriteAll(FCopy.Fd, Chunk.data(), static_cast<std::size_t>(Got), Path);
    FSize += static_cast<std::size_t>(Got);
    if (First && AfterFirstChunk)
      AfterFirstChunk();
    First = false;
  }

  // A writer that ran during the read moved the size or the times; the copy may then
  // hold parts of two files. The next reload reads it again, whole by then.
  struct stat After {};
  if (fstat(Source.Fd(), &After) != 0)
    RefuseErrno(Path, "fstat");
  if (FSize != Expected || static_cast<std::size_t>(After.st_size) != Expected ||
      !SameTime(Before.st_mtim, After.st_mtim) || !SameTime(Before.st_ctim, After.st_ctim))
    Refuse(Path, "the file changed while it was read (" + std::to_string(Expected) + " bytes before, " +
                     std::to_string(static_cast<std::size_t>(After.st_size)) + " after)");
  if (fcntl(FCopy.Fd, F_ADD_SEALS, kCopySeals) != 0)
    RefuseErrno(Path, "sealing the copy");
}

std::string TSealedCopy::ProcPath() const {
  return "/proc/self/fd/" + std::to_string(FCopy.Fd);
}

}  // namespace orbitrace
