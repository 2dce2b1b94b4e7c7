#pragma once

// The route engine: hop and location records, the worker threads that trace, locate,
// map and sum up a route, and the pieces they are built from.

#include "Core.Http.h"
#include "Core.Routing.Geo.h"
#include "Core.Routing.Map.h"
#include "Core.Routing.Placement.h"
#include "Core.Routing.Plausibility.h"
#include "Core.Routing.Records.h"
#include "Core.Routing.Summary.h"
#include "Core.Routing.Threads.h"
#include "Core.Routing.Types.h"
#include "Core.Settings.h"
#include "Core.Thread.h"
