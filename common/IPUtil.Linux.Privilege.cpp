#include "IPUtil.Linux.Privilege.h"

#include "IPUtil.Errors.h"
#include "IPUtil.Linux.EchoSocket.h"
#include "IPUtil.Linux.ProbeSocket.h"
#include "IPUtil.Linux.RawReports.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace orbitrace {

namespace {

// Far beyond any kernel's last capability; PR_CAPBSET_DROP says EINVAL past the last.
constexpr int kMaxCapability = 63;

// The threads of this process; capset changes only the calling one.
int ThreadCount() {
  DIR* Tasks = opendir("/proc/self/task");
  if (Tasks == nullptr)
    return -1;
  int Count = 0;
  while (const dirent* Entry = readdir(Tasks))
    if (Entry->d_name[0] != '.')
      ++Count;
  closedir(Tasks);
  return Count;
}

void DropBoundingSet() {
  // Needs CAP_SETPCAP, which a program given only cap_net_raw does not have; then the
  // bounding set stays, and no-new-privileges keeps an exec from using it.
  for (int Cap = 0; Cap <= kMaxCapability; ++Cap) {
    if (prctl(PR_CAPBSET_DROP, Cap, 0, 0, 0) == 0)
      continue;
    if (errno == EINVAL)
      break;
    if (errno != EPERM)
      RaiseOSError(errno, "Dropping capability " + std::to_string(Cap) + " from the bounding set");
  }
}

void ClearAmbientSet() {
  // EINVAL: a kernel older than ambient capabilities, so there are none.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    RaiseOSError(errno, "Clearing the ambient capability set");
}

void EmptyThreadSets() {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &Header, Data) != 0)
    RaiseOSError(errno, "Emptying the permitted, effective and inheritable capability sets");
  if (syscall(SYS_capget, &Header, Data) != 0)
    RaiseOSError(errno, "Reading the capability sets back");
  for (const auto& D : Data)
    if (D.permitted != 0 || D.effective != 0 || D.inheritable != 0)
      throw EOSError(EPERM, "Capabilities remain after emptying their sets");
}

// Descriptors left for everything but the reserved sockets: the probes' own UDP and TCP
// sockets, the services' connections, files.
constexpr rlim_t kOtherDescriptors = 512;

// The reserved sockets must not use up the descriptors the rest of the program needs:
// raises the soft limit as far as the hard one allows (no privilege is needed for it).
void MakeRoomForDescriptors(rlim_t Wanted) {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY || Limit.rlim_cur >= Wanted)
    return;
  Limit.rlim_cur = Limit.rlim_max == RLIM_INFINITY ? Wanted : std::min(Wanted, Limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &Limit);
}

}  // namespace

void DropPrivileges() {
  const int Threads = ThreadCount();
  if (Threads < 0)
    RaiseOSError(errno, "Counting this process's threads in /proc/self/task");
  if (Threads != 1)
    throw EOSError(EPERM, "Dropping capabilities with " + std::to_string(Threads) +
                              " threads running: only the calling thread would lose them");
  // The bounding set first: changing it needs a capability that capset removes.
  DropBoundingSet();
  ClearAmbientSet();
  EmptyThreadSets();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    RaiseOSError(errno, "Setting no-new-privileges");
}

void ReserveEchoSocketsAndDropPrivileges(int ProbesPerFamily) {
  // Per family: the echo sockets and one that reads whole reports.
  MakeRoomForDescriptors(2 * (static_cast<rlim_t>(ProbesPerFamily > 0 ? ProbesPerFamily : 0) + 1) +
                         kOtherDescriptors);
  for (TAddrType Family : {atIPv4, atIPv6})
    TEchoSocket::Reserve(Family, ProbesPerFamily);
  OpenRawReportSockets();
  KeepArrivalStampsOn();
  DropPrivileges();
}

}  // namespace orbitrace
