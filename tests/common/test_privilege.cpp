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
    for (const auto& s : Sets)
      if (s.permitted != 0 || s.effective != 0 || s.inheritable != 0) return false;
    return true;
  }
};

TCapabilities Current() {
  TCapabilities now;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  syscall(SYS_capget, &header, now.Sets);
  now.NoNewPrivs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
  now.Bounding = 0;
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    now.Bounding += prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
  return now;
}

// Exit status of a child that runs DropPrivileges with ExtraThreads other threads
// waiting beside it: 0 dropped, everything gone; 1 refused, nothing changed; others a
// fault (2 dropped but something left, 3 refused after a change, 4 another error).
int ChildDropping(int ExtraThreads) {
  std::mutex mutex;
  std::condition_variable release;
  bool done = false;
  std::vector<std::thread> others;
  for (int i = 0; i < ExtraThreads; ++i)
    others.emplace_back([&] {
      std::unique_lock lock(mutex);
      release.wait(lock, [&] { return done; });
    });
  const TCapabilities before = Current();
  int status = 4;
  try {
    DropPrivileges();
    const TCapabilities after = Current();
    const bool rootMayDropBounding = before.Sets[0].effective & (1u << CAP_SETPCAP);
    status = after.Empty() && after.NoNewPrivs == 1 && (!rootMayDropBounding || after.Bounding == 0) ? 0 : 2;
  } catch (const EOSError& e) {
    status = Current() == before && std::strstr(e.what(), "threads") != nullptr ? 1 : 3;
  } catch (...) {
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  release.notify_all();
  for (auto& thread : others) thread.join();
  return status;
}

TEST(DropPrivileges, AllOfThemWithOneThreadNoneWithMore) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts a thread of its own in a forked child";
#endif
  struct Case {
    int ExtraThreads;
    int Expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ExtraThreads) + " other threads");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ChildDropping(c.ExtraThreads));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.Expected)
        << "0: dropped, 1: refused unchanged, 2: something left, 3: changed yet refused, 4: other error";
  }
}

}  // namespace
}  // namespace orbitrace
