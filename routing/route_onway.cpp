// The end of a route on the way: arrival at the destination. A route ends once the
// position comes near the destination or passes its place on the destination's way,
// so a destination already passed is not driven back to.
#include <cstdio>

#include "core/hooks.h"
#include "core/log.h"
#include "routing/route.h"

void route_check_arrival(rtdata* r, map_pos pos, int on_item) {
  if (!r || r->state != ROUTING_ONWAY) return;
  const map_pos end = r->path.cnt ? r->path.p[r->path.cnt - 1] : r->dest;
  const bool near = map_getdistance(pos, r->dest) <= ROUTE_ARRIVE_KM || map_getdistance(pos, end) <= ROUTE_ARRIVE_KM;
  // On the destination's way the place along the route stops at its end: at or
  // beyond the destination's place, nothing remains.
  const bool passed = on_item >= 0 && on_item == r->route.cnt - 1 && r->remaining <= ROUTE_PASSED_KM;
  if (!near && !passed) return;
  d_printf("route: arrived at %f,%f (%s)", pos.lon, pos.lat, near ? "near the destination" : "past its place");
  r->arrived = 1;
  r->why = ROUTE_WHY_NONE;
  r->state = ROUTING_ABORT;
  main_wnd_notice("Arrived");
}

float route_time_left(const rtdata* r) {
  const rtpath& p = r->path;
  if (p.cnt < 2 || !p.time) return -1;
  // The place along the path that `remaining` leaves, and the driving time from it.
  const float at = r->length - r->remaining;
  int j = 0;
  while (j + 2 < p.cnt && p.dist[j + 1] < at) j++;
  const float seg = p.dist[j + 1] - p.dist[j];
  float f = seg > 0 ? (at - p.dist[j]) / seg : 1;
  f = f < 0 ? 0 : f > 1 ? 1 : f;
  const float left = p.time[p.cnt - 1] - (p.time[j] + f * (p.time[j + 1] - p.time[j]));
  return left > 0 ? left : 0;
}
