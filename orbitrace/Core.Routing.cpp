// The engine's unit is split by concern into Core.Routing.*.cpp; Core.Routing.h is the
// header to include.
#include "Core.Routing.h"
