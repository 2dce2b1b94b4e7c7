// The service front under requests that libmicrohttpd parses but that are not what
// they seem: chunked bodies over the cap, NUL bytes in the target, ambiguous body
// framing and long queries. Each is answered (or closed by a limit) and counted as
// what was sent; and client text in the request log.

#include "HttpClient.h"
#include "RawClient.h"
#include "ServiceFixture.h"

#include "ServiceFront.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using TClock = std::chrono::steady_clock;

constexpr const char* kLookupBody = R"({"version":1,"target":"x","items":["81.2.69.142"]})";
constexpr auto kPrompt = 2s;

TServerOptions WithData() {
  TServerOptions Options;
  Options.DataDir = TestDataDir();
  return Options;
}

double Scrape(const std::string& Base, const std::string& Sample) {
  const auto Reply = Get(Base + kMetricsPath);
  EXPECT_EQ(Reply.Status, 200);
  return MetricValue(Reply.Body, Sample);
}

std::string Refusals(const char* Reason) {
  return std::string("orbitrace_http_refusals_total{reason=\"") + Reason + "\"}";
}

std::vector<std::string> StatusLines(const std::string& Got) {
  static const std::regex StatusLine("HTTP/1\\.[01] ([0-9]{3}) ");
  std::vector<std::string> Statuses;
  for (auto It = std::sregex_iterator(Got.begin(), Got.end(), StatusLine); It != std::sregex_iterator(); ++It)
    Statuses.push_back((*It)[1]);
  return Statuses;
}

// The "error" of the JSON body of a reply read raw.
std::string ErrorOf(const std::string& Got) {
  const size_t BodyAt = Got.find("\r\n\r\n");
  if (BodyAt == std::string::npos)
    return "";
  const json Doc = json::parse(Got.substr(BodyAt + 4), nullptr, false);
  return Doc.is_object() ? Doc.value("error", "") : "";
}

// The server's log lines, kept for a test to read.
struct TLogLines {
  std::mutex Lock;
  std::vector<std::string> Lines;
  void Attach(TServerOptions& Options) {
    Options.Verbose = true;
    Options.Log = [this](const std::string& Line) {
      std::lock_guard<std::mutex> Guard(Lock);
      Lines.push_back(Line);
    };
  }
  bool Has(const std::string& Part) {
    std::lock_guard<std::mutex> Guard(Lock);
    for (const auto& Line : Lines)
      if (Line.find(Part) != std::string::npos)
        return true;
    return false;
  }
};

std::string ChunkedLookupHead() {
  return std::string("POST ") + kGeoPath + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// MiB chunks of spaces, as many as Bytes holds.
std::string Chunks(size_t Bytes) {
  std::string Out;
  const std::string One = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
  for (size_t Sent = 0; Sent < Bytes; Sent += One.size() - 10)
    Out += One;
  return Out;
}

// A chunked body far over the cap is read to its end and answered 413; one that never
// ends is closed by the request deadline, and no 413 is logged or counted for it.
TEST(FrontRequests, ChunkedBodyOverTheCapIsAnsweredOrCutByTheDeadline) {
  struct Case {
    const char* Name;
    bool Ends;  // the last chunk follows the 5 MiB; otherwise a chunk every 200 ms
    std::chrono::seconds Deadline;
  };
  const Case Cases[] = {{"5 MiB, then the last chunk", true, 30s},
                        {"5 MiB, then a chunk every 200 ms", false, 2s}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerOptions Options = WithData();
    Options.Limits.RequestDeadline = C.Deadline;
    TLogLines Log;
    Log.Attach(Options);
    TRunningFront Front(Options);
    TRawClient Client(Front.Port());
    const auto Start = TClock::now();
    // Without an end, the deadline may close the connection while it is still sending.
    const bool Sent = Client.Send(ChunkedLookupHead() + Chunks(5 << 20) + (C.Ends ? "0\r\n\r\n" : ""));
    bool Closed = false;
    std::string Got;
    if (C.Ends) {
      ASSERT_TRUE(Sent);
      Got = Client.Read(kPrompt, Closed);
    }
    for (int Chunk = 0; !C.Ends && Chunk < 40 && !Closed; ++Chunk) {
      Client.Send("1\r\n \r\n");
      Got += Client.Read(200ms, Closed);
    }
    const double Answered = C.Ends ? 1 : 0;
    if (C.Ends) {
      EXPECT_EQ(StatusLines(Got), std::vector<std::string>{"413"}) << Got.substr(0, 200);
      EXPECT_NE(ErrorOf(Got).find("over the limit of 65536 bytes"), std::string::npos) << Got;
    } else {
      const auto Took = TClock::now() - Start;
      EXPECT_TRUE(Closed) << "still open after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() << " ms";
      EXPECT_LT(Took, C.Deadline + 3s);
      EXPECT_EQ(Got, "");
    }
    const auto Metrics = Get(Front.BaseUrl() + kMetricsPath).Body;
    EXPECT_EQ(MetricValue(Metrics, Refusals("body_size")), Answered);
    EXPECT_EQ(MetricValue(Metrics, Refusals("request_deadline")), 1 - Answered);
    EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_requests_total{endpoint=\"geo\",status=\"413\"}"),
              C.Ends ? 1 : -1);
    EXPECT_EQ(Log.Has("POST /scripts/orbitrace/getgeo.php 413"), C.Ends);
  }
}

