// The route itself: the chain of reached items from the position's way back to the
// destination's way, turned round into travel order, its polyline and the length
// still to go. Invariant: route, path.item and path.p agree; path.item[i] indexes
// the route list, non-decreasing along the path.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/allocator.h"
#include "core/log.h"
#include "map/way_query.h"
#include "routing/route.h"

namespace {

// Where on a way a position lies: segment seg (from point seg to seg + 1) at
// fraction f, so a place along the way reads seg + f.
struct way_place {
  int seg;
  float f;
  map_pos foot;
  double at() const { return seg + static_cast<double>(f); }
};

float project(map_pos a, map_pos b, map_pos pos, double* t) { return route_project(a, b, pos, t); }

way_place place_of(const rtend& e) { return way_place{e.seg, e.f, e.foot}; }

// The place of an end on mw, or the nearest place to pos when the end is on another way.
way_place end_place(const map_way* mw, const rtend& e, map_pos pos) {
  if (e.id == mw->id && e.sid == mw->subid) return place_of(e);
  rtend n{};
  route_nearest_place(mw, pos, &n);
  return place_of(n);
}

way_place at_point(const map_way* mw, int pnr) {
  if (pnr < 0) pnr = 0;
  if (pnr >= mw->p_cnt) pnr = mw->p_cnt - 1;
  return way_place{pnr, 0, mw->p[pnr]};
}

void path_add(rtpath* path, map_pos p, int item, float kmh) {
  if (path->cnt > 0) {
    const map_pos last = path->p[path->cnt - 1];
    if (last.lon == p.lon && last.lat == p.lat) return;  // the same junction seen from both ways
  }
  if (path->cnt >= path->max) {
    int max = path->max + 256;
    path->p = static_cast<map_pos*>(ml_realloc(path->p, max * static_cast<int>(sizeof(map_pos))));
    path->dist = static_cast<float*>(ml_realloc(path->dist, max * static_cast<int>(sizeof(float))));
    path->time = static_cast<float*>(ml_realloc(path->time, max * static_cast<int>(sizeof(float))));
    path->item = static_cast<int*>(ml_realloc(path->item, max * static_cast<int>(sizeof(int))));
    path->max = max;
  }
  const int i = path->cnt++;
  path->p[i] = p;
  path->item[i] = item;
  const float km = i ? map_getdistance(path->p[i - 1], p) : 0;
  path->dist[i] = i ? path->dist[i - 1] + km : 0;
  path->time[i] = i ? path->time[i - 1] + km * 3600.0f / kmh : 0;
}

// Whether the drive from place a to place b on mw goes round through the closing
// point of a closed way: always when a one-way way must, on a two-way way when that
// is shorter.
// km from point 0 of mw to the place x (segment + fraction).
double place_km(const map_way* mw, double x) {
  double km = 0;
  for (int i = 0; i + 1 < mw->p_cnt && i < x; i++)
    km += map_getdistance(mw->p[i], mw->p[i + 1]) * std::min(1.0, x - i);
  return km;
}

bool round_the_ring(const map_way* mw, double a, double b) {
  if (!route_closed(mw)) return false;
  if (route_oneway(mw)) return a > b;
  const double inside = std::fabs(place_km(mw, b) - place_km(mw, a));
  return place_km(mw, mw->p_cnt - 1) - inside < inside;
}

// Appends the stretch of mw from place in to place out, as a car drives it.
void path_add_stretch(rtpath* path, const map_way* mw, way_place in, way_place out, int item) {
  const float kmh = route_speed_kmh(mw);
  path_add(path, in.foot, item, kmh);
  const double a = in.at(), b = out.at();
  const int last = mw->p_cnt - 1;
  if (round_the_ring(mw, a, b)) {
    if (a > b) {  // forward through the closing point
      for (int j = static_cast<int>(std::floor(a)) + 1; j <= last; j++) path_add(path, mw->p[j], item, kmh);
      for (int j = 1; j < b; j++) path_add(path, mw->p[j], item, kmh);
    } else {  // backward through it
      for (int j = static_cast<int>(std::ceil(a)) - 1; j >= 0; j--) path_add(path, mw->p[j], item, kmh);
      for (int j = last - 1; j > b; j--) path_add(path, mw->p[j], item, kmh);
    }
  } else if (a < b) {
    for (int j = static_cast<int>(std::floor(a)) + 1; j < b; j++) path_add(path, mw->p[j], item, kmh);
  } else {
    for (int j = static_cast<int>(std::ceil(a)) - 1; j > b; j--) path_add(path, mw->p[j], item, kmh);
  }
  path_add(path, out.foot, item, kmh);
}

// The route list in travel order: the goal's expansion first, then the expansion
// each one was reached from, down to the destination's item. 0 when the goal was
// never expanded or the log is damaged.
int route_chain(rtdata* r) {
  const rtwayid goal = r->route.array[r->route.cnt - 1].way;
  r->route.cnt = 0;
  int h = rth_find(&r->hops, &goal);
  if (h < 0) {
    d_printf("route_optimize: the goal %lld:%d was never expanded", static_cast<long long>(goal.id), goal.sid);
    return 0;
  }
  for (;;) {
    const rthop& hp = r->hops.array[h];
    rtway it{};
    it.way = hp.way;
    it.pos = hp.pos;
    it.pnr = hp.pnr;
    it.dist2dest = hp.dist2dest;
    it.cycle2 = -1;
    it.from = hp.from;
    it.from_pnr = hp.from_pnr;
    rtl_lifo_push(&r->route, &it);
    if (hp.from < 0) return 1;
    if (hp.from >= h) {
      d_printf("route_optimize: expansion %d names the later %d", h, hp.from);
      return 0;
    }
    h = hp.from;
  }
}

// The polyline from the position's place on the first way to the destination's place
// on the last; each way from where the traveller enters it to where he leaves it.
int route_build_path(rtdata* r, int* first) {
  r->path.cnt = 0;
  const int n = r->route.cnt;
  int enter = 0;  // point where the previous way hands over
  for (int i = 0; i < n; i++) {
    const rtway& it = r->route.array[i];
    const map_way* mw = route_way_find(it.pos, it.way.id, it.way.sid);
    if (!mw || mw->p_cnt <= 0) {
      d_printf("route_optimize: way %lld:%d of the route is missing", static_cast<long long>(it.way.id), it.way.sid);
      return 0;
    }
    way_place in = i == 0 ? end_place(mw, r->start_end, r->pos) : at_point(mw, enter);
    if (i == 0) *first = in.f < 0.5f ? in.seg : in.seg + 1;
    way_place out = i == n - 1 ? end_place(mw, r->dest_end, r->dest) : at_point(mw, it.pnr);
    path_add_stretch(&r->path, mw, in, out, i);
    enter = it.from_pnr;
  }
  r->length = r->path.cnt ? r->path.dist[r->path.cnt - 1] : 0;
  r->remaining = r->length;
  return 1;
}

// In the route list pnr becomes the point where the traveller enters each way, which
// is where the display starts drawing it; first is that point on the first way.
void route_mark_entries(rtdata* r, int first) {
  int enter = first;
  for (int i = 0; i < r->route.cnt; i++) {
    rtway& it = r->route.array[i];
    const int leave = it.from_pnr;
    it.pnr = enter;
    enter = leave;
  }
}

}  // namespace

