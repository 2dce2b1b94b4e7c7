#pragma once

// A small libcurl client for the service tests: one request, everything it saw.

#include <string>

namespace orbitrace::test {

struct THttpCall {
  std::string Method = "GET";
  std::string Url;
  std::string Body;  // sent when not empty (or when Method is POST)
  std::string ContentType = "application/json";
  std::string CaFile;  // HTTPS: trust only this CA; empty: the system's
  std::string Range;   // a Range header's byte ranges ("0-9,20-"); empty: none
};

struct THttpResult {
  int CurlCode = -1;  // CURLE_OK (0) when a response came back
  std::string CurlError;
  long Status = 0;
  std::string ContentType;
  std::string Headers;  // the reply's header lines as received
  std::string Body;
};

THttpResult Fetch(const THttpCall& Call);
THttpResult Get(const std::string& Url);
THttpResult Post(const std::string& Url, const std::string& Body);

}  // namespace orbitrace::test
