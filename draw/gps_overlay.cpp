// The GPS overlay. drawgps_data is the only copy of the GPS state the map shows: the
// loop's own fix (gps_getposition) changes on every line, this one only through
// drawgps_set_pos, so a frame never shows half of a sentence's update. Only the
// satellite panel reads the loop's data, as it is live diagnostics.
#include "draw/gps_overlay.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/hooks.h"
#include "draw/overlay.h"
#include "core/log.h"
#include "core/view_state.h"
#include "draw/pointer.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/view.h"
#include "gps/track.h"
#include "map/block_cache.h"
#include "map/records.h"
#include "map/way_query.h"

gps_data drawgps_data;
uint64_t drawgps_on_way_id = 0;
uint16_t drawgps_on_way_sid = 0;
char drawgps_on_way_name[DRAWGPS_NAMELEN] = "";
int drawgps_bottom_inset = 0;

namespace {

int8_t _gpspos_to = 0;  // debug redraws without a fix: one frame on the second call, then every 102nd

constexpr float DEG = 3.14159265f / 180.0f;
constexpr float FOLLOW_SLOW_KMH = 20.0f;   // below, the position itself is the centre
constexpr float FOLLOW_RANGE_KMH = 70.0f;  // from there to the full look-ahead
constexpr float FOLLOW_AHEAD = 0.3f;       // the full look-ahead, as a share of the screen

line_style pen(struct color& c) { return line_style{c, c, 1.0f}; }

iPoint geo_pixel(float lon, float lat) {
  iPoint o = draw_geo2screen(view_lon, view_lat, lon, lat);
  return {draw_screensize.x / 2 + o.x, draw_screensize.y / 2 + o.y};
}

bool on_screen(iPoint p) { return p.x >= 0 && p.x < draw_screensize.x && p.y >= 0 && p.y < draw_screensize.y; }

// Text with a 1-pixel black halo, legible over pale roads as over the background.
// The satellite panel is a diagnostic drawn in pixels; the lines for the driver
// follow the windows' scale.
void gps_text(int x, int y, const char* text, struct color* c, int scale = 1) {
  draw_text_halo(img_screen, x, y, text, c, scale);
}

// Moves the view once the position has left the middle half of the screen: onto
// the position, then ahead of it along the heading by up to 30 % of the screen.
void follow(const gps_data* g) {
  const int W = draw_screensize.x, H = draw_screensize.y;
  iPoint p = geo_pixel(g->lon, g->lat);
  if (p.x >= W / 4 && p.x <= W - W / 4 && p.y >= H / 4 && p.y <= H - H / 4) return;
  view_lon = g->lon;
  view_lat = g->lat;
  if (!(g->speed > FOLLOW_SLOW_KMH)) return;
  float f = (g->speed - FOLLOW_SLOW_KMH) / FOLLOW_RANGE_KMH;
  if (f > 1.0f) f = 1.0f;
  const float d = g->direction * DEG;
  int sx = draw_trunc(std::sin(d) * f * static_cast<float>(W) * FOLLOW_AHEAD + static_cast<float>(W) / 2.0f);
  int sy = draw_trunc(-std::cos(d) * f * static_cast<float>(H) * FOLLOW_AHEAD + static_cast<float>(H) / 2.0f);
  draw_screen2geo(sx, sy, &view_lon, &view_lat);
}

// The way under the position. Its name is taken from the way found itself: the
// search writes the name of every nearer candidate on its way, so an unnamed road
// would otherwise show the name of a farther one. Without a block, or in a block
// without ways, the last way found stays.
void find_way(map_pos pos) {
  map_hash* mh = map_hash_get(pos.lon, pos.lat, 1);
  if (!mh || !mh->ways) return;
  map_pos unused;
  map_way_findclosest(pos, &unused, 0, nullptr, 0, &drawgps_on_way_id, &drawgps_on_way_sid);
  const map_way* w = map_way_find(mh, drawgps_on_way_id, drawgps_on_way_sid);
  snprintf(drawgps_on_way_name, sizeof(drawgps_on_way_name), "%s", !w ? "" : w->name[0] ? w->name : w->ref);
}

void redraw_for(const gps_data* g) {
  if (g->quality) {
    draw();
    _gpspos_to = 100;
  } else if (view_flags & DRAW_DEBUG) {
    if (_gpspos_to-- < 0) {
      draw();
      _gpspos_to = 100;
    }
  }
}

// The recorded track and its named points; drawn while the GPS is stopped.
void draw_track(const gps_route* gr) {
  line_style red = pen(color[COLOR_red][3]);
  if (gr->cnt > 1) {
    iPoint prev = geo_pixel(gr->data[0].lon, gr->data[0].lat);
    for (int i = 1; i < gr->cnt; i++) {
      iPoint cur = geo_pixel(gr->data[i].lon, gr->data[i].lat);
      if (on_screen(prev) || on_screen(cur)) draw_line(img_screen, prev.x, prev.y, cur.x, cur.y, red);
      prev = cur;
    }
  }
  line_style mark = pen(color[COLOR_red][1]);
  for (int i = 0; i < gr->pcnt; i++) {
    iPoint p = geo_pixel(gr->pdata[i].lon, gr->pdata[i].lat);
    draw_line(img_screen, p.x - 5, p.y - 5, p.x + 5, p.y + 5, mark);
    draw_line(img_screen, p.x + 5, p.y - 5, p.x - 5, p.y + 5, mark);
    gfx_img_draw_text(img_screen, p.x - 10, p.y + 5, gr->pdata[i].name, &color[COLOR_redgray][3]);
  }
}

iPoint polar(iPoint p, float r, float deg) {
  const float a = deg * DEG;
  return {draw_trunc(static_cast<float>(p.x) + r * std::sin(a)), draw_trunc(static_cast<float>(p.y) - r * std::cos(a))};
}

void triangle(iPoint t, iPoint a, iPoint b, line_style ls) {
  draw_line(img_screen, t.x, t.y, a.x, a.y, ls);
  draw_line(img_screen, t.x, t.y, b.x, b.y, ls);
  draw_line(img_screen, b.x, b.y, a.x, a.y, ls);
}

// Nine nested triangles sharing the tip fill an arrowhead along the heading; a
// smaller white outline sits inside it.
void draw_arrow() {
  iPoint p = geo_pixel(drawgps_data.lon, drawgps_data.lat);
  const float d = drawgps_data.direction;
  iPoint tip = polar(p, 12.0f, d);
  for (int i = 1; i <= 9; i++)
    triangle(tip, polar(p, static_cast<float>(i), d - 120.0f), polar(p, static_cast<float>(i), d + 120.0f),
             pen(color[COLOR_bluegray][3]));
  triangle(polar(p, 8.0f, d), polar(p, 5.0f, d - 120.0f), polar(p, 5.0f, d + 120.0f), pen(color[COLOR_white][3]));
}

void draw_satellites() {
  const gps_data* g = gps_getposition();
  line_style guide = pen(color[COLOR_white][2]);
  draw_line(img_screen, 5, 60, 5, 156, guide);
  draw_line(img_screen, 30, 60, 30, 156, guide);
  line_style bar = pen(color[COLOR_white][3]);
  for (int i = 0; i < GPS_MAXSAT; i++) {
    const int q = static_cast<signed char>(g->sat[i].quality);
    if (q) draw_line(img_screen, 5, 60 + 3 * i, 5 + q, 60 + 3 * i, bar);  // no signal, no bar
  }
  char text[96];
  snprintf(text, sizeof(text), "Lon:%7.3f Lat:%7.3f Height:%4.0f", g->lon, g->lat, g->height);
  gps_text(0, 150, text, &color[COLOR_green][3]);
  snprintf(text, sizeof(text), "Sats:%d Quality:%d HDOP:%5.2f", g->numofsatelites, g->quality, g->hdop);
  gps_text(0, 162, text, &color[COLOR_green][3]);
  gps_text(0, 40, "GPS Signal", &color[COLOR_white][3]);
}

// The speed line and, while the run's NMEA log has failed, the reason above it, so
// the loss of the log stays in sight for as long as the run goes on.
void draw_speed_line() {
  const int s = draw_uiscale();
  const int bottom = draw_screensize.y - drawgps_bottom_inset * s;
  char text[DRAWGPS_NAMELEN + 32];
  snprintf(text, sizeof(text), "%3.0f km/h :%s", drawgps_data.speed, drawgps_on_way_name);
  gps_text(0, bottom - 16 * s, text, &color[COLOR_green][2], s);
}

void draw_log_failure() {
  const char* why = gps_log_error();
  if (!why || !gps_isrunning()) return;
  // above the speed line, and above the selection's distance line when one is shown
  const int s = draw_uiscale();
  const int y = draw_screensize.y - (drawgps_bottom_inset + (select_enabled ? 46 : 30)) * s;
  gps_text(0, y, why, &color[COLOR_red][3], s);
}

}  // namespace

