// Reading orbitrace-server's --watch file: a good file, each kind of bad line with its
// line and reason, and the durations.

#include "Monitor.WatchFile.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

TEST(WatchFile, ReadsEveryKeyAndDefaults) {
  // The first item sets an interval and alerts. The second sets protocol, port and flows but no
  // interval, so its interval comes from the default.
  const TWatchFileParse Parse = ParseWatchFile(R"(targets:
  - target: 203.0.113.10
    interval: 500ms
    alerts: ["loss>5%/5m", route-change]
  - target: example.net
    protocol: udp
    port: 3000
    flows: 4
)");
  ASSERT_EQ(Parse.Error, "");
  ASSERT_EQ(Parse.Specs.size(), 2u);
  const TWatchSpec& First = Parse.Specs[0];
  EXPECT_EQ(First.Target, "203.0.113.10");
  EXPECT_EQ(First.Probe.Kind, pkICMP);
  // With no protocol or flows given, the probe is ICMP with one flow.
  EXPECT_EQ(First.Flows, 1);
  EXPECT_EQ(First.Interval, std::chrono::milliseconds(500));
  // Line is the 1-based line of the item's "- target" entry: 2 for the first item, 5 for the
  // second.
  EXPECT_EQ(First.Line, 2);
  ASSERT_EQ(First.Alerts.size(), 2u);
  EXPECT_EQ(First.Alerts[0].Kind, TAlertKind::Loss);
  EXPECT_EQ(First.Alerts[0].Window, std::chrono::minutes(5));
  EXPECT_EQ(First.Alerts[1].Kind, TAlertKind::RouteChange);
  const TWatchSpec& Second = Parse.Specs[1];
  EXPECT_EQ(Second.Probe.Kind, pkUDP);
  EXPECT_EQ(Second.Probe.Port, 3000);
  EXPECT_EQ(Second.Flows, 4);
  // A missing interval defaults to one second.
  EXPECT_EQ(Second.Interval, std::chrono::seconds(1));
  EXPECT_EQ(Second.Line, 5);
  EXPECT_TRUE(Second.Alerts.empty());
  // The key tells watches apart by what changes the probes, not by interval or alerts.
  EXPECT_EQ(First.Key(), "203.0.113.10 icmp 0 1");
  EXPECT_EQ(Second.Key(), "example.net udp 3000 4");
}

TEST(WatchFile, RefusesBadFilesWithLineAndReason) {
  struct Case {
    const char* Text;
    const char* Error;  // the start of the message
  };
  const Case Cases[] = {
      {"targets:\n  - target: 203.0.113.10\n    protocol: sctp\n", "line 3: protocol wants icmp, udp or tcp"},
      {"targets:\n  - target: 203.0.113.10\n    interval: 5x\n", "line 3: interval wants a duration"},
      {"targets:\n  - target: 203.0.113.10\n    interval: 50ms\n", "line 3: interval wants a duration"},
      {"targets:\n  - target: 203.0.113.10\n    interval: 2h\n", "line 3: interval wants a duration"},
      {"targets:\n  - target: 203.0.113.10\n    protocol: udp\n    flows: 33\n",
       "line 4: flows wants a number from 1 to 32, not 33"},
      {"targets:\n  - target: 203.0.113.10\n    protocol: tcp\n    port: 0x50\n",
       "line 4: port wants a number from 1 to 65535"},
      {"targets:\n  - target: 203.0.113.10\n    flows: 2\n", "line 2: flows goes with protocol udp or tcp"},
      {"targets:\n  - target: 203.0.113.10\n    port: 80\n", "line 2: port goes with protocol udp or tcp"},
      {"targets:\n  - target: 203.0.113.10\n    alerts: [\"loss>5%/5m\", \"lose>3\"]\n",
       "line 3: alert \"lose>3\": "},
      {"targets:\n  - target: 203.0.113.10\n    alerts: route-change\n", "line 3: alerts wants a list"},
      {"targets:\n  - target: 203.0.113.10\n    colour: red\n", "line 3: unknown key \"colour\""},
      {"targets:\n  - protocol: udp\n", "line 2: an item without target"},
      {"targets:\n  - 203.0.113.10\n", "line 2: each item of targets wants keys"},
      // Once even with other probes: the target alone tells its series apart.
      {"targets:\n  - target: 203.0.113.10\n  - target: 203.0.113.10\n    protocol: udp\n",
       "line 3: target 203.0.113.10 is listed twice"},
      {"target:\n  - target: 203.0.113.10\n", "line 1: the file wants a list under targets:"},
      {"targets: 203.0.113.10\n", "line 1: targets wants a list of items"},
      {"targets:\n  - target: [203.0.113.10\n", "line 3: "},  // yaml-cpp's own reason
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TWatchFileParse Parse = ParseWatchFile(C.Text);
    // Any error returns no specs at all, even when items before the bad line were valid.
    EXPECT_TRUE(Parse.Specs.empty());
    EXPECT_EQ(Parse.Error.rfind(C.Error, 0), 0u) << Parse.Error;
  }
}

TEST(WatchFile, ReadsIntervals) {
  struct Case {
    const char* Text;
    std::optional<std::chrono::milliseconds> Interval;
  };
  using std::chrono::milliseconds;
  // The accepted units are ms, s, m and h, within 100 ms to 1 h inclusive, as 99ms and 61m show.
  // Fractions, signs, spaces, days, an empty text and 99999999s all give nullopt.
  const Case Cases[] = {
      {"500ms", milliseconds(500)}, {"100ms", milliseconds(100)},  {"1s", milliseconds(1000)},
      {"5m", milliseconds(300000)}, {"1h", milliseconds(3600000)}, {"99ms", std::nullopt},
      {"61m", std::nullopt},        {"1.5s", std::nullopt},        {"s", std::nullopt},
      {"-1s", std::nullopt},        {"1 s", std::nullopt},         {"1d", std::nullopt},
      {"", std::nullopt},           {"99999999s", std::nullopt},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(ParseWatchInterval(C.Text), C.Interval) << C.Text;
}

TEST(WatchFile, NamesAFileItCannotRead) {
  // A file that cannot be opened gives an error naming the path, with no specs.
  const TWatchFileParse Parse = ReadWatchFile("/nonexistent/watch.yml");
  EXPECT_EQ(Parse.Error, "cannot read /nonexistent/watch.yml");
}

}  // namespace
}  // namespace orbitrace
