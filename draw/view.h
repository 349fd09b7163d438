// The view: the visibility table that follows the scale, the geographic/pixel
// transforms, the cull test and the polygon collector, on top of the view state of
// core/view_state.h. Display-free: everything that draws lives in draw/primitives.h.
// Invariant: view_scale stays within VIEW_SCALE_MIN..VIEW_SCALE_MAX and draw_type
// always matches it, because every scale change goes through draw_setscalef.
#pragma once

#include "core/geo.h"
#include "core/view_state.h"

struct config_key;

// The view's keys of config.cfg: view_lon, view_lat, view_scale and debug.
extern const config_key view_lon_key;
extern const config_key view_lat_key;
extern const config_key view_scale_key;
extern const config_key view_debug_key;

constexpr int DRAW_POLYMAX = 2048;
extern iPoint _polypoints[DRAW_POLYMAX];  // polygon being collected, in pixels
extern int _polycnt;

// Float pixel position to int, truncated towards zero. Values beyond +-1e9 and
// NaN (damaged map data) are pinned far outside any image instead of overflowing.
inline int draw_trunc(float f) {
  if (!(f > -1e9f)) return -1000000000;
  if (f > 1e9f) return 1000000000;
  return static_cast<int>(f);
}

// Pixel offset of (lon, lat) from (center_lon, center_lat) at view_scale, x east,
// y south, truncated towards zero. Can't fail.
iPoint draw_geo2screen(float center_lon, float center_lat, float lon, float lat);
// Geographic position of window pixel (x, y), the view centre sitting in the
// middle of the client area (draw_getsize). Can't fail.
void draw_screen2geo(int x, int y, float* lon, float* lat);

// Sets the scale clamped to 0.001..0.5, recomputes draw_type, pumps one message.
// Does not redraw.
void draw_setscalef(float newscale);
// One zoom step: negative divides the scale by 1.5, otherwise multiplies. Logs it.
void draw_setscale(int newscale);
// Rewrites draw_type for the given scale (the visibility bands).
void draw_settypes(float scale);

// Cull test of draw_line on a w by h image: 1 when the segment is drawn. Only
// segments with an end inside the closed rectangle or spanning its full width or
// height pass; there is no clipping.
int draw_line_visible(int w, int h, int x1, int y1, int x2, int y2);
// Width of a way segment of style width w at view_scale: widened below 0.01.
float draw_lineway_width(float w);

// Whole-step factor of the on-map windows, their texts and the overlay for a drawing
// area of w by h pixels: 1 at the design size of 240 by 320, 2 from 480 by 640, and
// so on by the smaller of the two ratios. Never below 1.
int draw_uiscale_for(int w, int h);
// The factor for the client size the shell last set (draw_getsize).
int draw_uiscale();

void draw_polygonstart();
// Appends a point; beyond DRAW_POLYMAX the point is dropped with a message.
void draw_polygonadd(int x, int y);
