// The service front under clients that misbehave, on loopback: slow and idle
// connections, floods of headers, oversized bodies, pipelining, a reader that stops,
// bursts of large maps, and its metrics. Slow clients connect from other loopback
// addresses (127.0.0.2 and up), so that the per-address cap leaves the well-behaved
// client (127.0.0.1) alone.

#include "HttpClient.h"
#include "RawClient.h"
#include "ServiceFixture.h"

#include "ServiceFront.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using TClock = std::chrono::steady_clock;

constexpr const char* kLookupBody = R"({"version":1,"target":"x","items":["81.2.69.142","192.0.2.1"]})";
// Well past what an unloaded loopback request takes, well short of a stuck server.
constexpr auto kPrompt = 2s;

std::string LookupRequest(const char* Connection = "keep-alive") {
  return std::string("POST ") + kGeoPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + Connection +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(std::strlen(kLookupBody)) +
         "\r\n\r\n" + kLookupBody;
}

double Scrape(const std::string& Base, const std::string& Sample) {
  const auto Reply = Get(Base + kMetricsPath);
  EXPECT_EQ(Reply.Status, 200);
  return MetricValue(Reply.Body, Sample);
}

// A health check and (unless HealthOnly) a lookup from 127.0.0.1, each answered
// within Prompt.
void ExpectPromptAnswers(const std::string& Base, bool HealthOnly = false) {
  std::vector<THttpCall> Calls{{.Url = Base + kHealthPath}};
  if (!HealthOnly)
    Calls.push_back({.Method = "POST", .Url = Base + kGeoPath, .Body = kLookupBody});
  for (const auto& Call : Calls) {
    SCOPED_TRACE(Call.Url);
    const auto Start = TClock::now();
    const auto Reply = Fetch(Call);
    const auto Took = TClock::now() - Start;
    EXPECT_EQ(Reply.Status, 200) << Reply.CurlError;
    EXPECT_LT(Took, kPrompt) << std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() << " ms";
  }
}

TServerOptions WithData() {
  TServerOptions Options;
  Options.DataDir = TestDataDir();
  return Options;
}

