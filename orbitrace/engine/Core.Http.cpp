#include "Core.Http.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace orbitrace {

namespace {

std::atomic<long long> GConnectMs{HttpConnectTimeout.count()};
std::atomic<long long> GTotalMs{HttpTotalTimeout.count()};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw EHttpError("HTTP client: libcurl could not be initialised");
  });
}

struct TCurlDeleter {
  void operator()(CURL* Handle) const noexcept { curl_easy_cleanup(Handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

struct TSlistDeleter {
  void operator()(curl_slist* List) const noexcept { curl_slist_free_all(List); }
};
using TCurlSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

struct TSink {
  std::string* Body;
  bool Overflow = false;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* sink = static_cast<TSink*>(User);
  const size_t bytes = Size * Count;
  if (sink->Body->size() + bytes > MaxHttpBodyBytes) {
    sink->Overflow = true;
    return 0;  // makes curl stop with a write error
  }
  sink->Body->append(Data, bytes);
  return bytes;
}

template <typename T>
void SetOpt(CURL* Handle, CURLoption Option, T Value, const std::string& What) {
  if (curl_easy_setopt(Handle, Option, Value) != CURLE_OK)
    throw EHttpError(What + ": the HTTP client refused a setting");
}

long Perform(const char* Method, const std::string& Url, const std::string* ContentType,
             const std::string* Data, std::string& Body) {
  GlobalInit();
  const std::string what = std::string(Method) + " " + Url;
  TCurlHandle handle(curl_easy_init());
  if (!handle) throw EHttpError(what + ": no HTTP client handle");
  CURL* h = handle.get();
  char errorText[CURL_ERROR_SIZE] = {};
  std::string body;
  TSink sink{&body};
  TCurlSlist headers;

  SetOpt(h, CURLOPT_ERRORBUFFER, errorText, what);
  SetOpt(h, CURLOPT_URL, Url.c_str(), what);
  SetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https", what);
  SetOpt(h, CURLOPT_NOSIGNAL, 1L, what);
  SetOpt(h, CURLOPT_FOLLOWLOCATION, 0L, what);
  SetOpt(h, CURLOPT_SSL_VERIFYPEER, 1L, what);
  SetOpt(h, CURLOPT_SSL_VERIFYHOST, 2L, what);
  SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(GConnectMs.load()), what);
  SetOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(GTotalMs.load()), what);
  SetOpt(h, CURLOPT_WRITEFUNCTION, &WriteBody, what);
  SetOpt(h, CURLOPT_WRITEDATA, &sink, what);
  if (const char* caFile = std::getenv(CAFileVariable); caFile != nullptr && *caFile != '\0')
    SetOpt(h, CURLOPT_CAINFO, caFile, what);
  if (Data != nullptr) {
    SetOpt(h, CURLOPT_POST, 1L, what);
    SetOpt(h, CURLOPT_POSTFIELDS, Data->data(), what);
    SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Data->size()), what);
    // No "Expect: 100-continue" round trip: the body is small.
    for (const std::string& header : {"Content-Type: " + *ContentType, std::string("Expect:")}) {
      curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
      if (grown == nullptr) throw EHttpError(what + ": out of memory for headers");
      headers.release();
      headers.reset(grown);
    }
    SetOpt(h, CURLOPT_HTTPHEADER, headers.get(), what);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (sink.Overflow)
      throw EHttpError(what + ": reply larger than " + std::to_string(MaxHttpBodyBytes) + " bytes");
    throw EHttpError(what + ": " + (errorText[0] != '\0' ? errorText : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Body = std::move(body);
  return status;
}

}  // namespace

THttpTimeouts HttpTimeouts() {
  return {std::chrono::milliseconds(GConnectMs.load()), std::chrono::milliseconds(GTotalMs.load())};
}

void SetHttpTimeouts(const THttpTimeouts& Value) {
  GConnectMs.store(Value.Connect.count());
  GTotalMs.store(Value.Total.count());
}

void PrepareHttp() { GlobalInit(); }

long HttpGet(const std::string& Url, std::string& Body) {
  return Perform("GET", Url, nullptr, nullptr, Body);
}

long HttpPost(const std::string& Url, const std::string& ContentType, const std::string& Data,
              std::string& Body) {
  return Perform("POST", Url, &ContentType, &Data, Body);
}

}  // namespace orbitrace
