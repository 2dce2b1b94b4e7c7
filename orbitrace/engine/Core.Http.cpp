/*
 * Runs each GET or POST on a fresh curl easy handle. Perform initialises libcurl once, sets the
 * options, collects the body into a size-capped buffer, and then returns the status or throws
 * EHttpError. The time-outs live in two atomics: SetHttpTimeouts writes them, and each request
 * reads them while setting up its handle, so a change reaches only requests set up after it.
 */
#include "Core.Http.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace orbitrace {

namespace {

// These are atomic so that a request reading them and SetHttpTimeouts writing them on another
// thread do not race.
std::atomic<long long> GConnectMs{kHttpConnectTimeout.count()};
std::atomic<long long> GTotalMs{kHttpTotalTimeout.count()};

void GlobalInit() {
  static std::once_flag Once;
  // If the lambda throws, the call does not count as done, so the next request tries the
  // initialisation again.
  std::call_once(Once, [] {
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
  auto* Sink = static_cast<TSink*>(User);
  const size_t Bytes = Size * Count;
  // The check comes before the append, so Received never grows past kMaxHttpBodyBytes; a reply one
  // byte over is refused whole.
  if (Sink->Body->size() + Bytes > kMaxHttpBodyBytes) {
    Sink->Overflow = true;
    return 0;  // makes curl stop with a write error
  }
  Sink->Body->append(Data, Bytes);
  return Bytes;
}

template <typename T>
void SetOpt(CURL* Handle, CURLoption Option, T Value, const std::string& What) {
  if (curl_easy_setopt(Handle, Option, Value) != CURLE_OK)
    throw EHttpError(What + ": the HTTP client refused a setting");
}

long Perform(const char* Method, const std::string& Url, const std::string* ContentType,
             const std::string* Data, std::string& Body) {
  GlobalInit();
  // This prefixes every error message, naming the method and the URL.
  const std::string What = std::string(Method) + " " + Url;
  TCurlHandle Handle(curl_easy_init());
  if (!Handle)
    throw EHttpError(What + ": no HTTP client handle");
  CURL* H = Handle.get();
  // On failure curl writes a specific message here; the buffer must outlive curl_easy_perform,
  // which it does.
  char ErrorText[CURL_ERROR_SIZE] = {};
  std::string Received;
  TSink Sink{&Received};
  TCurlSlist Headers;

  SetOpt(H, CURLOPT_ERRORBUFFER, ErrorText, What);
  SetOpt(H, CURLOPT_URL, Url.c_str(), What);
  // Only http and https URLs are accepted, so a URL with any other scheme fails at perform.
  SetOpt(H, CURLOPT_PROTOCOLS_STR, "http,https", What);
  // Keeps curl from using signals for its time-outs, as it must when requests run on several
  // threads.
  SetOpt(H, CURLOPT_NOSIGNAL, 1L, What);
  SetOpt(H, CURLOPT_FOLLOWLOCATION, 0L, What);
  SetOpt(H, CURLOPT_SSL_VERIFYPEER, 1L, What);
  SetOpt(H, CURLOPT_SSL_VERIFYHOST, 2L, What);
  SetOpt(H, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(GConnectMs.load()), What);
  SetOpt(H, CURLOPT_TIMEOUT_MS, static_cast<long>(GTotalMs.load()), What);
  SetOpt(H, CURLOPT_WRITEFUNCTION, &WriteBody, What);
  SetOpt(H, CURLOPT_WRITEDATA, &Sink, What);
  // When the variable is unset or empty, curl's default CA bundle stays in use.
  if (const char* CaFile = std::getenv(kCAFileVariable); CaFile != nullptr && *CaFile != '\0')
    SetOpt(H, CURLOPT_CAINFO, CaFile, What);
  if (Data != nullptr) {
    SetOpt(H, CURLOPT_POST, 1L, What);
    // POSTFIELDS is not copied by curl, so Data must outlive perform. The explicit size below also
    // sends any zero bytes in the body.
    SetOpt(H, CURLOPT_POSTFIELDS, Data->data(), What);
    SetOpt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Data->size()), What);
    // No "Expect: 100-continue" round trip: the body is small.
    for (const std::string& Header : {"Content-Type: " + *ContentType, std::string("Expect:")}) {
      curl_slist* Grown = curl_slist_append(Headers.get(), Header.c_str());
      if (Grown == nullptr)
        throw EHttpError(What + ": out of memory for headers");
      // curl_slist_append returns the same list head once the list exists, so resetting without
      // the release would free nodes the list still uses.
      Headers.release();
      Headers.reset(Grown);
    }
    SetOpt(H, CURLOPT_HTTPHEADER, Headers.get(), What);
  }

  const CURLcode Code = curl_easy_perform(H);
  if (Code != CURLE_OK) {
    // Overflow is checked first because curl reports it only as a generic write error.
    if (Sink.Overflow)
      throw EHttpError(What + ": reply larger than " + std::to_string(kMaxHttpBodyBytes) + " bytes");
    throw EHttpError(What + ": " + (ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(Code)));
  }
  long Status = 0;
  // Status stays 0 if no response code can be read.
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
  // Body is replaced only on success; a throw leaves the caller's Body as it was.
  Body = std::move(Received);
  return Status;
}

}  // namespace

THttpTimeouts HttpTimeouts() {
  return {std::chrono::milliseconds(GConnectMs.load()), std::chrono::milliseconds(GTotalMs.load())};
}

void SetHttpTimeouts(const THttpTimeouts& Value) {
  GConnectMs.store(Value.Connect.count());
  GTotalMs.store(Value.Total.count());
}

// This only triggers the one-time initialisation, so later requests skip it.
void PrepareHttp() {
  GlobalInit();
}

long HttpGet(const std::string& Url, std::string& Body) {
  return Perform("GET", Url, nullptr, nullptr, Body);
}

long HttpPost(const std::string& Url, const std::string& ContentType, const std::string& Data,
              std::string& Body) {
  return Perform("POST", Url, &ContentType, &Data, Body);
}

}  // namespace orbitrace
