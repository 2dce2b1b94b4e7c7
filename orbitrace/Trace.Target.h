#pragma once

// Turning what the user typed into the address to trace, as the window does.

#include "IPUtil.Cross.h"

#include <string>

namespace orbitrace {

// Takes off a scheme ("...://") and then a path (from the first "/"); no trimming.
std::string StripTargetText(const std::string& Text);

// An address literal is used as it is (its own family); anything else is looked up by
// name in AddrType's family and the first address found is used. False, with IPAddr
// untouched, when nothing is found.
bool ResolveTarget(const std::string& Text, TAddrType AddrType, TIPAddr& IPAddr);

}  // namespace orbitrace
