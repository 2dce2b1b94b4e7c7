// Private copies of the data files: what the copy holds stays as it was read whatever
// happens to the file, nothing can change the copy, a file that changes while it is
// read is refused, and the copies of replaced data go with the data.

#include "HttpClient.h"
#include "ReloadFixture.h"
#include "ServiceFixture.h"

#include "LocalServices.h"
#include "SealedCopy.h"
#include "ServiceData.h"
#include "ServiceFront.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace orbitrace::test {
namespace {

namespace fs = std::filesystem;

// More than one chunk of the copy's reads, so that a change can fall between them.
std::string Pattern(char First, size_t Size = 3 * (size_t{1} << 20) + 123) {
  std::string Bytes(Size, '\0');
  for (size_t I = 0; I < Size; ++I)
    Bytes[I] = static_cast<char>(First + I % 23);
  return Bytes;
}

std::string ReadFd(int Fd) {
  std::string Bytes;
  char Chunk[65536];
  for (off_t At = 0;;) {
    const ssize_t Got = pread(Fd, Chunk, sizeof Chunk, At);
    if (Got <= 0)
      return Bytes;
    Bytes.append(Chunk, static_cast<size_t>(Got));
    At += Got;
  }
}

TEST(SealedCopy, KeepsWhatWasReadWhateverHappensToTheFile) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "/table.csv";
  const std::string Original = Pattern('a');
  WriteBytes(Path, Original);
  const TSealedCopy Copy(Path);
  ASSERT_EQ(Copy.Size(), Original.size());

  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  const Case Cases[] = {
      {"rewritten in place, shorter", [&] { WriteBytes(Path, Original.substr(0, 1000)); }},
      {"rewritten in place, whole", [&] { WriteBytes(Path, Pattern('A')); }},
      {"removed", [&] { fs::remove(Path); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Change();
    EXPECT_EQ(ReadFd(Copy.Fd()), Original);
    // Opened by name, as the database library opens it.
    const int Reopened = open(Copy.ProcPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Reopened, 0) << Copy.ProcPath() << ": " << std::strerror(errno);
    EXPECT_EQ(ReadFd(Reopened), Original);
    close(Reopened);
  }
}

TEST(SealedCopy, RefusesEveryChangeToTheCopy) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "/GeoLite2-City.mmdb";
  const std::string Original = Pattern('a', 10000);
  WriteBytes(Path, Original);
  const TSealedCopy Copy(Path);
  const int Fd = Copy.Fd();

  // Each returns 0 when the change went through, else the errno it was refused with.
  struct Case {
    const char* Name;
    std::function<int()> Try;
  };
  const auto Result = [](bool Ok) { return Ok ? 0 : errno; };
  const Case Cases[] = {
      {"write", [&] { return Result(pwrite(Fd, "x", 1, 0) == 1); }},
      {"shrink", [&] { return Result(ftruncate(Fd, 10) == 0); }},
      {"grow", [&] { return Result(ftruncate(Fd, 20000) == 0); }},
      {"allocate beyond the end", [&] { return Result(fallocate(Fd, 0, 0, 20000) == 0); }},
      {"map for writing",
       [&] {
         void* Map = mmap(nullptr, Original.size(), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
         if (Map == MAP_FAILED)
           return errno;
         munmap(Map, Original.size());
         return 0;
       }},
      {"write through a descriptor opened for writing",
       [&] {
         const int Writable = open(Copy.ProcPath().c_str(), O_RDWR | O_CLOEXEC);
         if (Writable < 0)
           return errno;
         const int Error = Result(write(Writable, "x", 1) == 1);
         close(Writable);
         return Error;
       }},
      {"seal it anew", [&] { return Result(fcntl(Fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) == 0); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Try(), EPERM);
    EXPECT_EQ(ReadFd(Fd), Original);
  }
}

TEST(SealedCopy, RefusesAFileThatChangesWhileItIsRead) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "/asn-ipv4.csv";
  const std::string Original = Pattern('a');
  struct Case {
    const char* Name;
    std::function<void()> Change;  // between the copy's first and second read
    bool Refused;
  };
  const Case Cases[] = {
      {"unchanged", [] {}, false},
      {"shrinks", [&] { ASSERT_EQ(truncate(Path.c_str(), 1000), 0); }, true},
      {"emptied", [&] { ASSERT_EQ(truncate(Path.c_str(), 0), 0); }, true},
      {"grows", [&] { std::ofstream(Path, std::ios::binary | std::ios::app) << "tail\n"; }, true},
      {"rewritten by cp", [&] { WriteBytes(Path, Pattern('A', 5 * (size_t{1} << 20))); }, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(Path, Original);
    try {
      const TSealedCopy Copy(Path, C.Change);
      EXPECT_FALSE(C.Refused) << "a copy of " << Copy.Size() << " bytes";
      EXPECT_EQ(ReadFd(Copy.Fd()), Original);
    } catch (const std::runtime_error& E) {
      EXPECT_TRUE(C.Refused) << E.what();
      EXPECT_NE(std::string(E.what()).find("cannot copy " + Path +
                                           " into memory: the file changed while it was read"),
                std::string::npos)
          << E.what();
    }
  }
}

TEST(SealedCopy, SaysWhyAFileCannotBeCopied) {
  TTempDir Dir;
  struct Case {
    std::string Path;
    const char* Reason;
  };
  const Case Cases[] = {
      {Dir.Path() + "/missing.mmdb", "No such file or directory"},
      {Dir.Path(), "it is a directory, not a regular file"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Path);
    try {
      TSealedCopy Copy(C.Path);
      ADD_FAILURE() << "copied";
    } catch (const std::runtime_error& E) {
      EXPECT_EQ(std::string(E.what()), "cannot copy " + C.Path + " into memory: " + C.Reason);
    }
  }
}

// The copies that /proc/self/maps shows, by the file they copy, each counted once.
std::multiset<std::string> MappedCopies() {
  std::ifstream Maps("/proc/self/maps");
  std::set<std::string> Inodes;
  std::multiset<std::string> Names;
  for (std::string Line; std::getline(Maps, Line);) {
    const size_t At = Line.find("/memfd:orbitrace:");
    if (At == std::string::npos)
      continue;
    std::istringstream Fields(Line);
    std::string Range, Mode, Offset, Device, Inode;
    Fields >> Range >> Mode >> Offset >> Device >> Inode;
    if (Inodes.insert(Inode).second)
      Names.insert(Line.substr(At + 17, Line.find(' ', At) - At - 17));
  }
  return Names;
}

// A reload puts new copies into service; those it replaced must not stay in memory,
// nor the copies of data that is gone.
TEST(SealedCopy, ReplacedDataTakesItsCopiesWithIt) {
  if (!fs::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  ASSERT_EQ(MappedCopies().size(), 0u) << "copies left by an earlier test";
  TDataCopy Data;
  Data.PutDatabase(ReadBytes(TestDatabase()));
  fs::create_directory(Data.Path() + "/asn");
  WriteBytes(Data.Path() + "/asn/asn-ipv4.csv", "192.0.2.0,192.0.2.255,64500,Example Transit\n");
  WriteBytes(Data.Path() + "/asn/asn-ipv6.csv", "2001:db8::,2001:db8::ffff,64510,Example Six\n");
  const std::multiset<std::string> InService{"GeoLite2-City.mmdb", "asn-ipv4.csv", "asn-ipv6.csv"};
  TLogLines Log;
  {
    TServiceData Service(Data.Path(), Log.Sink(), false, kMaxDataWait, TDataFiles::Copied);
    Service.LoadNow();
    ASSERT_EQ(Service.Lookup(kLookupBody).Status, 200) << Log.All();
    EXPECT_EQ(MappedCopies(), InService);
    for (int I = 0; I < 3; ++I) {
      const TServiceData::TReloaded Done = Service.Reload();
      EXPECT_TRUE(Done.Geo && Done.Networks) << Log.All();
      EXPECT_EQ(MappedCopies(), InService);
    }
  }
  EXPECT_EQ(MappedCopies().size(), 0u);
}

// The window and orbitrace-trace start their services on every run: those map the
// files, and a copy of the database must not slow each start.
TEST(SealedCopy, EmbeddedServicesMapTheFilesThemselves) {
  if (!fs::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  const auto Services = TLocalServices::Start({.DataDir = TestDataDir()});
  const THttpResult Reply = Post(Services->BaseUrl() + kGeoPath, kLookupBody);  // waits for the data
  ASSERT_EQ(CheckLookup(static_cast<int>(Reply.Status), Reply.Body), "");
  EXPECT_EQ(MappedCopies().size(), 0u);
  EXPECT_NE(ReadBytes("/proc/self/maps").find(fs::canonical(TestDatabase()).string()), std::string::npos);
}

}  // namespace
}  // namespace orbitrace::test
