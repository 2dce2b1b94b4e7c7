#include "GUI.AppMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace orbitrace {

namespace {

// Opens Path for reading (an existing marker of another user included), creating it
// with Mode when it is missing, and takes a shared lock that lasts as long as the
// process: the descriptor is deliberately never closed.
void HoldMarker(const std::string& Path, mode_t Mode) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Fd < 0) {
    Fd = open(Path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
    if (Fd < 0)
      return;
    fchmod(Fd, Mode);  // past the umask, so that every user may open it
  }
  if (flock(Fd, LOCK_SH | LOCK_NB) != 0)
    close(Fd);
}

}  // namespace

void CreateAppMarker(const std::string& Name) {
  if (const char* Runtime = std::getenv("XDG_RUNTIME_DIR"); Runtime && Runtime[0] == '/')
    HoldMarker(std::string(Runtime) + "/" + Name + ".lock", 0600);
  HoldMarker("/tmp/Global " + Name + ".lock", 0666);
}

}  // namespace orbitrace