// A NUL byte decoded from the path or a query argument would cut what the endpoint and
// the log see: refused with 400, and logged as sent.
TEST(FrontRequests, NulInTheTargetIsRefused) {
  TServerOptions Options = WithData();
  TLogLines Log;
  Log.Attach(Options);
  TRunningFront Front(Options);
  struct Case {
    std::string Target;
    const char* Reason;
  };
  const Case Cases[] = {
      {"/healthz%00abc", "the path holds a NUL byte"},
      {std::string(kMapPath) + "%00", "the path holds a NUL byte"},
      {std::string(kMapPath) + "?size=640x640%00junk", "the query holds a NUL byte"},
      {std::string(kMapPath) + "?size=64x64&markers=1,1%00x", "the query holds a NUL byte"},
      {"/healthz?a%00b=1", "the query holds a NUL byte"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Target);
    TRawClient Client(Front.Port());
    ASSERT_TRUE(Client.Send("GET " + C.Target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    bool Closed = false;
    const std::string Got = Client.Read(kPrompt, Closed);
    EXPECT_EQ(StatusLines(Got), std::vector<std::string>{"400"}) << Got.substr(0, 200);
    EXPECT_NE(ErrorOf(Got).find(C.Reason), std::string::npos) << Got;
  }
  EXPECT_EQ(Scrape(Front.BaseUrl(), Refusals("nul_in_target")), std::size(Cases));
  EXPECT_TRUE(Log.Has("GET /healthz%00abc 400")) << "the log hides what follows the NUL";
  // Without the NUL, the same targets are served.
  EXPECT_EQ(Get(Front.BaseUrl() + kMapPath + "?size=64x64&markers=1,1").Status, 200);
  EXPECT_EQ(Get(Front.BaseUrl() + "/healthz?a=1").Status, 200);
}

// A body whose length two parsers could read differently is refused with 400 before it
// is read, and the connection closed, so that no part of it is taken as a request.
TEST(FrontRequests, AmbiguousBodyFramingIsRefused) {
  TRunningFront Front(WithData());
  const std::string Body = kLookupBody;
  const std::string Length = std::to_string(Body.size());
  const std::string Smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string Post = std::string("POST ") + kGeoPath + " HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* Name;
    std::string Request;
    std::vector<std::string> Statuses;
    std::string Reason;  // part of the 400's JSON error; none for a request served
  };
  const Case Cases[] = {
      {"a shorter length first",
       Post + "Content-Length: 5\r\nContent-Length: " + Length + "\r\n\r\n" + Body + Smuggled,
       {"400"},
       "conflicting Content-Length headers: 5 and " + Length},
      {"a longer length first",
       Post + "Content-Length: " + Length + "\r\nContent-Length: 5\r\n\r\n" + Body + Smuggled,
       {"400"},
       "conflicting Content-Length"},
      {"both a length and chunked",
       Post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + "5\r\n" + Body.substr(0, 5) +
           "\r\n0\r\n\r\n" + Smuggled,
       {"400"},
       "both Content-Length and Transfer-Encoding"},
      {"a coding other than chunked",
       Post + "Transfer-Encoding: gzip\r\n\r\n" + Body + Smuggled,
       {"400"},
       "Transfer-Encoding gzip is not supported"},
      {"chunked after another coding",
       Post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Body + Smuggled,
       {"400"},
       "Transfer-Encoding gzip, chunked is not supported"},
      {"the same length twice, which is one length",
       Post + "Content-Length: " + Length + "\r\nContent-Length: " + Length + "\r\n\r\n" + Body + Smuggled,
       {"200", "200"},
       ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRawClient Client(Front.Port());
    ASSERT_TRUE(Client.Send(C.Request));
    bool Closed = false;
    const std::string Got = Client.Read(kPrompt, Closed);
    EXPECT_EQ(StatusLines(Got), C.Statuses) << Got;
    if (!C.Reason.empty()) {
      EXPECT_NE(ErrorOf(Got).find(C.Reason), std::string::npos) << Got;
      EXPECT_TRUE(Closed) << "the connection stays open after the 400";
    }
  }
  EXPECT_EQ(Scrape(Front.BaseUrl(), Refusals("framing")), 5);
}

// Short query arguments fill the connection's memory long before the request line its
// size: over the limit they are answered 414 while that memory holds the reply, and past
// that the connection is closed at once; both counted, neither held until a time-out.
TEST(FrontRequests, ManyQueryArgumentsAreAnsweredOrClosedAtOnce) {
  TServerOptions Options = WithData();
  TLogLines Log;
  Log.Attach(Options);
  const size_t Limit = Options.Limits.MaxQueryArguments;
  TRunningFront Front(Options);
  struct Case {
    size_t Arguments;
    std::vector<std::string> Statuses;  // none: closed without an answer
  };
  // 2000 two-byte arguments make a request line of 4 KiB, a quarter of MaxHeadBytes.
  const Case Cases[] = {{Limit, {"200"}}, {Limit + 1, {"414"}}, {300, {"414"}}, {600, {}}, {2000, {}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Arguments) + " arguments");
    std::string Query = "a";
    for (size_t I = 1; I < C.Arguments; ++I)
      Query += "&a";
    TRawClient Client(Front.Port());
    ASSERT_TRUE(Client.Send("GET /healthz?" + Query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const auto Start = TClock::now();
    bool Closed = false;
    const std::string Got = Client.Read(5s, Closed);
    EXPECT_TRUE(Closed);
    EXPECT_LT(TClock::now() - Start, kPrompt);
    EXPECT_EQ(StatusLines(Got), C.Statuses) << Got.substr(0, 200);
    if (C.Statuses == std::vector<std::string>{"414"}) {
      EXPECT_NE(ErrorOf(Got).find("too many query arguments: " + std::to_string(C.Arguments)),
                std::string::npos)
          << Got;
    }
  }
  EXPECT_EQ(Scrape(Front.BaseUrl(), Refusals("head_size")), 4);
  EXPECT_EQ(Scrape(Front.BaseUrl(), "orbitrace_http_requests_total{endpoint=\"healthz\",status=\"414\"}"), 2);
  EXPECT_TRUE(Log.Has("closed without an answer: too many query arguments: 2000")) << "not logged";
}

// Request paths are client text: a newline or a terminal escape in one must neither
// forge a log line nor reach the operator's terminal.
TEST(ServiceLog, ClientTextCannotForgeLogLines) {
  TTempDir NoData;
  std::mutex Lock;
  std::vector<std::string> Lines;
  TServerOptions Options;
  Options.DataDir = NoData.Path();
  Options.Verbose = true;
  Options.Log = [&](const std::string& Line) {
    std::lock_guard<std::mutex> Guard(Lock);
    Lines.push_back(Line);
  };
  TRunningFront Front(Options);

  struct Case {
    const char* Path;      // as sent, percent-encoded
    const char* Expected;  // what its log line shows
  };
  const Case Cases[] = {
      {"/x%0Aforged%20200", "/x\\x0aforged 200 404"}, {"/x%0D%0Aforged", "/x\\x0d\\x0aforged 404"},
      {"/x%1B%5B31mred", "/x\\x1b[31mred 404"},       {"/x%7Fdel%5Cslash", "/x\\x7fdel\\x5cslash 404"},
      {"/x%C2%9B31m", "/x\\xc2\\x9b31m 404"},  // a C1 control sequence introducer
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    size_t Before = 0;
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Before = Lines.size();
    }
    EXPECT_EQ(Get(Front.BaseUrl() + C.Path).Status, 404);
    // The log line may follow the reply by a moment.
    std::string Logged;
    for (int I = 0; I < 200 && Logged.empty(); ++I) {
      {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Lines.size() > Before)
          Logged = Lines[Before];
      }
      if (Logged.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(Logged.empty()) << "no log line";
    for (const unsigned char Ch : Logged)
      EXPECT_TRUE(Ch >= 0x20 && Ch < 0x7F) << "byte " << int(Ch) << " in: " << Logged;
    EXPECT_NE(Logged.find(C.Expected), std::string::npos) << Logged;
  }
}

}  // namespace
}  // namespace orbitrace::test
