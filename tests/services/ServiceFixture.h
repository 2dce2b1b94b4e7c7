#pragma once

// Loopback fixtures for the service tests: a temporary directory and a server on port 0
// that serves until the fixture ends.

#include "ServiceFront.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace orbitrace::test {

// The data scripts/setup.sh fetched into the source tree.
inline std::string TestDataDir() {
  return ORBITRACE_TEST_DATA_DIR;
}
inline std::string TestDatabase() {
  return TestDataDir() + "/geolite2/GeoLite2-City.mmdb";
}

// A file's whole contents; empty when it cannot be read.
inline std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Bytes;
  Bytes << In.rdbuf();
  return Bytes.str();
}

// A sample's value in a /metrics text (the first line that starts with Sample and a
// space); -1 when there is none.
inline double MetricValue(const std::string& Text, const std::string& Sample) {
  const std::string Prefix = "\n" + Sample + " ";
  const size_t At = ("\n" + Text).find(Prefix);
  if (At == std::string::npos)
    return -1;
  return std::stod(Text.substr(At + Prefix.size() - 1));
}

class TTempDir {
public:
  TTempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "orbitrace-test-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory");
    FPath = Pattern;
  }
  ~TTempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  const std::string& Path() const { return FPath; }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

private:
  std::string FPath;
};

// A TServiceFront bound to 127.0.0.1:0 and serving until destroyed.
class TRunningFront {
public:
  explicit TRunningFront(TServerOptions Options) {
    Options.Host = "127.0.0.1";
    Options.Port = 0;
    FFront = TServiceFront::Bind(Options);
  }
  ~TRunningFront() { FFront->Stop(); }
  std::string BaseUrl() const { return FFront->BaseUrl(); }
  int Port() const { return FFront->Port(); }
  // The data files read again, as orbitrace-server does on SIGHUP.
  void Reload() { FFront->Reload(); }

private:
  std::unique_ptr<TServiceFront> FFront;
};

}  // namespace orbitrace::test
