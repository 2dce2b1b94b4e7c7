/*
 * Sends one HTTP request through libcurl and returns all it saw: curl's code and error text, the
 * status, the content type, the raw header lines and the body. Fetch runs libcurl's global setup
 * once per process, then builds an easy handle owned by a unique_ptr and sets it from THttpCall.
 * It performs the request and then reads back the status and content type. Get and Post only fill
 * a THttpCall for Fetch.
 */
#include "HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orbitrace::test {

namespace {

// Loopback only: a stuck service fails the test instead of hanging it.
constexpr long kTimeoutSeconds = 20;

struct TEasyFree {
  void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
struct TListFree {
  void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};

// Serves as both the body and the header callback, appending to the std::string given as its data;
// returning the whole count tells curl that every byte was taken.
size_t AppendBody(char* Data, size_t Size, size_t Count, void* Target) {
  static_cast<std::string*>(Target)->append(Data, Size * Count);
  return Size * Count;
}

}  // namespace

THttpResult Fetch(const THttpCall& Call) {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  THttpResult Result;
  std::unique_ptr<CURL, TEasyFree> Easy(curl_easy_init());
  if (!Easy) {
    Result.CurlError = "curl_easy_init failed";
    return Result;
  }
  CURL* H = Easy.get();
  // curl fills this during the transfer; when it stays empty, the generic text for the result code
  // is used instead.
  char ErrorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(H, CURLOPT_URL, Call.Url.c_str());
  curl_easy_setopt(H, CURLOPT_ERRORBUFFER, ErrorText);
  // Bypasses any proxy set in the environment, so loopback requests go straight to the service.
  curl_easy_setopt(H, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(H, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // Keeps curl from using signals for its time-out, which matters when the tests make requests
  // from several threads.
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &Result.Body);
  curl_easy_setopt(H, CURLOPT_HEADERFUNCTION, AppendBody);
  curl_easy_setopt(H, CURLOPT_HEADERDATA, &Result.Headers);
  if (!Call.CaFile.empty())
    curl_easy_setopt(H, CURLOPT_CAINFO, Call.CaFile.c_str());
  if (!Call.Range.empty())
    curl_easy_setopt(H, CURLOPT_RANGE, Call.Range.c_str());

  std::unique_ptr<curl_slist, TListFree> Headers;
  if (Call.Method == "HEAD") {
    curl_easy_setopt(H, CURLOPT_NOBODY, 1L);
  } else if (Call.Method != "GET") {
    curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, Call.Method.c_str());
  }
  // A POST with an empty body still gets a zero-length body and the Content-Type header.
  if (!Call.Body.empty() || Call.Method == "POST") {
    curl_easy_setopt(H, CURLOPT_POSTFIELDS, Call.Body.data());
    curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Call.Body.size()));
    const std::string Type = "Content-Type: " + Call.ContentType;
    // curl keeps only the pointer to this list, so it must stay alive until the request has been
    // performed.
    Headers.reset(curl_slist_append(nullptr, Type.c_str()));
    // Without this curl waits for "100 Continue" before a large body.
    if (Headers)
      curl_slist_append(Headers.get(), "Expect:");
    curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers.get());
  }

  const CURLcode Code = curl_easy_perform(H);
  Result.CurlCode = Code;
  Result.CurlError = ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(Code);
  // Stays 0 when no response arrived.
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Result.Status);
  const char* Type = nullptr;
  if (curl_easy_getinfo(H, CURLINFO_CONTENT_TYPE, &Type) == CURLE_OK && Type != nullptr)
    Result.ContentType = Type;
  return Result;
}

THttpResult Get(const std::string& Url) {
  return Fetch({.Method = "GET", .Url = Url});
}

THttpResult Post(const std::string& Url, const std::string& Body) {
  return Fetch({.Method = "POST", .Url = Url, .Body = Body});
}

}  // namespace orbitrace::test
