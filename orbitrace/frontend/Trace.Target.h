#pragma once

// Turning what the user typed into the address to trace, as the window does.

#include "IPUtil.Cross.h"

#include <string>

namespace orbitrace {

// The host part of what the user typed, once the white space around it is gone. Text
// holding "://" is a web address: its host, without user information, port or
// brackets (see the rules in Trace.Target.cpp). Other text loses a path, from its first
// "/", and is read as a host and port ("host:443", "[2001:db8::1]:80", "[2001:db8::1]").
std::string StripTargetText(const std::string& Typed);

// What the reading of a typed target found.
struct TTargetAnswer {
  enum TOutcome { taFound, taUnknown, taFailed };
  TOutcome Outcome = taUnknown;
  TIPAddr Address;     // taFound: the address to trace
  std::string Reason;  // taFailed: why the resolver gave no answer
};

// True when the typed text is an address literal, which needs no lookup.
bool IsAddressTarget(const std::string& Typed);

// An address literal is used as it is (its own family); anything else is looked up by
// name in AddrType's family and the first address found is used. An IPv4-mapped IPv6
// address (::ffff:a.b.c.d) gives the IPv4 address it holds. A name without an address
// of the family is unknown; a resolver that fails (no answer from the name server) is
// a failure with its reason.
TTargetAnswer LookUpTarget(const std::string& Text, TAddrType AddrType);

// LookUpTarget's address; false, with IPAddr untouched, when nothing was found.
bool ResolveTarget(const std::string& Text, TAddrType AddrType, TIPAddr& IPAddr);

}  // namespace orbitrace
