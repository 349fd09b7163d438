// The route display: drawn anew into img_screen in every frame as the first step of
// the map overlay. It only reads the routing state; a tap on its status line is the
// pointer handler's business.
#include "routing/route_display.h"

#include <cstdio>
#include <initializer_list>

#include "core/view_state.h"
#include "draw/pointer.h"
#include "draw/gps_overlay.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "map/records.h"
#include "routing/route.h"

namespace {

constexpr int ROUTE_TEXTLEN = 256;
constexpr int COMPASS_Y = 40;     // the compass bar's row
constexpr int COMPASS_HALF = 100;  // half its width: one pixel per degree

line_style pen(struct color& c, float width) { return line_style{c, c, width}; }

// A way point, placed as the renderer places way points (summed in float, then cut).
iPoint way_pixel(map_pos p) {
  float x = static_cast<float>(draw_screensize.x / 2) - map_lon2km(view_lon - p.lon, p.lat) / view_scale;
  float y = static_cast<float>(draw_screensize.y / 2) + map_lat2km(view_lat - p.lat) / view_scale;
  return {draw_trunc(x), draw_trunc(y)};
}

// A single position: the screen centre plus its offset.
iPoint geo_pixel(map_pos p) {
  iPoint o = draw_geo2screen(view_lon, view_lat, p.lon, p.lat);
  return {draw_screensize.x / 2 + o.x, draw_screensize.y / 2 + o.y};
}

bool on_screen(iPoint p) { return p.x >= 0 && p.x < draw_screensize.x && p.y >= 0 && p.y < draw_screensize.y; }

// Angle difference brought into -180 .. 180.
float wrap180(float d) {
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

// The current course: the GPS overlay's copy of the fix is not built yet, so the
// GPS loop's current fix stands in for it.
float route_course() { return gps_getposition()->direction; }

void compass(float course) {
  const int W = draw_screensize.x;
  line_style white = pen(color[COLOR_white][3], 1);
  draw_line(img_screen, W / 2 - COMPASS_HALF, COMPASS_Y, W / 2 + COMPASS_HALF, COMPASS_Y, white);
  static const char* const letters[] = {"N", nullptr, "E", nullptr, "S", nullptr, "W", nullptr};
  for (int i = 0; i < 8; i++) {
    float d = wrap180(static_cast<float>(45 * i) - course);
    if (d < -COMPASS_HALF || d > COMPASS_HALF) continue;
    int x = draw_trunc(static_cast<float>(W / 2) + d);
    draw_line(img_screen, x, COMPASS_Y, x, COMPASS_Y - 3, white);
    if (letters[i])
      gfx_img_draw_text(img_screen, draw_trunc(static_cast<float>(W / 2) + d - 4), COMPASS_Y + 1, letters[i],
                        &color[COLOR_white][3]);
  }
}

void bearing_mark(float angle, float course) {
  const int W = draw_screensize.x;
  float d = wrap180(angle - course);
  if (d < -COMPASS_HALF || d > COMPASS_HALF) return;
  int x = draw_trunc(static_cast<float>(W / 2) + d);
  draw_line(img_screen, x, COMPASS_Y + 5, x, COMPASS_Y - 5, pen(color[COLOR_greengray][3], 2));
  gfx_img_draw_text(img_screen, draw_trunc(static_cast<float>(W / 2) + d - 4), COMPASS_Y + 1, "*",
                    &color[COLOR_greengray][3]);
}

// The work item on the way under the pointer, in the order ways, stack1..3.
const rtway* item_under_pointer(const rtdata* r) {
  for (const rtwaylist* l : {&r->ways, &r->stack1, &r->stack2, &r->stack3})
    for (int i = 0; i < l->cnt; i++)
      if (l->array[i].way.id == mouse_over_way_id && l->array[i].way.sid == mouse_over_way_sid) return &l->array[i];
  return nullptr;
}

void debug_lists(rtdata* r) {
  const int H = draw_screensize.y;
  for (const rtwaylist* l : {&r->stack1, &r->stack2, &r->stack3}) draw_routelist(l, pen(color[COLOR_blue][3], 2));
  draw_routelist(&r->ways, pen(color[COLOR_red][2], 3));

  // Laid out below the GPS panel's texts and clear of the bottom lines, so that at
  // 240 by 320 none of the debug texts lies over another.
  char text[ROUTE_TEXTLEN];
  struct color* yellow = &color[COLOR_yellow][3];
  const int s = draw_uiscale();
  auto line = [s](int y, const char* t, struct color* c) { draw_text_halo(img_screen, 80 * s, y * s, t, c, s); };
  const rtwaylist* stacks[] = {&r->stack1, &r->stack2, &r->stack3};
  for (int i = 0; i < 3; i++) {
    const rtwaylist* st = stacks[i];
    snprintf(text, sizeof text, "r->stack%d: %d prio:%g", i + 1, st->cnt, st->cnt ? st->array[st->cnt - 1].priority : 0.0);
    line(72 + 12 * i, text, yellow);
  }
  snprintf(text, sizeof text, "r->ways: %d", r->ways.cnt);
  line(108, text, &color[COLOR_yellow][2]);
  snprintf(text, sizeof text, "r->route: %d", r->route.cnt);
  line(120, text, yellow);
  const rtway* it = item_under_pointer(r);
  if (!it) return;
  auto item = [s](int k, const char* t, struct color* c) { draw_text_halo(img_screen, 0, (176 + 12 * k) * s, t, c, s); };
  snprintf(text, sizeof text, "way:%g cycle:%d:%d", it->dist2dest, it->cycle1, it->cycle2);
  item(0, text, yellow);
  snprintf(text, sizeof text, "%lld:%d (pnr:%d)", static_cast<long long>(it->way.id), it->way.sid, it->pnr);
  item(1, text, yellow);
  snprintf(text, sizeof text, "prio:%g deltadistr:%g", it->priority, it->deltadist);
  item(2, text, yellow);
  snprintf(text, sizeof text, "dist2pos:%g dist2dest:%g step:%d", it->dist2pos, it->dist2dest, it->step);
  item(3, text, yellow);
}

}  // namespace

void draw_routelist(const rtwaylist* rtlist, line_style linestyle) {
  if (!rtlist || !img_screen) return;
  const bool is_route = route && rtlist == &route->route;
  for (int i = 0; i < rtlist->cnt; i++) {
    const rtway& it = rtlist->array[i];
    const map_way* mw = route_way_find(it.pos, it.way.id, it.way.sid);
    if (!mw) continue;
    int lo = 0, hi = mw->p_cnt;
    if (is_route && i + 1 < rtlist->cnt) {
      // From the entry to the junction that leads on to the next way of the route.
      const rtwayid& next = rtlist->array[i + 1].way;
      int leave = mw->p_cnt;
      for (int k = 0; k < mw->n_cnt; k++)
        if (mw->n[k].d_id == next.id && mw->n[k].d_subid == next.sid) leave = mw->n[k].pnr;
      lo = it.pnr < leave ? it.pnr : leave;
      hi = (it.pnr < leave ? leave : it.pnr) + 1;
      if (hi > mw->p_cnt) hi = mw->p_cnt;
      if (lo < 0) lo = 0;
    }
    iPoint prev{0, 0};
    for (int n = lo; n < hi; n++) {
      iPoint q = way_pixel(mw->p[n]);
      if (n > lo && (on_screen(prev) || on_screen(q))) draw_lineway(img_screen, prev.x, prev.y, q.x, q.y, linestyle);
      prev = q;
    }
    // The links to the connected ways (along the last segment where a way is cut at
    // a block border).
    for (int k = 0; k < mw->n_cnt; k++) {
      const map_waynode& nd = mw->n[k];
      if (nd.pnr < 0 || nd.pnr >= mw->p_cnt) continue;
      iPoint a = geo_pixel(nd.d), b = way_pixel(mw->p[nd.pnr]);
      if (on_screen(a) || on_screen(b)) draw_lineway(img_screen, a.x, a.y, b.x, b.y, linestyle);
    }
  }
}

void draw_gui_route() {
  rtdata* r = route;
  if (!r || !img_screen) return;
  const int H = draw_screensize.y;

  if (r->dest_way_id) {  // a way id of 0 is no way: no lookup, no log line per frame
    if (const map_way* dw = route_way_find(r->dest, r->dest_way_id, r->dest_way_sid)) {
      for (int n = 1; n < dw->p_cnt; n++) {
        iPoint a = way_pixel(dw->p[n - 1]), b = way_pixel(dw->p[n]);
        draw_lineway(img_screen, a.x, a.y, b.x, b.y, pen(color[COLOR_white][3], 5));
      }
    }
  }
  line_style mark = pen(color[COLOR_greengray][3], 2);
  iPoint d = geo_pixel(r->dest);
  draw_line(img_screen, d.x - 5, d.y - 5, d.x + 5, d.y + 5, mark);
  draw_line(img_screen, d.x + 5, d.y - 5, d.x - 5, d.y + 5, mark);
  if ((view_flags & DRAW_DEBUG) && r->state > ROUTING_INIT) {
    iPoint p = geo_pixel(r->pos);
    draw_line(img_screen, p.x, p.y, d.x, d.y, mark);
  }

  const float course = route_course();
  compass(course);
  bearing_mark(r->angle, course);

  if (view_flags & DRAW_DEBUG) debug_lists(r);
  draw_routelist(&r->route, pen(color[COLOR_redgray][3], 3));

  // Over the route's line, with the labels' halo, and above the player while it is open.
  char text[ROUTE_TEXTLEN];
  route_status_text(r, text, sizeof text);
  const int s = draw_uiscale();
  draw_text_halo(img_screen, 0, H - (drawgps_bottom_inset + 32) * s, text, &color[COLOR_greengray][3], s);
}
