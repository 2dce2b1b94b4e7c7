#pragma once

// What the service front reads from a request's head beyond what libmicrohttpd hands
// its handler: the client, the query arguments with their lengths, the header fields
// that frame the body, and client text made safe for a log line.

#include <microhttpd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

// Control bytes, bytes above ASCII and the backslash as \xNN: plain ASCII that reads
// back unambiguously.
std::string LogSafe(const std::string& Text);
// "203.0.113.9:51234" (an IPv6 address without brackets), "-" when unknown.
std::string ClientText(MHD_Connection* Connection);
// For MHD_get_connection_values: adds each argument to a std::multimap<string, string>.
MHD_Result CollectArgument(void* Target, MHD_ValueKind Kind, const char* Key, const char* Value);
// The query arguments libmicrohttpd makes of a target.
size_t CountQueryArguments(std::string_view Target);
// A decoded query argument (key or value) holds a NUL.
bool QueryHoldsNul(MHD_Connection* Connection);
// Every value of the header field Name, in the order sent.
std::vector<std::string> HeaderValues(MHD_Connection* Connection, std::string_view Name);
// Why the body's framing is ambiguous, or "".
std::string FramingProblem(MHD_Connection* Connection);

}  // namespace orbitrace
