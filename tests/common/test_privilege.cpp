// Dropping capabilities, in a child each time (it cannot be undone): everything goes
// when the process has one thread; with more it refuses and changes nothing, as capset
// would have reached only the calling thread.

#include "IPUtil.Errors.h"
#include "IPUtil.Linux.Privilege.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

struct TCapabilities {
  __user_cap_data_struct Sets[_LINUX_CAPABILITY_U32S_3] = {};
  int NoNewPrivs = -1;
  int Bounding = -1;  // capabilities left in the bounding set

  bool operator==(const TCapabilities& Other) const {
    return std::memcmp(Sets, Other.Sets, sizeof Sets) == 0 && NoNewPrivs == Other.NoNewPrivs &&
           Bounding == Other.Bounding;
  }
  bool Empty() const {
    for (const auto& S : Sets)
      if (S.permitted != 0 || S.effective != 0 || S.inheritable != 0)
        return false;
    return true;
  }
};

TCapabilities Current() {
  TCapabilities Now;
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  syscall(SYS_capget, &Header, Now.Sets);
  Now.NoNewPrivs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
  Now.Bounding = 0;
  for (int Cap = 0; prctl(PR_CAPBSET_READ, Cap, 0, 0, 0) >= 0; ++Cap)
    Now.Bounding += prctl(PR_CAPBSET_READ, Cap, 0, 0, 0);
  return Now;
}

// Exit status of a child that runs DropPrivileges with ExtraThreads other threads
// waiting beside it: 0 dropped, everything gone; 1 refused, nothing changed; others a
// fault (2 dropped but something left, 3 refused after a change, 4 another error).
int ChildDropping(int ExtraThreads) {
  std::mutex Mutex;
  std::condition_variable Release;
  bool Done = false;
  std::vector<std::thread> Others;
  for (int I = 0; I < ExtraThreads; ++I)
    Others.emplace_back([&] {
      std::unique_lock Lock(Mutex);
      Release.wait(Lock, [&] { return Done; });
    });
  const TCapabilities Before = Current();
  int Status = 4;
  try {
    DropPrivileges();
    const TCapabilities After = Current();
    const bool RootMayDropBounding = Before.Sets[0].effective & (1u << CAP_SETPCAP);
    Status = After.Empty() && After.NoNewPrivs == 1 && (!RootMayDropBounding || After.Bounding == 0) ? 0 : 2;
  } catch (const EOSError& E) {
    Status = Current() == Before && std::strstr(E.what(), "threads") != nullptr ? 1 : 3;
  } catch (...) {
  }
  {
    std::lock_guard Lock(Mutex);
    Done = true;
  }
  Release.notify_all();
  for (auto& Thread : Others)
    Thread.join();
  return Status;
}

TEST(DropPrivileges, AllOfThemWithOneThreadNoneWithMore) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts a thread of its own in a forked child";
#endif
  struct Case {
    int ExtraThreads;
    int Expected;
  };
  const Case Cases[] = {{0, 0}, {1, 1}, {3, 1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.ExtraThreads) + " other threads");
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
      _exit(ChildDropping(C.ExtraThreads));
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), C.Expected)
        << "0: dropped, 1: refused unchanged, 2: something left, 3: changed yet refused, 4: other error";
  }
}

}  // namespace
}  // namespace orbitrace
