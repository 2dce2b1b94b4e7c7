// orbitrace-trace's history options: what --history, --since, --until and --no-history
// accept together, and what they refuse with a reason.

#include "Trace.Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbitrace {
namespace {

// Args is a copy, so the program name put in front as argv[0] leaves the caller's list alone. The
// result is the refusal text, empty when the arguments are accepted.
std::string Parse(std::vector<const char*> Args, TTraceOptions& Options) {
  Args.insert(Args.begin(), "orbitrace-trace");
  return ParseTraceArguments(static_cast<int>(Args.size()), Args.data(), Options);
}

TEST(HistoryOptions, AcceptedAndRefused) {
  struct Case {
    std::vector<const char*> Args;
    const char* Refusal;  // a part of the reason; empty when accepted
  };
  // Values may follow their option or be joined to it with "=". A history read takes its target
  // from --history itself, so a positional target or --watch beside it is refused.
  const Case Cases[] = {
      {{"--history", "203.0.113.10", "--since", "2h"}, ""},
      {{"--history=example.net", "--since=30m", "--until=10m", "--json"}, ""},
      {{"--history", "203.0.113.10", "--since", "7d", "--csv"}, ""},
      {{"--rounds", "5", "--no-history", "203.0.113.10"}, ""},
      {{"--watch", "--history-keep", "1d,30d", "203.0.113.10"}, ""},
      {{"--history", "203.0.113.10"}, "needs --since"},
      {{"--history"}, "--history needs a target"},
      {{"--history", "203.0.113.10", "--since", "1h", "203.0.113.20"}, "no other target"},
      {{"--history", "203.0.113.10", "--since", "1h", "--watch"}, "no other target"},
      {{"--history", "203.0.113.10", "--since", "1h", "--json", "--csv"}, "choose one"},
      {{"--since", "1h", "203.0.113.10"}, "belong to --history"},
      {{"--rounds", "5", "--until", "1h", "203.0.113.10"}, "belong to --history"},
  };
  for (const Case& C : Cases) {
    std::string Text;
    for (const char* Arg : C.Args)
      Text += std::string(Arg) + " ";
    SCOPED_TRACE(Text);
    TTraceOptions Options;
    const std::string Error = Parse(C.Args, Options);
    // An empty Refusal means the arguments must be accepted. Otherwise only a part of the reason
    // is checked, so the wording around it may change.
    if (*C.Refusal == '\0')
      EXPECT_EQ(Error, "");
    else
      EXPECT_NE(Error.find(C.Refusal), std::string::npos) << Error;
  }
}

TEST(HistoryOptions, ValuesReachTheOptions) {
  TTraceOptions Options;
  // --since and --until reach the options as the text given, not as seconds.
  ASSERT_EQ(Parse({"--history", "example.net", "--since", "30m", "--until", "10m"}, Options), "");
  EXPECT_EQ(Options.History, "example.net");
  EXPECT_EQ(Options.Since, "30m");
  EXPECT_EQ(Options.Until, "10m");
  // A history read leaves Target empty, its target being held in History.
  EXPECT_TRUE(Options.Target.empty());
  TTraceOptions Watch;
  ASSERT_EQ(Parse({"--watch", "--no-history", "203.0.113.10"}, Watch), "");
  EXPECT_TRUE(Watch.NoHistory);
  TTraceOptions Keep;
  ASSERT_EQ(Parse({"--rounds", "3", "--history-keep=2d,60d", "203.0.113.10"}, Keep), "");
  EXPECT_EQ(Keep.HistoryKeep, "2d,60d");
  // A watch without --history leaves History empty.
  EXPECT_TRUE(Watch.History.empty());
}

}  // namespace
}  // namespace orbitrace
