// orbitrace-trace --name-hints: a JSON object per name read, errors on their own line,
// and a clear exit when the index is missing.
#include "PlacesFixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>

using namespace orbitrace::test;

namespace {

struct TRun {
  int Status = -1;
  std::vector<std::string> Lines;
};

// Runs the program over Input (as a file, so that a blocked pipe cannot hang the test).
TRun RunNameHints(const std::string& Input, const std::string& DataDir) {
  char Path[] = "/tmp/orbitrace-name-hints-XXXXXX";
  const int Fd = mkstemp(Path);
  EXPECT_GE(Fd, 0);
  close(Fd);
  std::ofstream(Path, std::ios::binary) << Input;
  const std::string Command = "ORBITRACE_DATA_DIR='" + DataDir +
                              "' timeout 60 " ORBITRACE_TRACE_PROGRAM " --name-hints < " + Path +
                              " 2>/dev/null";
  TRun Run;
  FILE* Out = popen(Command.c_str(), "r");
  char Buffer[4096];
  std::string Line;
  while (Out && fgets(Buffer, sizeof Buffer, Out)) {
    Line += Buffer;
    if (!Line.empty() && Line.back() == '\n') {
      Line.pop_back();
      Run.Lines.push_back(Line);
      Line.clear();
    }
  }
  const int Status = Out ? pclose(Out) : -1;
  Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  unlink(Path);
  return Run;
}

}  // namespace

TEST(NameHintsRun, OneObjectPerNameAndBadLinesSayWhy) {
  const std::string Long(300, 'a');
  const TRun Run = RunNameHints(
      "be2101.ccr32.dub01.atlas.example.net\n"
      "\n"
      "  ns2.example.org\r\n"
      "bad name.example.net\n" +
          Long + ".example.net\n" + "quote\".example.net\n" + "ae-3.r23.stocse01.se.bb.example.net",
      std::string(ORBITRACE_TEST_DATA_DIR));
  EXPECT_EQ(Run.Status, 0);
  ASSERT_EQ(Run.Lines.size(), 6u);
  std::vector<nlohmann::json> Objects;
  for (const std::string& Line : Run.Lines)
    Objects.push_back(nlohmann::json::parse(Line));

  EXPECT_EQ(Objects[0]["name"], "be2101.ccr32.dub01.atlas.example.net");
  const auto& Place = Objects[0]["place"];
  EXPECT_EQ(Place["city"], "Dublin");
  EXPECT_EQ(Place["country_code"], "IE");
  EXPECT_NEAR(Place["lat"].get<double>(), 53.33, 0.1);
  EXPECT_NEAR(Place["lon"].get<double>(), -6.25, 0.1);
  EXPECT_EQ(Place["code"], "dub");
  EXPECT_EQ(Place["kind"], "iata");
  EXPECT_FALSE(Objects[0].contains("error"));

  // The blank line is skipped; white space around a name is not part of it.
  EXPECT_EQ(Objects[1]["name"], "ns2.example.org");
  EXPECT_TRUE(Objects[1]["place"].is_null());
  EXPECT_FALSE(Objects[1].contains("error"));

  EXPECT_TRUE(Objects[2]["place"].is_null());
  EXPECT_EQ(Objects[2]["error"], "not a host name character");
  EXPECT_TRUE(Objects[3]["place"].is_null());
  EXPECT_EQ(Objects[3]["error"], "longer than 253 bytes");
  EXPECT_EQ(Objects[4]["name"], "quote\".example.net");
  EXPECT_TRUE(Objects[4].contains("error"));

  // The last line needs no line end.
  EXPECT_EQ(Objects[5]["place"]["kind"], "clli");
  EXPECT_EQ(Objects[5]["place"]["city"], "Stockholm");
}

TEST(NameHintsRun, AMissingIndexExitsWithTwo) {
  const TRun Run = RunNameHints("be2101.ccr32.dub01.atlas.example.net\n", "/nonexistent-orbitrace-data");
  EXPECT_EQ(Run.Status, 2);
  EXPECT_TRUE(Run.Lines.empty());
}