// 300 connections that never finish a request, from ten addresses (within the cap
// per address): half stopped in the middle of their headers, half silent. Neither
// kind holds a thread, so the service answers everyone else at once.
TEST(FrontLimits, SlowAndIdleClientsDoNotHoldUpOthers) {
  TRunningFront Front(WithData());
  constexpr int kSources = 10, kPerSource = 30;
  std::vector<std::unique_ptr<TRawClient>> Slow;
  for (int S = 0; S < kSources; ++S)
    for (int I = 0; I < kPerSource; ++I) {
      Slow.push_back(std::make_unique<TRawClient>(Front.Port(), "127.0.0." + std::to_string(S + 2)));
      if (I % 2 == 0) {
        ASSERT_TRUE(Slow.back()->Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n"));
      }
    }
  for (int Round = 0; Round < 5; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    ExpectPromptAnswers(Front.BaseUrl());
    // A trickle of header lines on the half-sent connections meanwhile.
    for (size_t I = 0; I < Slow.size(); I += 2)
      Slow[I]->Send("X-More: " + std::to_string(Round) + "\r\n");
  }
  EXPECT_GE(Scrape(Front.BaseUrl(), "orbitrace_http_connections_open"), kSources * kPerSource);
}

// Each limit on a connection that does not finish its request, with the limits short
// enough for a test: the connection is closed soon after its limit, not before.
TEST(FrontLimits, DeadlineAndIdleTimeOutCloseConnections) {
  struct Case {
    const char* Name;
    std::chrono::seconds Deadline, Idle;
    const char* Sent;  // before the first read; nullptr: nothing
    bool Trickle;      // a header line every 200 ms, which keeps the idle time-out away
    bool Answered;     // a whole health check was sent, and its reply must come first
    const char* Refusal;
  };
  const Case Cases[] = {
      {"header lines trickle in past the request deadline", 1s, 30s, "GET /healthz HTTP/1.1\r\n", true, false,
       "request_deadline"},
      {"a connection says nothing", 30s, 1s, nullptr, false, false, nullptr},
      {"a kept-alive connection idles after its reply", 30s, 1s,
       "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, true, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerOptions Options = WithData();
    Options.Limits.RequestDeadline = C.Deadline;
    Options.Limits.IdleTimeout = C.Idle;
    TRunningFront Front(Options);
    TRawClient Client(Front.Port(), "127.0.0.2");
    const auto Start = TClock::now();
    if (C.Sent) {
      ASSERT_TRUE(Client.Send(C.Sent));
    }
    bool Closed = false;
    std::string Got;
    for (int Line = 0; Line < 40 && !Closed; ++Line) {
      Got += Client.Read(200ms, Closed);
      if (C.Trickle && !Closed)
        Client.Send("X-Line-" + std::to_string(Line) + ": x\r\n");
    }
    const auto Took = TClock::now() - Start;
    EXPECT_TRUE(Closed) << "still open after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() << " ms";
    EXPECT_GE(Took, std::min(C.Deadline, C.Idle) - 100ms);
    EXPECT_LT(Took, std::min(C.Deadline, C.Idle) + 3s);
    if (C.Answered) {
      // The connection was kept alive after a real answer, not after a refusal.
      EXPECT_EQ(Got.rfind("HTTP/1.1 200 ", 0), 0u) << Got.substr(0, 200);
      const size_t BodyAt = Got.find("\r\n\r\n");
      ASSERT_NE(BodyAt, std::string::npos) << Got;
      const json Health = json::parse(Got.substr(BodyAt + 4), nullptr, false);
      EXPECT_TRUE(Health.is_object() && Health.value("status", "") == "ok") << Got;
    } else {
      EXPECT_EQ(Got, "") << "an unfinished request was answered";
    }
    if (C.Refusal) {
      EXPECT_GE(
          Scrape(Front.BaseUrl(), std::string("orbitrace_http_refusals_total{reason=\"") + C.Refusal + "\"}"),
          1);
    }
    ExpectPromptAnswers(Front.BaseUrl());
  }
}

// One address may hold only so many connections; the next one is closed at once,
// and other addresses are still served.
TEST(FrontLimits, ConnectionsPerAddressAreCapped) {
  TServerOptions Options = WithData();
  Options.Limits.MaxConnectionsPerClient = 8;
  TRunningFront Front(Options);
  std::vector<std::unique_ptr<TRawClient>> Held;
  for (unsigned I = 0; I < Options.Limits.MaxConnectionsPerClient; ++I)
    Held.push_back(std::make_unique<TRawClient>(Front.Port(), "127.0.0.3"));
  // Let the event thread take all of them before the one over the cap.
  std::this_thread::sleep_for(200ms);
  TRawClient OverTheCap(Front.Port(), "127.0.0.3");
  OverTheCap.Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  bool Closed = false;
  const std::string Got = OverTheCap.Read(kPrompt, Closed);
  EXPECT_TRUE(Closed);
  EXPECT_EQ(Got, "");
  ExpectPromptAnswers(Front.BaseUrl());
  // One held connection is still served.
  Held[0]->Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Held[0]->Read(kPrompt, Closed).rfind("HTTP/1.1 200", 0), 0u);
}

// Too many headers (the count itself is still served), one huge header, and bodies
// over the cap (declared, or sent in chunks without a length) are refused; the service
// goes on serving.
TEST(FrontLimits, HeaderFloodsAndLargeBodiesAreRefused) {
  TServerOptions Options = WithData();
  TRunningFront Front(Options);
  const TFrontLimits& L = Options.Limits;
  // Host and Count - 1 more fields: Count header fields in all.
  const auto HeaderFields = [](unsigned Count) {
    std::string Fields = "Host: x\r\n";
    for (unsigned I = 1; I < Count; ++I)
      Fields += "X-Flood-" + std::to_string(I) + ": x\r\n";
    return Fields;
  };
  std::string Chunked;
  for (size_t Sent = 0; Sent <= L.MaxBodyBytes; Sent += 4096)
    Chunked += "1000\r\n" + std::string(4096, ' ') + "\r\n";
  Chunked += "0\r\n\r\n";
  struct Case {
    const char* Name;
    std::string Request;
    const char* Status;      // the status line's start
    const char* JsonReason;  // part of the JSON error, when the front itself answers
  };
  const Case Cases[] = {
      {"exactly the count of header fields",
       "GET /healthz HTTP/1.1\r\n" + HeaderFields(L.MaxHeaderCount) + "\r\n", "HTTP/1.1 200", nullptr},
      {"one header field over the count",
       "GET /healthz HTTP/1.1\r\n" + HeaderFields(L.MaxHeaderCount + 1) + "\r\n", "HTTP/1.1 431",
       "too many header fields: 65, the limit is 64"},
      {"a header larger than the head may be",
       "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 * L.MaxHeadBytes, 'a') + "\r\n\r\n",
       "HTTP/1.1 431", nullptr},
      {"a declared body far over the cap, answered before it is sent",
       std::string("POST ") + kGeoPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n" +
           std::string(1000, ' '),
       "HTTP/1.1 413", "over the limit of 65536 bytes"},
      {"a chunked body over the cap",
       std::string("POST ") + kGeoPath + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked,
       "HTTP/1.1 413", "over the limit of 65536 bytes"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRawClient Client(Front.Port());
    Client.Send(C.Request);
    bool Closed = false;
    const std::string Got = Client.Read(kPrompt, Closed);
    EXPECT_EQ(Got.rfind(C.Status, 0), 0u) << Got.substr(0, 200);
    if (C.JsonReason) {
      const size_t BodyAt = Got.find("\r\n\r\n");
      ASSERT_NE(BodyAt, std::string::npos);
      const json Doc = json::parse(Got.substr(BodyAt + 4), nullptr, false);
      EXPECT_NE(Doc.value("error", "").find(C.JsonReason), std::string::npos) << Got;
    }
    ExpectPromptAnswers(Front.BaseUrl());
  }
  EXPECT_GE(Scrape(Front.BaseUrl(), "orbitrace_http_refusals_total{reason=\"header_count\"}"), 1);
  EXPECT_GE(Scrape(Front.BaseUrl(), "orbitrace_http_refusals_total{reason=\"body_size\"}"), 2);
}

// Requests sent back to back on one connection, before any answer, are answered in
// the order sent, whichever took longest to make.
TEST(FrontLimits, PipelinedRequestsAreAnsweredInOrder) {
  TRunningFront Front(WithData());
  TRawClient Client(Front.Port());
  const std::string Map = std::string("GET ") + kMapPath + "?size=320x320 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(Client.Send(Map + LookupRequest() + "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" +
                          "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool Closed = false;
  const std::string Got = Client.Read(10s, Closed);
  EXPECT_TRUE(Closed);
  static const std::regex StatusLine("HTTP/1\\.1 ([0-9]{3}) ");
  std::vector<std::string> Statuses;
  for (auto It = std::sregex_iterator(Got.begin(), Got.end(), StatusLine); It != std::sregex_iterator(); ++It)
    Statuses.push_back((*It)[1]);
  EXPECT_EQ(Statuses, (std::vector<std::string>{"200", "200", "404", "200"}));
  const size_t Png = Got.find("image/png"), Lookup = Got.find("\"item\":\"81.2.69.142\""),
               NoSuchPath = Got.find("no such path: /nowhere"), Health = Got.find("\"status\":\"ok\"");
  EXPECT_TRUE(Png < Lookup && Lookup < NoSuchPath && NoSuchPath < Health)
      << Png << " " << Lookup << " " << NoSuchPath << " " << Health;
}

// A client that asks for large maps and stops reading: its connection is closed once
// nothing has moved for the idle time-out, and others are served all along.
TEST(FrontLimits, AClientThatStopsReadingIsClosed) {
  TServerOptions Options = WithData();
  Options.Limits.IdleTimeout = 1s;
  TRunningFront Front(Options);
  TRawClient Stalled(Front.Port(), "127.0.0.4", 4096);
  // Four maps of about 1 MB each (the largest under the cost bound), more than the
  // socket buffers on both sides hold.
  constexpr size_t kMaps = 4, kMapBytes = 1000 * 1000;
  std::string Requests;
  for (size_t I = 0; I < kMaps; ++I)
    Requests += std::string("GET ") + kMapPath + "?size=2048x1440&scale=2 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(Stalled.Send(Requests));
  const auto Start = TClock::now();
  bool Closed = false;
  // Not a byte read meanwhile: the metrics tell when the server has closed it.
  while (!Closed && TClock::now() - Start < 30s) {
    ExpectPromptAnswers(Front.BaseUrl());
    std::this_thread::sleep_for(200ms);
    Closed = Scrape(Front.BaseUrl(), "orbitrace_http_connections_open") <= 1;
  }
  EXPECT_TRUE(Closed) << "the stalled connection is still open";
  const std::string Got = Stalled.Read(5s, Closed);
  EXPECT_TRUE(Closed);
  EXPECT_LT(Got.size(), kMaps * kMapBytes);
}

// More large maps at once than the budget and the queue hold: each is drawn whole or
// refused with 503 and Retry-After, the pixels drawn at once never pass the budget,
// and the health check is answered at once meanwhile.
TEST(FrontLimits, BurstOfLargeMapsKeepsToThePixelBudget) {
  TServerOptions Options = WithData();
  Options.Limits.Workers = 4;
  Options.Limits.MaxQueuedJobs = 3;
  Options.Limits.MapPixelBudget = 2 * 1024 * 1024;  // two of the maps below
  TRunningFront Front(Options);
  constexpr int kBurst = 16;
  std::vector<std::future<THttpResult>> Replies;
  for (int I = 0; I < kBurst; ++I)
    Replies.push_back(std::async(
        std::launch::async, [&Front] { return Get(Front.BaseUrl() + kMapPath + "?size=512x512&scale=2"); }));
  // Lookups have a lane of their own, and the health check never waits.
  ExpectPromptAnswers(Front.BaseUrl());
  int Drawn = 0, Refused = 0;
  for (auto& R : Replies) {
    const THttpResult Reply = R.get();
    ASSERT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
    if (Reply.Status == 200) {
      ++Drawn;
      EXPECT_EQ(Reply.ContentType, "image/png");
    } else {
      ++Refused;
      EXPECT_EQ(Reply.Status, 503);
      EXPECT_NE(Reply.Headers.find("Retry-After: "), std::string::npos) << Reply.Headers;
      EXPECT_NE(json::parse(Reply.Body, nullptr, false).value("error", "").find("busy"), std::string::npos)
          << Reply.Body;
    }
  }
  EXPECT_GE(Drawn, 3);
  EXPECT_GE(Refused, 1);
  const auto Metrics = Get(Front.BaseUrl() + kMetricsPath).Body;
  EXPECT_LE(MetricValue(Metrics, "orbitrace_map_pixels_drawing_peak"), Options.Limits.MapPixelBudget);
  EXPECT_GE(MetricValue(Metrics, "orbitrace_map_pixels_drawing_peak"), 1024 * 1024);
  EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_refusals_total{reason=\"queue_full\"}"), Refused);
  EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_requests_total{endpoint=\"map\",status=\"503\"}"), Refused);
  EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_requests_total{endpoint=\"map\",status=\"200\"}"), Drawn);
}

