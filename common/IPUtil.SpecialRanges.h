#pragma once

// The address blocks set aside for special purposes (private networks, loopback,
// link-local, shared address space, documentation, multicast and the like): addresses
// that no geolocation database places, because they mean something only locally.

#include "IPUtil.Cross.h"

namespace orbitrace {

// True for an address in one of those blocks; an IPv4-mapped IPv6 address is judged
// by the IPv4 address it carries.
bool IsSpecialPurposeAddr(const TIPAddr& IPAddr);

}  // namespace orbitrace
