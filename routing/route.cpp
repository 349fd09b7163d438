// The route search loop (the steps of the search are in route_search.cpp).
// Invariant: the loop is never entered twice (_called); a pass pumps messages only
// between steps, so no step sees the lists change under it.
#include "routing/route.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/allocator.h"
#include "core/hooks.h"
#include "core/log.h"
#include "gps/gps.h"
#include "map/block_cache.h"
#include "map/way_query.h"

uint64_t route_gps_way_id = 0;
uint16_t route_gps_way_sid = 0;

namespace {

constexpr int ROUTE_WAYS_MAX = 512;
constexpr int ROUTE_STACK_MAX = 256;
constexpr int ROUTE_PUMP_PERIOD = 200;  // passes per message while calculating
constexpr double ROUTE_DEG_PER_RAD = 57.29577951308232;

const char* const stars = "*********************************************";

// Position, distance and bearing from a valid fix at p.
void take_position(rtdata* r, map_pos p) {
  r->pos_dest.lon = map_lon2km(r->dest.lon - p.lon, p.lat);
  r->pos_dest.lat = map_lat2km(r->dest.lat - p.lat);
  r->pos_way_id = route_gps_way_id;
  r->pos_way_sid = route_gps_way_sid;
  r->pos = p;
  r->distance = static_cast<float>(std::sqrt(static_cast<double>(r->pos_dest.lon) * r->pos_dest.lon +
                                             static_cast<double>(r->pos_dest.lat) * r->pos_dest.lat));
  r->angle = static_cast<float>(std::atan2(r->pos_dest.lon, r->pos_dest.lat) * ROUTE_DEG_PER_RAD);
  if (r->angle < 0) r->angle += 360;
  if (r->angle > 360) r->angle -= 360;
}

void route_pass(rtdata* r, const gps_data* fix);

// Forgets the search so the next valid fix starts it again from the position.
void route_reroute(rtdata* r) {
  d_printf("route: %d fixes off the route, searching again", r->offroute);
  for (rtwaylist* l : {&r->ways, &r->stack1, &r->stack2, &r->stack3, &r->route}) l->cnt = 0;
  rtp_clear(&r->places, 0);
  rtrlrefs_alloc(&r->reflist, 0);
  rtrlrefs_alloc(&r->reflist, RTREF_GROW);
  r->hops.cnt = 0;
  r->path.cnt = 0;
  r->length = r->remaining = 0;
  r->offroute = 0;
  r->cycle = 0;
  r->closest_distance = -1;
  r->closest_lon = r->dest.lon;
  r->closest_lat = r->dest.lat;
  r->start_end = rtend{};
  r->state = ROUTING_INIT;
  r->why = r->dest_end.id ? ROUTE_WHY_NOFIX : ROUTE_WHY_NOROAD_DEST;
  r->unread = 0;
}

}  // namespace

map_way* route_way_find(map_pos pos, uint64_t id, uint16_t sid) {
  map_hash* mh = map_hash_get(pos.lon, pos.lat, 1);
  return mh ? map_way_find(mh, id, sid) : nullptr;
}

rtdata* route_new(map_pos dest) {
  route_free(route);
  route = route_alloc(nullptr, ROUTE_WAYS_MAX, ROUTE_STACK_MAX);
  rtdata* r = route;
  d_printf("%s", stars);
  d_printf("route_start to: %f,%f", dest.lon, dest.lat);
  r->state = ROUTING_NONE;
  r->dest = dest;
  r->dest_way_id = 0;
  r->dest_way_sid = 0;
  route_turns_forget();  // the map files may have changed since the last route
  route_take_dest(r);
  d_printf("  wayid: %lld:%d", static_cast<long long>(r->dest_way_id), r->dest_way_sid);
  d_printf("   name: %s", r->dest_way_name);
  r->closest_distance = -1;
  r->closest_lon = dest.lon;
  r->closest_lat = dest.lat;
  r->state = ROUTING_INIT;
  r->why = r->dest_end.id ? ROUTE_WHY_NOFIX : ROUTE_WHY_NOROAD_DEST;
  return r;
}

namespace {

// A route found over, or failed on, a block that could not be read says so in
// the window, not only in the log: the route may be a detour, or be missing.
void route_tell_end(const rtdata* r) {
  if (!r->unread || (r->state != ROUTING_ONWAY && r->state != ROUTING_ABORT)) return;
  char text[320];
  if (r->state == ROUTING_ONWAY)
    snprintf(text, sizeof text, "%s: the route may take a detour", route_unread_text(r));
  else
    snprintf(text, sizeof text, "%s", route_why_text(r));
  main_wnd_notice(text);
}

}  // namespace

void route_start(map_pos dest) {
  static int _called = 0;
  if (_called) return;
  _called = 1;
  route_new(dest);
  int calcto = 0;
  do {
    const int running = gps_isrunning();
    const int was = route->state;
    route_loop_pass(route, running, gps_getposition());
    if (route->state != was) route_tell_end(route);
    // Only a search under way has work of its own. Any other state sleeps until
    // something can change it: a fix (it comes with a timer tick), input, a paint.
    if (running && route->state == ROUTING_CALC) {
      if (++calcto % ROUTE_PUMP_PERIOD == 0) main_wnd_update();
    } else if (running && route->state == ROUTING_OPTIMIZE) {
      main_wnd_update();
    } else if (main_wnd_wait() < 0) {
      route_stop();  // the program is quitting: its loop must see the quit
    }
  } while (route && route->state != ROUTING_NONE && route->state != ROUTING_ABORT);
  d_printf("%s", stars);
  d_printf("route_start: finished or aborted");
  _called = 0;
}

void route_loop_pass(rtdata* r, int running, const gps_data* fix) {
  if (!running) return;
  const int was = r->state;
  route_pass(r, fix);
  if (r->state == ROUTING_ABORT && was != ROUTING_ABORT) route_explain_abort(r);
}

namespace {

void route_pass(rtdata* r, const gps_data* fix) {
  if (r->state == ROUTING_ONWAY && r->offroute >= ROUTE_OFFROUTE_FIXES) route_reroute(r);
  if (fix && fix->valid) {
    take_position(r, map_pos{fix->lon, fix->lat});
    if (r->state == ROUTING_INIT) {
      r->start = r->pos;
      r->why = ROUTE_WHY_NONE;
      route_calc(r);
      r->state = ROUTING_CALC;
    }
  }
  switch (r->state) {
    case ROUTING_CALC: route_calc(r); break;
    case ROUTING_OPTIMIZE: route_optimize(r); break;
    case ROUTING_ONWAY: route_onway(r); break;
    default: break;
  }
}

}  // namespace

void route_stop() {
  d_printf("%s", stars);
  d_printf("route_stop");
  if (!route) return;
  // Stopped by the user: no reason to tell. A failed search keeps its reason.
  if (route->state != ROUTING_ABORT && route->state != ROUTING_NONE) route->why = ROUTE_WHY_NONE;
  route->state = ROUTING_ABORT;
}
