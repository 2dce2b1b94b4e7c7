// Periods back from now as --history takes them, and where the history file lives.

#include "History.Duration.h"
#include "History.Path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace orbitrace {
namespace {

// Each case is checked for whether the text is accepted and, if it is, for its count of seconds.
TEST(HistoryDuration, TextAndSeconds) {
  struct Case {
    const char* Text;
    std::optional<int64_t> Seconds;
  };
  // Only whole digits followed by one lowercase s, m, h or d are accepted. Leading zeros are fine
  // ("0090s" is 90), and the top is 3650 days, which is 3650 × 86400 = 315360000 seconds.
  const Case Cases[] = {
      {"90s", 90},          {"30m", 1800}, {"2h", 7200}, {"7d", 604800}, {"1s", 1},           {"0090s", 90},
      {"3650d", 315360000}, {"3651d", {}},  // past the limit
      {"0s", {}},           {"", {}},      {"s", {}},    {"5", {}},      {"5x", {}},          {"-5m", {}},
      {"5 m", {}},          {"1.5h", {}},  {"5M", {}},   {"5ms", {}},    {"9999999999d", {}},  // would
                                                                                               // overflow on
                                                                                               // the way
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const auto Got = ParseHistoryDuration(C.Text);
    // Presence is compared first, so a wrong acceptance or refusal stops here before an empty
    // expected value is read.
    ASSERT_EQ(Got.has_value(), C.Seconds.has_value());
    if (Got) {
      EXPECT_EQ(Got->count(), *C.Seconds);
    }
  }
}

TEST(HistoryPath, OwnFileThenDataHomeThenHome) {
  struct Case {
    const char* Own;
    const char* DataHome;
    const char* Home;
    const char* Want;
  };
  // An empty ORBITRACE_HISTORY counts as unset, and a relative XDG_DATA_HOME is passed over for
  // HOME. With none of the three set, the path is empty.
  const Case Cases[] = {
      {"/tmp/h.sqlite", "/data", "/home/u", "/tmp/h.sqlite"},
      {nullptr, "/data", "/home/u", "/data/orbitrace/history.sqlite"},
      {"", "/data", "/home/u", "/data/orbitrace/history.sqlite"},
      {nullptr, "relative", "/home/u", "/home/u/.local/share/orbitrace/history.sqlite"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/orbitrace/history.sqlite"},
      {nullptr, nullptr, nullptr, ""},
  };
  // A null value unsets the variable, so no case inherits a variable that the case before it set.
  const auto Set = [](const char* Name, const char* Value) {
    if (Value)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Want);
    Set("ORBITRACE_HISTORY", C.Own);
    Set("XDG_DATA_HOME", C.DataHome);
    Set("HOME", C.Home);
    EXPECT_EQ(HistoryPath(), C.Want);
  }
}

}  // namespace
}  // namespace orbitrace
