// View state and transforms. The visibility table is rewritten on every scale
// change, so no caller ever sees a draw_type that belongs to another scale.
#include "draw/view.h"

#include <cstdio>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "draw/surface.h"
#include "map/records.h"

float view_lon = 11.183f;
float view_lat = 48.736f;
float view_scale = 0.001f;
int view_flags = DRAW_GPSFOLLOW;

iPoint _polypoints[DRAW_POLYMAX];
int _polycnt = 0;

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
    draw_type[10 + MAREA_residential] = 1;
    draw_type[10 + MAREA_industrial] = 1;
    draw_type[10 + MAREA_water] = 1;
    draw_type[10 + MAREA_greenfield] = 1;
  } else {
    draw_type[MWAY_highway] = 1;
    draw_type[10 + MAREA_residential] = 1;
    draw_type[10 + MAREA_water] = 1;
    draw_type[10 + MAREA_greenfield] = 1;
    draw_type[10 + MAREA_wood] = 1;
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

void draw_set_flag(int flag) { view_flags |= flag; }

void draw_del_flag(int flag) { view_flags &= (0xFFFF - flag); }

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