// The build date printed by mmdblookup --verbose ("Build epoch: 1716249600 (...)").
long long DatabaseBuildEpoch() {
  const std::string Command =
      "mmdblookup --verbose --file '" + TestDatabase() + "' --ip 127.0.0.1 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  std::string Output;
  char Buffer[4096];
  for (size_t N; Pipe && (N = fread(Buffer, 1, sizeof Buffer, Pipe.get())) > 0;)
    Output.append(Buffer, N);
  std::smatch Match;
  static const std::regex Epoch("Build epoch:\\s*([0-9]+)");
  return std::regex_search(Output, Match, Epoch) ? std::stoll(Match[1]) : -1;
}

// Every request counted once by endpoint and status, in its latency histogram too,
// and the database's build date.
TEST(FrontMetrics, CountRequestsAndShowTheDatabaseBuildDate) {
  TRunningFront Front(WithData());
  const std::string Base = Front.BaseUrl();
  struct Case {
    THttpCall Call;
    const char* Endpoint;
    long Status;
    int Times;
  };
  const Case Cases[] = {
      {{.Method = "POST", .Url = Base + kGeoPath, .Body = kLookupBody}, "geo", 200, 3},
      {{.Method = "POST", .Url = Base + kGeoPath, .Body = "{"}, "geo", 400, 2},
      {{.Url = Base + kMapPath + "?size=64x64"}, "map", 200, 1},
      {{.Url = Base + kGeoPath}, "geo", 405, 1},
      {{.Url = Base + "/nowhere"}, "other", 404, 2},
      {{.Url = Base + kHealthPath}, "healthz", 200, 4},
  };
  for (const auto& C : Cases)
    for (int I = 0; I < C.Times; ++I)
      EXPECT_EQ(Fetch(C.Call).Status, C.Status);
  const auto Reply = Get(Base + kMetricsPath);
  EXPECT_EQ(Reply.Status, 200);
  EXPECT_EQ(Reply.ContentType.rfind("text/plain; version=0.0.4", 0), 0u) << Reply.ContentType;
  const std::string& M = Reply.Body;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Call.Method + " " + C.Call.Url);
    EXPECT_EQ(MetricValue(M, std::string("orbitrace_http_requests_total{endpoint=\"") + C.Endpoint +
                                 "\",status=\"" + std::to_string(C.Status) + "\"}"),
              C.Times);
  }
  struct Histogram {
    const char* Endpoint;
    int Count;
  };
  for (const Histogram H : {Histogram{"geo", 6}, Histogram{"map", 1}, Histogram{"other", 2}}) {
    SCOPED_TRACE(H.Endpoint);
    const std::string Label = std::string("{endpoint=\"") + H.Endpoint + "\"";
    EXPECT_EQ(MetricValue(M, "orbitrace_http_request_duration_seconds_count" + Label + "}"), H.Count);
    EXPECT_EQ(MetricValue(M, "orbitrace_http_request_duration_seconds_bucket" + Label + ",le=\"+Inf\"}"),
              H.Count);
    EXPECT_GT(MetricValue(M, "orbitrace_http_request_duration_seconds_sum" + Label + "}"), 0);
  }
  EXPECT_NE(M.find("# TYPE orbitrace_http_request_duration_seconds histogram"), std::string::npos);
  EXPECT_EQ(MetricValue(M, "orbitrace_work_queue_depth"), 0);
  EXPECT_GE(MetricValue(M, "orbitrace_http_connections_open"), 1);
  const long long Epoch = DatabaseBuildEpoch();
  ASSERT_GT(Epoch, 0) << "mmdblookup printed no build epoch";
  EXPECT_EQ(MetricValue(M, "orbitrace_geo_database_build_timestamp_seconds"), static_cast<double>(Epoch));
}

TEST(FrontMetrics, NoDatabaseNoBuildDate) {
  TTempDir Empty;
  TServerOptions Options;
  Options.DataDir = Empty.Path();
  TRunningFront Front(Options);
  const auto Reply = Get(Front.BaseUrl() + kMetricsPath);
  EXPECT_EQ(Reply.Status, 200);
  EXPECT_EQ(Reply.Body.find("orbitrace_geo_database_build_timestamp_seconds"), std::string::npos);
  EXPECT_EQ(MetricValue(Reply.Body, "orbitrace_http_connections_open"), 1);
}

}  // namespace
}  // namespace orbitrace::test
