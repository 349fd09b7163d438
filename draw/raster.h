// Aliased lines and even-odd polygons written straight into a 32-bit pixel store.
// Integer coordinates are pixel centres. A polygon covers the pixels whose centre
// lies inside it (even-odd, half-open rows) plus its 1-pixel outline; a line of
// width w is a w-pixel band with square ends reaching w/2 beyond each end point.
// Everything is clipped to the store, whatever the coordinates.
#pragma once

#include <cstdint>

#include "core/geo.h"

struct raster {
  uint32_t* pix;  // first pixel of row 0
  int w, h;       // size in pixels
  int stride;     // pixels from one row to the next
};

// Filled even-odd in rgb and outlined 1 pixel in the same colour. Can't fail.
void raster_polygon(raster r, const iPoint* p, int n, uint32_t rgb);
// Segment of width pixels (1 or more) in rgb. Can't fail.
void raster_line(raster r, int x1, int y1, int x2, int y2, int width, uint32_t rgb);
// Releases the scratch arrays; the next call grows them again. Can't fail.
void raster_shutdown();
