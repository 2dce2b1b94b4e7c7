#include "GUI.AppMarker.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orbitrace {

namespace {

// Opens Path for reading (an existing marker of another user included), creating it
// with Mode when it is missing, and takes a shared lock that lasts as long as the
// process: the descriptor is deliberately never closed.
void HoldMarker(const std::string& Path, mode_t Mode) {
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fd = open(Path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
    if (fd < 0) return;
    fchmod(fd, Mode);  // past the umask, so that every user may open it
  }
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) close(fd);
}

}  // namespace

void CreateAppMarker(const std::string& Name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    HoldMarker(std::string(runtime) + "/" + Name + ".lock", 0600);
  HoldMarker("/tmp/Global " + Name + ".lock", 0666);
}

}  // namespace orbitrace
