#pragma once

// Which part of the world an image shows: fitted to the request's points, or set by
// its center= and zoom=.

#include <cstdint>
#include <vector>

#include "MapQuery.h"
#include "Mercator.h"

namespace orbitrace {

// The closest zoom at which a fitted view is shown, as for a lone located hop or hops
// all in one city: with a base map of coasts and borders only, the country and its
// neighbours (about 19 degrees of longitude across 425 pixels), so that the place can
// be told. Any closer shows an empty patch of land round the pin.
constexpr double kMaxFitZoom = 5.0;
// Tile size of zoom 0, as in every Web Mercator tiling.
constexpr double kTileSize = 256.0;
// Free space kept around the fitted points, in logical pixels.
constexpr double kFitMarginPx = 24.0;
// Room above a point for its pin, in logical pixels (the tallest pin's height).
constexpr double kPinRoomPx = 40.0;
// The latitudes a map of the whole world shows, top to bottom: all land but
// Antarctica and the northern tip of Greenland.
constexpr double kWorldViewNorthLat = 75.0;
constexpr double kWorldViewSouthLat = -60.0;
// The middle of a map of the whole world, which a map narrower than the world crops
// round it: halfway between the Pacific coasts of the Americas (125W) and of Japan
// and Australia (147E), so that a crop takes as much off either end of the inhabited
// longitudes, and a tall map shows Europe and Africa whole.
constexpr double kWorldViewCenterLng = 11.0;

// A rectangle in device pixels.
struct TPixelRect {
  double Left, Top, Right, Bottom;
};

// An image shows the world once at most: one world's width centred on CenterX (so a
// route over the 180th meridian stays whole), and the latitudes the projection has.
// Where the image is wider or taller than that, it shows the background beyond.
struct TViewport {
  double CenterX;  // world units; may lie outside 0..1 when the view wraps
  double CenterY;
  double PixelsPerWorld;  // device pixels across the whole world
  uint32_t PixelWidth;
  uint32_t PixelHeight;
  double Scale;  // device pixels to a pixel of the lines, pins, texts and margins

  double ToPixelX(double X) const { return (X - CenterX) * PixelsPerWorld + PixelWidth / 2.0; }
  double ToPixelY(double Y) const { return (Y - CenterY) * PixelsPerWorld + PixelHeight / 2.0; }
  // The world box the image shows, widened by MarginPx device pixels on every side.
  TWorldBox VisibleBox(double MarginPx) const;
  // The part of the image the world covers; all of it unless the world is smaller.
  TPixelRect WorldRect() const;
  // X (world units) lies in the one world the image shows.
  bool InShownWorld(double X) const;
  // First and last whole-world shift k for which Box + k meets the visible box.
  void ShiftRange(const TWorldBox& Box, double MarginPx, int& First, int& Last) const;
};

// The shortest arc of longitude that holds all X values (the world wraps at 1): its
// start and its length in world units. Empty input gives (0.5, 0).
void MinimalCoveringArc(std::vector<double> Xs, double& Start, double& Span);

TViewport FitViewport(const TMapQuery& Query);

}  // namespace orbitrace
