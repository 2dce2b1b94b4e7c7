#pragma once

// Moves the whole test process into a private mount namespace, with its own resolver
// files bind-mounted over the machine's, and an empty network namespace, so that no
// lookup can reach a name server outside the test, whatever the machine's
// configuration. Children the test starts inherit both. Needs root.

#include "common/NetnsSkip.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace orbitrace::test {

struct TResolverFiles {
  const char* Hosts;
  const char* Nsswitch;
  const char* ResolvConf = nullptr;  // the machine's own stays when null
};

// Why the resolver tests cannot run here (no root, no namespaces), or the step of the
// set-up that failed; both empty once the namespace is in place.
struct TPreparation {
  std::string Unavailable = "namespace not prepared";
  std::string Failure;
};

namespace detail {

inline std::string Failed(const std::string& What) {
  return What + ": " + std::strerror(errno);
}

inline bool WriteFile(const std::string& Path, const char* Text) {
  std::ofstream Out(Path, std::ios::trunc);
  Out << Text;
  return static_cast<bool>(Out.flush());
}

// Bind-mounts a file with Text over Target in the current mount namespace.
inline std::string MountOver(const std::string& Dir, const char* Target, const char* Text) {
  const std::string Source = Dir + std::strrchr(Target, '/');
  if (!WriteFile(Source, Text))
    return "cannot write " + Source;
  if (mount(Source.c_str(), Target, nullptr, MS_BIND, nullptr) != 0)
    return Failed(std::string("bind mount over ") + Target);
  unlink(Source.c_str());  // the mount keeps the file
  return "";
}

}  // namespace detail

// Where the machine allows no namespaces, Unavailable says why; a step that fails
// after that is a Failure.
inline TPreparation EnterPrivateResolver(const TResolverFiles& Files) {
  using detail::Failed;
  if (geteuid() != 0)
    return {"needs root to make mount and network namespaces", ""};
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    const bool NotAllowed = errno == EPERM;
    const std::string Why = Failed("unshare(CLONE_NEWNS | CLONE_NEWNET)");
    return NotAllowed ? TPreparation{Why, ""} : TPreparation{"", Why};
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return {"", Failed("making / private")};
  char Dir[] = "/tmp/ortn-resolver-XXXXXX";
  if (mkdtemp(Dir) == nullptr)
    return {"", Failed("mkdtemp")};
  std::string Error = detail::MountOver(Dir, "/etc/hosts", Files.Hosts);
  if (Error.empty())
    Error = detail::MountOver(Dir, "/etc/nsswitch.conf", Files.Nsswitch);
  if (Error.empty() && Files.ResolvConf)
    Error = detail::MountOver(Dir, "/etc/resolv.conf", Files.ResolvConf);
  // A name-service cache daemon would answer from the machine's own files.
  struct stat Info;
  if (Error.empty() && stat("/var/run/nscd", &Info) == 0 &&
      mount("tmpfs", "/var/run/nscd", "tmpfs", 0, nullptr) != 0)
    Error = Failed("hiding /var/run/nscd");
  rmdir(Dir);
  return {"", Error};
}

// A suite whose tests run in the private resolver: its SetUpTestSuite sets Preparation()
// (EnterPrivateResolver, and whatever else the suite needs); each test then fails on a
// set-up step that failed, and skips (or fails, see NetnsSkip.h) where namespaces are
// not to be had.
class PrivateResolverTest : public ::testing::Test {
protected:
  static TPreparation& Preparation() {
    static TPreparation Prepared;
    return Prepared;
  }
  void SetUp() override {
    if (!Preparation().Failure.empty())
      FAIL() << "preparing the resolver's namespace: " << Preparation().Failure;
    if (!Preparation().Unavailable.empty())
      ORBITRACE_NETNS_SKIP(Preparation().Unavailable);
  }
};

}  // namespace orbitrace::test
