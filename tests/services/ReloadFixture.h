#pragma once

// For the tests of reading the data again: copies of the test database with other
// metadata, a data directory to replace files in, and threads that keep requests going.

#include "ServiceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orbitrace::test {

inline constexpr const char* kLookupBody =
    R"({"version":1,"target":"x","items":["81.2.69.142","*","2a02:c7f::1"]})";
inline constexpr const char* kLookupAnswer = "\"iso_code\":\"GB\"";
inline constexpr const char* kSmallMap = "64x64";
// Bounds on the request loops that run beside the reloads.
inline constexpr int kMaxRequestsPerThread = 5000000;
inline constexpr auto kMaxRequestTime = std::chrono::seconds(120);

// Two builds a week apart, as a site's weekly update brings them.
inline constexpr uint64_t kLastWeek = 1700000000;  // 2023-11-14
inline constexpr uint64_t kThisWeek = 1700604800;  // 2023-11-21

inline void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Bytes;
  if (!Out)
    throw std::runtime_error("cannot write " + Path);
}

// The metadata section of a MaxMind DB file starts after this marker, at the file's end.
inline constexpr std::string_view kMetadataMarker = "\xab\xcd\xefMaxMind.com";

// Offset of the value that follows Key (a string of fewer than 29 bytes) in the
// metadata of Database.
inline size_t MetadataValue(const std::string& Database, const std::string& Key) {
  const size_t Meta = Database.rfind(kMetadataMarker);
  if (Meta == std::string::npos)
    throw std::runtime_error("no metadata in the test database");
  const std::string Encoded = static_cast<char>(0x40 | Key.size()) + Key;  // UTF-8 string type
  const size_t At = Database.find(Encoded, Meta);
  if (At == std::string::npos)
    throw std::runtime_error("no " + Key + " in the test database's metadata");
  return At + Encoded.size();
}

// The test database with another build date: the real file's uint64 build_epoch is
// rewritten in place, in as many bytes as it had.
inline std::string WithBuildEpoch(std::string Database, uint64_t Epoch) {
  const size_t At = MetadataValue(Database, "build_epoch");
  const size_t Size = static_cast<unsigned char>(Database[At]) & 0x1f;
  if (Database[At + 1] != 2 || Size == 0 || Size > 8)  // extended type 2 + 7: uint64
    throw std::runtime_error("unexpected build_epoch encoding in the test database");
  for (size_t I = 0; I < Size; ++I)
    Database[At + 2 + I] = static_cast<char>((Epoch >> (8 * (Size - 1 - I))) & 0xff);
  return Database;
}

// The test database claiming another type, of the same length as the one it has.
inline std::string WithType(std::string Database, const std::string& Type) {
  const size_t At = MetadataValue(Database, "database_type");
  const size_t Size = static_cast<unsigned char>(Database[At]) & 0x1f;
  if (Size != Type.size())
    throw std::runtime_error("the test's database type must have " + std::to_string(Size) + " bytes");
  Database.replace(At + 1, Size, Type);
  return Database;
}

// A data directory of the service's layout with its own copies of the database and the
// map data, for the test to replace.
class TDataCopy {
public:
  TDataCopy() {
    std::filesystem::create_directory(FDir.Path() + "/geolite2");
    PutMapData();
  }
  const std::string& Path() const { return FDir.Path(); }
  std::string Database() const { return FDir.Path() + "/geolite2/GeoLite2-City.mmdb"; }
  std::string MapDir() const { return FDir.Path() + "/world-atlas"; }
  // Fresh copies of the map data (new files, however alike).
  void PutMapData() const {
    std::filesystem::remove_all(MapDir());
    std::filesystem::create_directory(MapDir());
    for (const char* File : {"countries-110m.json", "countries-50m.json", "countries-10m.json"})
      std::filesystem::copy_file(TestDataDir() + "/world-atlas/" + File, MapDir() + "/" + File);
  }
  // As a site replaces it: written beside, then renamed over the old one.
  void PutDatabase(const std::string& Bytes) const {
    const std::string Next = Database() + ".new";
    WriteBytes(Next, Bytes);
    std::filesystem::rename(Next, Database());
  }

private:
  TTempDir FDir;
};

// Threads that ask one question over and over until stopped (or their bounds end),
// and remember every answer that was not the expected one.
class TRequestLoad {
public:
  // Ask returns "" for a good answer, otherwise what was wrong.
  TRequestLoad(int Threads, std::function<std::string()> Ask) : FAsk(std::move(Ask)) {
    for (int I = 0; I < Threads; ++I)
      FThreads.emplace_back([this] { Run(); });
  }
  ~TRequestLoad() { Stop(); }
  void Stop() {
    FStop = true;
    for (auto& T : FThreads)
      if (T.joinable())
        T.join();
  }
  // Until at least Count more answers came.
  void AwaitAnswers(int Count) const {
    const int Target = FAnswers + Count;
    const auto Deadline = std::chrono::steady_clock::now() + kMaxRequestTime;
    while (FAnswers < Target && !FStop && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int Answers() const { return FAnswers; }
  std::vector<std::string> Failures() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFailures;
  }

private:
  void Run() {
    const auto Deadline = std::chrono::steady_clock::now() + kMaxRequestTime;
    for (int I = 0; I < kMaxRequestsPerThread && !FStop && std::chrono::steady_clock::now() < Deadline; ++I) {
      const std::string Wrong = FAsk();
      ++FAnswers;
      if (!Wrong.empty()) {
        std::lock_guard<std::mutex> Guard(FLock);
        FFailures.push_back(Wrong);
      }
    }
  }

  std::function<std::string()> FAsk;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAnswers{0};
  mutable std::mutex FLock;
  std::vector<std::string> FFailures;
  std::vector<std::thread> FThreads;
};

// Collects the service's log lines.
class TLogLines {
public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& Line) {
      std::lock_guard<std::mutex> Guard(FLock);
      FLines.push_back(Line);
    };
  }
  size_t Count() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FLines.size();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FLines;
  }
  // The lines from the First on.
  std::string Since(size_t First) const {
    std::lock_guard<std::mutex> Guard(FLock);
    std::string Text;
    for (size_t I = First; I < FLines.size(); ++I)
      Text += FLines[I] + "\n";
    return Text;
  }
  std::string All() const { return Since(0); }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

inline std::string CheckLookup(int Status, const std::string& Body) {
  if (Status == 200 && Body.find(kLookupAnswer) != std::string::npos)
    return {};
  return std::to_string(Status) + " " + Body.substr(0, 200);
}

}  // namespace orbitrace::test