void drawgps_set_pos(gps_data* g) {
  if (!g) return;
  memcpy(drawgps_data.sat, g->sat, sizeof(drawgps_data.sat));
  drawgps_data.hdop = g->hdop;
  drawgps_data.numofsatelites = g->numofsatelites;
  drawgps_data.quality = g->quality;
  if (g->valid) {
    draw_set_flag(DRAW_GPSPOS);
    drawgps_data.lon = g->lon;
    drawgps_data.lat = g->lat;
    if ((view_flags & DRAW_GPSFOLLOW) && !mousebtn) follow(g);
    drawgps_data.time = g->time;
    drawgps_data.speed = g->speed;
    drawgps_data.valid = g->valid;
    drawgps_data.direction = g->direction;
    drawgps_data.height = g->height;
    find_way(map_pos{g->lon, g->lat});
  }
  // the route follows every fix with the way under it (an invalid one counts too)
  if (overlay.route_fix)
    overlay.route_fix(map_pos{drawgps_data.lon, drawgps_data.lat}, g->valid, drawgps_on_way_id, drawgps_on_way_sid);
  redraw_for(g);
}

void draw_gui_gps() {
  if (!img_screen) return;
  if (!gps_isrunning() && gpsroute) draw_track(gpsroute);
  if (view_flags & DRAW_GPSPOS) draw_arrow();
  if ((view_flags & DRAW_DEBUG) && gps_isrunning()) draw_satellites();
  if (view_flags & DRAW_GPSPOS) draw_speed_line();
  draw_log_failure();
}
