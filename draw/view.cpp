// The view's transforms, its keys of config.cfg and the visibility bands. The
// visibility table is rewritten on every scale change, so no caller ever sees a
// draw_type that belongs to another scale.
#include "draw/view.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "draw/surface.h"
#include "map/records.h"

static_assert(CONFIG_WAYTYPES == MWAY_MAX && CONFIG_AREATYPES == MAREA_MAX, "draw_type follows the record types");

iPoint _polypoints[DRAW_POLYMAX];
int _polycnt = 0;

namespace {

// A centre coordinate from config.cfg. Garbage reads as 0 (as atof has it); a
// non-finite value is refused, so the key's default applies; a huge one is wrapped
// here, because the file is only rewritten at exit and a bad value would come back
// at every start.
int parse_degrees(const char* v, float* out) {
  double d = atof(v);
  if (!std::isfinite(d)) return -1;
  *out = static_cast<float>(view_wrap_degrees(d));
  return 0;
}

int parse_lon(const char* v) { return parse_degrees(v, &view_lon); }
int parse_lat(const char* v) { return parse_degrees(v, &view_lat); }
int parse_scale(const char* v) {
  draw_setscalef(static_cast<float>(atof(v)));
  return 0;
}
int parse_debug(const char* v) {
  if (atof(v) != 0.0)
    draw_set_flag(DRAW_DEBUG);
  else
    draw_del_flag(DRAW_DEBUG);
  return 0;
}
void print_lon(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%f", static_cast<double>(view_lon)); }
void print_lat(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%f", static_cast<double>(view_lat)); }
void print_scale(char* out, int len) {
  snprintf(out, static_cast<size_t>(len), "%f", static_cast<double>(view_scale));
}
void print_debug(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%d", (view_flags & DRAW_DEBUG) ? 1 : 0); }

}  // namespace

const config_key view_lon_key = {"view_lon", "11.183", parse_lon, print_lon};
const config_key view_lat_key = {"view_lat", "48.736", parse_lat, print_lat};
const config_key view_scale_key = {"view_scale", "0.001", parse_scale, print_scale};
const config_key view_debug_key = {"debug", "0", parse_debug, print_debug};

iPoint draw_geo2screen(float center_lon, float center_lat, float lon, float lat) {
  float dx = map_lon2km(center_lon - lon, lat);
  float dy = map_lat2km(center_lat - lat);
  return {draw_trunc(-(dx / view_scale)), draw_trunc(dy / view_scale)};
}

void draw_screen2geo(int x, int y, float* lon, float* lat) {
  int w = 0, h = 0;
  draw_getsize(&w, &h);
  int xs = x - w / 2;
  int ys = y - h / 2;
  float dlat = -map_km2lat(static_cast<float>(ys) * view_scale);
  *lon = view_lon + map_km2lon(static_cast<float>(xs) * view_scale, view_lat + dlat);
  *lat = view_lat + dlat;
}

void draw_settypes(float scale) {
  for (int i = 0; i < DRAW_TYPE_MAX; i++) draw_type[i] = 0;
  if (scale < 0.01f) {
    for (int i = 0; i < DRAW_TYPE_MAX; i++) draw_type[i] = 1;
  } else if (scale < 0.1f) {
    draw_type[MWAY_highway] = 1;
    draw_type[MWAY_tertiary] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_residential] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_industrial] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_water] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_greenfield] = 1;
  } else {
    draw_type[MWAY_highway] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_residential] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_water] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_greenfield] = 1;
    draw_type[DRAW_TYPE_AREA + MAREA_wood] = 1;
  }
}

void draw_setscalef(float newscale) {
  // A NaN from a broken config line would pass both comparisons; treat it as the minimum.
  if (!(newscale >= VIEW_SCALE_MIN)) newscale = VIEW_SCALE_MIN;
  if (newscale > VIEW_SCALE_MAX) newscale = VIEW_SCALE_MAX;
  view_scale = newscale;
  draw_settypes(view_scale);
  main_wnd_update();
}

void draw_setscale(int newscale) {
  float old = view_scale;
  float s = newscale < 0 ? old / 1.5f : old * 1.5f;
  d_printf("scale: %f -> %f (i:%d)", static_cast<double>(old), static_cast<double>(s), newscale);
  draw_setscalef(s);
}

int draw_uiscale_for(int w, int h) {
  int s = std::min(w / 240, h / 320);
  return s < 1 ? 1 : s;
}

int draw_uiscale() {
  int w = 0, h = 0;
  draw_getsize(&w, &h);
  return draw_uiscale_for(w, h);
}

int draw_line_visible(int w, int h, int x1, int y1, int x2, int y2) {
  if (x1 >= 0 && x1 <= w && y1 >= 0 && y1 <= h) return 1;
  if (x2 >= 0 && x2 <= w && y2 >= 0 && y2 <= h) return 1;
  if (x1 <= 0 && x2 >= w) return 1;
  if (x2 <= 0 && x1 >= w) return 1;
  if (y1 <= 0 && y2 >= h) return 1;
  if (y2 <= 0 && y1 >= h) return 1;
  return 0;
}

float draw_lineway_width(float w) {
  if (view_scale < 0.01f) return w * (0.005f / view_scale);
  return w;
}

void draw_polygonstart() { _polycnt = 0; }

void draw_polygonadd(int x, int y) {
  if (_polycnt >= DRAW_POLYMAX) {
    printf("%s:%d draw_polygonadd: too many points.\n", __FILE__, __LINE__);
    return;
  }
  _polypoints[_polycnt].x = x;
  _polypoints[_polycnt].y = y;
  _polycnt++;
}