void route_optimize(rtdata* r) {
  int first = 0;
  if (r->route.cnt == 0 || !route_chain(r) || !route_build_path(r, &first)) {
    d_printf("route_optimize: no route could be built");
    r->state = ROUTING_ABORT;
    return;
  }
  route_mark_entries(r, first);
  // The polyline's times measure the ends' partial segments from the feet, the search
  // as fractions of whole segments (a hair apart); the search's time is the route's,
  // and the times along the polyline keep their proportions to it.
  const float drawn = r->path.cnt ? r->path.time[r->path.cnt - 1] : 0;
  if (drawn > 0 && r->duration > 0)
    for (int i = 0; i < r->path.cnt; i++) r->path.time[i] *= r->duration / drawn;
  if (r->path.cnt && !(r->duration > 0)) r->duration = drawn;
  d_printf("route_optimize: %d ways, %.3f km", r->route.cnt, r->length);
  rtl_debug(&r->route);
  if (r->state == ROUTING_OPTIMIZE) r->state = ROUTING_ONWAY;
}

void route_onway(rtdata* r) {
  static int _once = 1;
  if (!_once) return;
  d_printf("route_onway: we are on the way... ");
  _once = 0;
}

void route_gps_fix(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid) {
  route_gps_way_id = way_id;
  route_gps_way_sid = way_sid;
  rtdata* r = route;
  if (!valid || !r || r->state != ROUTING_ONWAY) return;
  rtwayid w{way_id, way_sid, 0};
  const int k = way_id ? rtl_find(&r->route, &w) : -1;
  if (k < 0) {
    r->offroute++;
    route_check_arrival(r, pos, -1);
    return;
  }
  r->offroute = 0;
  // The nearest place on the stretch of the route that runs along this way.
  float bestd = -1;
  for (int j = 0; j + 1 < r->path.cnt; j++) {
    if (r->path.item[j] != k && r->path.item[j + 1] != k) continue;
    double t;
    const float d = project(r->path.p[j], r->path.p[j + 1], pos, &t);
    if (bestd < 0 || d < bestd) {
      bestd = d;
      r->remaining = r->length - static_cast<float>(r->path.dist[j] + t * (r->path.dist[j + 1] - r->path.dist[j]));
    }
  }
  route_check_arrival(r, pos, k);
}
