// Drawing primitives on top of the graphics surface that all map and overlay
// drawing uses: the culled line, the way segment widened by scale, the outline
// rectangle and the end of a collected polygon (collection is in draw/view.h).
#pragma once

#include "draw/surface.h"
#include "draw/view.h"

// The segment unless the cull test rejects it (draw_line_visible).
void draw_line(image* img, int x1, int y1, int x2, int y2, line_style style);
// A way segment: the width follows view_scale (draw_lineway_width), then draw_line.
void draw_lineway(image* img, int x1, int y1, int x2, int y2, line_style style);
// Outline of the rectangle as four unculled lines.
void draw_rectangle(image* img, int x1, int y1, int x2, int y2, line_style style);
// Fills the collected polygon in c (outlined 1 pixel in c); with border also its
// outline in ls. Empties the collector; nothing is drawn without points.
void draw_polygonfinish(image* img, line_style ls, struct color c, int border);

// Overlay text over the map at window pixel (x, y) in the font of the given scale,
// with a 1-pixel black halo, so that it stays legible over pale roads and water as
// over the dark background.
void draw_text_halo(image* img, int x, int y, const char* text, struct color* c, int scale);
