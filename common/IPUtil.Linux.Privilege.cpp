#include "IPUtil.Linux.Privilege.h"

#include "IPUtil.Errors.h"
#include "IPUtil.Linux.EchoSocket.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orbitrace {

namespace {

// Far beyond any kernel's last capability; PR_CAPBSET_DROP says EINVAL past the last.
constexpr int MaxCapability = 63;

// The threads of this process; capset changes only the calling one.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

void DropBoundingSet() {
  // Needs CAP_SETPCAP, which a program given only cap_net_raw does not have; then the
  // bounding set stays, and no-new-privileges keeps an exec from using it.
  for (int cap = 0; cap <= MaxCapability; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
    if (errno == EINVAL) break;
    if (errno != EPERM) RaiseOSError(errno, "Dropping capability " + std::to_string(cap) +
                                                " from the bounding set");
  }
}

void ClearAmbientSet() {
  // EINVAL: a kernel older than ambient capabilities, so there are none.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    RaiseOSError(errno, "Clearing the ambient capability set");
}

void EmptyThreadSets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0)
    RaiseOSError(errno, "Emptying the permitted, effective and inheritable capability sets");
  if (syscall(SYS_capget, &header, data) != 0)
    RaiseOSError(errno, "Reading the capability sets back");
  for (const auto& d : data)
    if (d.permitted != 0 || d.effective != 0 || d.inheritable != 0)
      throw EOSError(EPERM, "Capabilities remain after emptying their sets");
}

}  // namespace

void DropPrivileges() {
  const int threads = ThreadCount();
  if (threads < 0) RaiseOSError(errno, "Counting this process's threads in /proc/self/task");
  if (threads != 1)
    throw EOSError(EPERM, "Dropping capabilities with " + std::to_string(threads) +
                              " threads running: only the calling thread would lose them");
  // The bounding set first: changing it needs a capability that capset removes.
  DropBoundingSet();
  ClearAmbientSet();
  EmptyThreadSets();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    RaiseOSError(errno, "Setting no-new-privileges");
}

void ReserveEchoSocketsAndDropPrivileges(int ProbesPerFamily) {
  for (TAddrType family : {atIPv4, atIPv6}) TEchoSocket::Reserve(family, ProbesPerFamily);
  DropPrivileges();
}

}  // namespace orbitrace
