// The metrics' database build date follows the database in service through reloads:
// a good file's date once it is switched to, and the old date when a file is refused.

#include "HttpClient.h"
#include "ReloadFixture.h"
#include "ServiceFixture.h"

#include "ServiceFront.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orbitrace::test {
namespace {

// The build date the front's metrics show, or -1 when they show none.
double ScrapedBuildDate(const std::string& Base) {
  return MetricValue(Get(Base + kMetricsPath).Body, "orbitrace_geo_database_build_timestamp_seconds");
}

TEST(FrontMetrics, BuildDateFollowsTheDatabaseInService) {
  if (!std::filesystem::exists(TestDatabase()))
    GTEST_SKIP() << "no database at " << TestDatabase() << "; run scripts/setup.sh";
  const std::string Real = ReadBytes(TestDatabase());
  TDataCopy Data;
  Data.PutDatabase(WithBuildEpoch(Real, kLastWeek));
  TServerOptions Options;
  Options.DataDir = Data.Path();
  TRunningFront Front(Options);
  EXPECT_EQ(ScrapedBuildDate(Front.BaseUrl()), kLastWeek);

  struct Step {
    const char* Name;
    std::string Bytes;
    uint64_t Shown;
  };
  const Step Steps[] = {
      {"this week's database", WithBuildEpoch(Real, kThisWeek), kThisWeek},
      {"a truncated copy, refused", Real.substr(0, Real.size() / 3), kThisWeek},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    Data.PutDatabase(S.Bytes);
    Front.Reload();
    EXPECT_EQ(ScrapedBuildDate(Front.BaseUrl()), S.Shown);
  }
}

}  // namespace
}  // namespace orbitrace::test
