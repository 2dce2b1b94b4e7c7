#include "RequestHead.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace orbitrace {

// The path and the method are client text: a newline in one would forge a log line,
// an escape sequence would reach the operator's terminal (also as a UTF-8 C1 control,
// which some terminals obey). Control bytes, bytes above ASCII and the backslash are
// written as \xNN, so an escaped line is plain ASCII and reads back unambiguously.
std::string LogSafe(const std::string& Text) {
  std::string Safe;
  Safe.reserve(Text.size());
  for (const char Ch : Text) {
    const auto Byte = static_cast<unsigned char>(Ch);
    if (Byte < 0x20 || Byte >= 0x7F || Byte == '\\') {
      char Escaped[5];
      std::snprintf(Escaped, sizeof Escaped, "\\x%02x", Byte);
      Safe += Escaped;
    } else {
      Safe += Ch;
    }
  }
  return Safe;
}

// "203.0.113.9:51234" (an IPv6 address without brackets, as before).
std::string ClientText(MHD_Connection* Connection) {
  const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (Info == nullptr || Info->client_addr == nullptr)
    return "-";
  const sockaddr* Address = Info->client_addr;
  const socklen_t Length = Address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char Host[NI_MAXHOST] = "-";
  char Service[NI_MAXSERV] = "0";
  getnameinfo(Address, Length, Host, sizeof Host, Service, sizeof Service, NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(Host) + ":" + Service;
}

MHD_Result CollectArgument(void* Target, MHD_ValueKind, const char* Key, const char* Value) {
  static_cast<std::multimap<std::string, std::string>*>(Target)->emplace(Key ? Key : "", Value ? Value : "");
  return MHD_YES;
}

// The query arguments libmicrohttpd makes of a target: one for each '&'-separated part,
// empty ones too.
size_t CountQueryArguments(std::string_view Target) {
  const size_t Query = Target.find('?');
  if (Query == std::string_view::npos)
    return 0;
  return 1 + static_cast<size_t>(std::count(Target.begin() + Query + 1, Target.end(), '&'));
}

// A decoded query argument ends at its first NUL for whoever reads it as a C string; the
// lengths show what follows.
bool QueryHoldsNul(MHD_Connection* Connection) {
  bool Found = false;
  MHD_get_connection_values_n(
      Connection, MHD_GET_ARGUMENT_KIND,
      [](void* Cls, MHD_ValueKind, const char* Key, size_t KeySize, const char* Value, size_t ValueSize) {
        const bool Nul = (Key != nullptr && std::memchr(Key, 0, KeySize) != nullptr) ||
                         (Value != nullptr && std::memchr(Value, 0, ValueSize) != nullptr);
        *static_cast<bool*>(Cls) |= Nul;
        return Nul ? MHD_NO : MHD_YES;
      },
      &Found);
  return Found;
}

// Every value of the header field Name, in the order sent.
std::vector<std::string> HeaderValues(MHD_Connection* Connection, std::string_view Name) {
  struct TFind {
    std::string_view Name;
    std::vector<std::string> Values;
  } Find{Name, {}};
  MHD_get_connection_values_n(
      Connection, MHD_HEADER_KIND,
      [](void* Cls, MHD_ValueKind, const char* Key, size_t KeySize, const char* Value, size_t ValueSize) {
        auto& F = *static_cast<TFind*>(Cls);
        if (Key != nullptr && KeySize == F.Name.size() && strncasecmp(Key, F.Name.data(), KeySize) == 0)
          F.Values.emplace_back(Value != nullptr ? std::string(Value, ValueSize) : std::string());
        return MHD_YES;
      },
      &Find);
  return std::move(Find.Values);
}

// Why the body's framing is ambiguous, or "": libmicrohttpd reads the body by the first
// Content-Length, a proxy in front may read it by the last or by Transfer-Encoding, and
// the bytes they disagree on would be taken as another request.
std::string FramingProblem(MHD_Connection* Connection) {
  const std::vector<std::string> Lengths = HeaderValues(Connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  for (const std::string& Length : Lengths)
    if (Length != Lengths.front())
      return "conflicting Content-Length headers: " + LogSafe(Lengths.front()) + " and " + LogSafe(Length);
  const std::vector<std::string> Codings = HeaderValues(Connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  if (Codings.empty())
    return "";
  if (!Lengths.empty())
    return "both Content-Length and Transfer-Encoding: send one of them";
  // libmicrohttpd reads only a body that is chunked and nothing else; any other coding
  // it would wait on until the deadline.
  if (Codings.size() != 1 || strcasecmp(Codings.front().c_str(), "chunked") != 0) {
    std::string All;
    for (const std::string& Coding : Codings)
      All += (All.empty() ? "" : ", ") + LogSafe(Coding);
    return "Transfer-Encoding " + All + " is not supported: send the body chunked or with a Content-Length";
  }
  return "";
}

}  // namespace orbitrace
