#pragma once

// Owning handles for cairo objects, so that every path out of a render frees them.

#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace orbitrace {

struct TCairoSurfaceRelease {
  void operator()(cairo_surface_t* Surface) const { cairo_surface_destroy(Surface); }
};
struct TCairoContextRelease {
  void operator()(cairo_t* Context) const { cairo_destroy(Context); }
};

using TCairoSurface = std::unique_ptr<cairo_surface_t, TCairoSurfaceRelease>;
using TCairoContext = std::unique_ptr<cairo_t, TCairoContextRelease>;

// cairo returns objects in an error state instead of null; this turns that into an
// exception that names what was being made.
inline void CheckCairo(cairo_status_t Status, const char* Operation) {
  if (Status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string(Operation) + ": " + cairo_status_to_string(Status));
}

}  // namespace orbitrace
