// The route search loop and its steps. The search runs from the destination towards
// the position, so a one-way way is followed against its direction of travel.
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

bool never_expanded(int type) {
  return type == MWAY_railway || type == MWAY_unknown_railway || type == MWAY_cycleway || type == MWAY_footway ||
         type == MWAY_service;
}

// One-way for routing: bit 0x01 set and 0x04 (which lifts it) clear.
bool oneway(const map_way* mw) { return (mw->flags & (MWAY_F_ONEWAY | MWAY_F_NOONEWAY)) == MWAY_F_ONEWAY; }

// The stack a way of this type waits in.
int stack_of(int type) {
  return type == MWAY_highway ? RTL_STACK1 : type == MWAY_tertiary ? RTL_STACK2 : RTL_STACK3;
}

rtwaylist* list_of(rtdata* r, int list) {
  switch (list) {
    case RTL_WAYS: return &r->ways;
    case RTL_STACK1: return &r->stack1;
    case RTL_STACK2: return &r->stack2;
    case RTL_STACK3: return &r->stack3;
    default: return nullptr;
  }
}

// Length of a vector: square root in double of the float components, kept as float.
float len(fPoint v) {
  return static_cast<float>(std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y));
}

// Kilometres from p to the destination: east, north.
fPoint km_to(map_pos p, map_pos dest) { return {map_lon2km(dest.lon - p.lon, p.lat), map_lat2km(dest.lat - p.lat)}; }

// A private copy of a way, taken before a neighbour's block is loaded: a load may
// evict the block that holds the way itself. Without loads (all blocks cached) the
// way is read where it is.
struct way_copy {
  map_way* w = nullptr;
  way_copy() = default;
  ~way_copy() { ml_free(w); }
  const map_way* take(const map_way* src) {
    w = static_cast<map_way*>(ml_malloc(map_way_getsize(src)));
    map_way_copy(w, src);
    return w;
  }
  way_copy(const way_copy&) = delete;
  way_copy& operator=(const way_copy&) = delete;
};

// The neighbour id:sid in the block at pos. When that block must be loaded first,
// *mw is copied before (once), so it outlives the block it came from.
map_way* neighbour_find(map_pos pos, uint64_t id, uint16_t sid, const map_way** mw, way_copy* copy) {
  map_hash* mh = map_hash_get(pos.lon, pos.lat, 0);
  if (!mh) {
    if (!copy->w) *mw = copy->take(*mw);
    mh = map_hash_get(pos.lon, pos.lat, 1);
  }
  return mh ? map_way_find(mh, id, sid) : nullptr;
}

// Index of a way in a list that holds it at most once (the place table keeps it so):
// rtl_find's answer, searched from the front, where `ways` keeps the items expanded
// last, which are the ones most often reached again.
int index_in(const rtwaylist* l, const rtwayid* id) {
  for (int i = 0; i < l->cnt; i++)
    if (l->array[i].way.id == id->id && l->array[i].way.sid == id->sid) return i;
  return -1;
}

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

// The user may drive onto a way the search has already expanded: that way is the
// goal as well, and the route can be built from it.
void check_pos_in_ways(rtdata* r) {
  const rtplace* pl = rtp_get(&r->places, r->pos_way_id, r->pos_way_sid, 0);
  if (!r->pos_way_id || !pl || pl->list != RTL_WAYS) return;
  rtwayid goal{r->pos_way_id, r->pos_way_sid, 0};
  d_printf("** routing: pos found inside ways go to the next step");
  rtl_lifo_push(&r->route, &r->ways.array[rtl_find(&r->ways, &goal)]);
  r->state = ROUTING_OPTIMIZE;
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
  r->state = ROUTING_INIT;
  r->why = ROUTE_WHY_NOFIX;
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
  map_way_findclosest(dest, &r->dest_way_pos, 0, r->dest_way_name, sizeof r->dest_way_name, &r->dest_way_id,
                      &r->dest_way_sid);
  d_printf("  wayid: %lld:%d", static_cast<long long>(r->dest_way_id), r->dest_way_sid);
  d_printf("   name: %s", r->dest_way_name);
  r->closest_distance = -1;
  r->closest_lon = dest.lon;
  r->closest_lat = dest.lat;
  r->state = ROUTING_INIT;
  r->why = ROUTE_WHY_NOFIX;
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
    } else if (r->state == ROUTING_CALC) {
      check_pos_in_ways(r);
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

namespace {
int expand(rtdata* r, rtway* rtw, bool push);
void calc_way(rtdata* r, const rtway* rtw, rtway* rtwnew, const map_way* mwnew, rtplace* pl);

// rtp_set on the entry at hand.
void place_set(rtplace* pl, const rtway* rtw, int list) {
  pl->list = static_cast<uint8_t>(list);
  pl->step = rtw->step;
  pl->dist2dest = rtw->dist2dest;
  pl->priority = rtw->priority;
}
}  // namespace

void route_calc(rtdata* r) {
  rtway rtw;
  int res = route_popstack(r, &rtw);
  if (res) {
    expand(r, &rtw, true);
    return;
  }
  if (r->state == ROUTING_INIT) {
    d_printf("route_calc: processing from destination way");
    rtway first{};
    first.way = rtwayid{r->dest_way_id, r->dest_way_sid, MWAY_unknown};
    first.pos = r->dest;
    first.from = -1;
    r->start_way_id = route_gps_way_id;
    r->start_way_sid = route_gps_way_sid;
    d_printf("route_calc %s:%d FIX ME: nr must be set to the closest node.. ", "routing", __LINE__);
    if (!r->dest_way_id) r->why = ROUTE_WHY_NOROAD_DEST;
    if (!route_gps_way_id) {
      r->why = ROUTE_WHY_NOROAD_POS;
      return;
    }
    rtl_lifo_push(&r->stack3, &first);
    rtp_set(&r->places, &first, RTL_STACK3);
    r->state = ROUTING_CALC;
    return;
  }
  d_printf("something went very wrong. cannot find ways which are connected to this area. (state:%d res:%d)",
           r->state, res);
  if (!r->why) r->why = ROUTE_WHY_UNREACHABLE;
  r->state = ROUTING_ABORT;
}

namespace {

int pop_from(rtdata* r, rtwaylist* s, rtway* rtw) {
  if (!rtl_pop(s, rtw)) return 0;
  rtp_set(&r->places, rtw, RTL_NONE);
  return 1;
}

}  // namespace

int route_popstack(rtdata* r, rtway* rtw) {
  rtwaylist* s[3] = {&r->stack1, &r->stack2, &r->stack3};
  int c[3];
  float p[3];
  for (int i = 0; i < 3; i++) {
    c[i] = s[i]->cnt;
    p[i] = c[i] > 0 ? s[i]->array[c[i] - 1].priority : 0;
  }

  // Zero priority first, by road class.
  for (int i = 0; i < 3; i++)
    if (c[i] > 0 && p[i] == 0) return pop_from(r, s[i], rtw);

  // The goal, wherever it waits (a way waits in one stack at most).
  const rtplace* goal = rtp_get(&r->places, r->pos_way_id, r->pos_way_sid, 0);
  if (goal && goal->list >= RTL_STACK1) {
    rtwaylist* gs = s[goal->list - RTL_STACK1];
    for (int k = 0; k < gs->cnt; k++) {
      if (gs->array[k].way.id == r->pos_way_id && gs->array[k].way.sid == r->pos_way_sid) {
        *rtw = gs->array[k];
        rtl_delete(gs, k);
        rtp_set(&r->places, rtw, RTL_NONE);
        return 1;
      }
    }
  }

  // Weighted priority: a higher road class wins unless a lower one is much cheaper.
  int sel = 0;
  if (c[0] > 0) {
    sel = 1;
    if (c[1] > 0 && static_cast<double>(p[0]) / 2 > p[1]) sel = 2;
    if (c[2] > 0 && c[1] == 0 && static_cast<double>(p[0]) / 2 * 3 > p[2]) sel = 3;
    if (c[2] > 0 && c[1] > 0 && static_cast<double>(p[1]) / 3 > p[2]) sel = 3;
  }
  if (!sel && c[1] > 0) {
    sel = 2;
    if (c[2] > 0 && static_cast<double>(p[1]) / 2 > p[2]) sel = 3;
  }
  if (!sel && c[2] > 0) sel = 3;
  if (!sel) return 0;
  return pop_from(r, s[sel - 1], rtw);
}

int route_checkway(rtdata* r, rtway* rtw) { return expand(r, rtw, false); }

namespace {

// Known items taken out of `ways` while one item is expanded. Their slots stay until
// the expansion ends and are then closed in one pass, together with the push of the
// expanded item, so that no item moves more than once: with one slot and the push,
// only the items in front of the slot move. Until then only slots of other ways are
// looked up (a way is in `ways` once, and a way taken out is in a stack).
struct ways_holes {
  static constexpr int MAX = 32;
  int at[MAX];
  int n = 0;
};

// Closes the slots; with front, the item goes to index 0 as rtl_fifo_push puts it.
void close_holes(rtwaylist* l, ways_holes* h, const rtway* front) {
  if (!h->n) {
    if (front) rtl_fifo_push(l, front);
    return;
  }
  std::sort(h->at, h->at + h->n);
  rtway* a = l->array;
  const int up = front ? 1 : 0;
  // Segment k lies between slot k - 1 and slot k and moves by up - k; the first goes
  // up into slot 0's place, the others down in order, each below its old place.
  if (up) memmove(&a[1], &a[0], sizeof(rtway) * static_cast<size_t>(h->at[0]));
  for (int k = 1; k <= h->n; k++) {
    const int from = h->at[k - 1] + 1, to = k < h->n ? h->at[k] : l->cnt;
    if (to > from && up != k)
      memmove(&a[from + up - k], &a[from], sizeof(rtway) * static_cast<size_t>(to - from));
  }
  if (front) a[0] = *front;
  l->cnt += up - h->n;
  h->n = 0;
}

// route_checkway; with push, an expanded item is also pushed onto `ways` as
// route_calc does next, in the pass that closes the slots of the known items taken
// out of `ways`. The lists end as route_checkway and rtl_fifo_push leave them.
int expand(rtdata* r, rtway* rtw, bool push) {
  map_way* found = route_way_find(rtw->pos, rtw->way.id, rtw->way.sid);
  rtw->cycle2 = ++r->cycle;
  if (!found) {
    d_printf("%s: could not find the way with id: %lld:%d at %f,%f", "route_checkway",
             static_cast<long long>(rtw->way.id), rtw->way.sid, rtw->pos.lon, rtw->pos.lat);
    if (rtw->way.id) route_map_unread(r, rtw->pos);
    return 0;
  }
  if (never_expanded(found->type)) return 0;

  way_copy copy;
  const map_way* mw = found;
  const int hop = rth_push(&r->hops, rtw);
  const bool ow = oneway(mw);
  const int nr = ow ? rtw->pnr : 0;
  ways_holes holes;
  bool have_len = false;  // the stretch of mw last measured, to the point len_pnr
  int len_pnr = 0;
  float len = 0;
  for (int i = 0; i < mw->n_cnt; i++) {
    const map_waynode nd = mw->n[i];  // by value: mw may move to its copy below
    if (nd.d_id == mw->id && nd.d_subid == mw->subid) continue;
    rtway nw{};
    nw.way = rtwayid{nd.d_id, nd.d_subid, 0};
    nw.pos = nd.d;
    nw.pnr = nd.d_pnr;
    map_way* mwto = neighbour_find(nd.d, nd.d_id, nd.d_subid, &mw, &copy);
    if (!mwto) {
      route_map_unread(r, nd.d);  // a junction names it: its block is missing or damaged
      continue;
    }
    // Searching backwards: a traveller on a one-way way moves to higher points and
    // higher sub ids, so only connections at or before the entry can lead here.
    if (ow && mwto->id != mw->id && nd.pnr > nr) continue;
    if (ow && mwto->id == mw->id && mw->subid < mwto->subid) continue;
    if (mwto->id == mw->id && mwto->subid == mw->subid) continue;
    nw.way.type = mwto->type;
    rtrl_addway(&r->reflist, mwto);
    nw.step = (nw.way.id == rtw->way.id || map_way_checkref(mwto->ref, mw->ref) > 0) ? rtw->step : rtw->step + 1;
    // Junctions of several ways at one point come one after the other.
    if (!have_len || nd.pnr != len_pnr) {
      have_len = true;
      len_pnr = nd.pnr;
      len = map_way_getlenght(mw, rtw->pnr, nd.pnr);
    }
    nw.dist2dest = rtw->dist2dest + len;
    nw.from = hop;
    nw.from_pnr = nd.pnr;
    // One entry of the place table serves the priority and the known-item rule; no
    // other entry is made until it is set.
    rtplace* pl = rtp_get(&r->places, nw.way.id, nw.way.sid, 1);
    calc_way(r, rtw, &nw, mwto, pl);

    // Known: expanded already, or waiting in the stack of its type (or in stack3).
    const int at = pl->list;
    const bool known = at == RTL_WAYS || at == RTL_STACK3 || (at == RTL_STACK1 && mwto->type == MWAY_highway) ||
                       (at == RTL_STACK2 && mwto->type == MWAY_tertiary);
    const int target = stack_of(mwto->type);
    if (known) {
      if (pl->step < nw.step) nw.step = pl->step;
      if (pl->dist2dest > nw.dist2dest || pl->priority > nw.priority) {
        rtwaylist* old = list_of(r, at);
        if (at == RTL_WAYS) {
          if (holes.n == ways_holes::MAX) close_holes(old, &holes, nullptr);
          holes.at[holes.n++] = index_in(old, &nw.way);
          rtl_addsorted(list_of(r, target), &nw);
        } else if (at == target) {
          rtl_replace(old, rtl_find(old, &nw.way), &nw);
        } else {
          rtl_delete(old, rtl_find(old, &nw.way));
          rtl_addsorted(list_of(r, target), &nw);
        }
        place_set(pl, &nw, target);
      }
    } else {
      rtl_addsorted(list_of(r, target), &nw);
      place_set(pl, &nw, target);
    }
  }

  if (mw->id == r->pos_way_id && mw->subid == r->pos_way_sid) {
    d_printf("** routing: way found go to the next step");
    rtl_lifo_push(&r->route, rtw);
    rtl_debug(&r->route);
    r->state = ROUTING_OPTIMIZE;
  }
  close_holes(&r->ways, &holes, push ? rtw : nullptr);
  if (push) rtp_set(&r->places, rtw, RTL_WAYS);
  return 1;
}

}  // namespace

rtfixterms route_fix_terms(map_pos pos, fPoint v) {
  rtfixterms t{pos, v, 0, {0, 0}};
  t.coslat = std::cos(static_cast<float>(pos.lat * MAP_PI / 180.0));
  const float l = static_cast<float>(std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y));
  t.u = fPoint{v.x / l, v.y / l};
  return t;
}

float route_dist_to_pos(const rtfixterms* t, map_pos p) {
  const float lon = p.lon - t->pos.lon;
  const float dx = static_cast<float>(static_cast<double>(t->coslat) * lon * MAP_PI * 6370.0 / 180.0);
  const float dy = map_lat2km(p.lat - t->pos.lat);
  return std::sqrt(dx * dx + dy * dy);
}

fPoint route_along(const rtfixterms* t, fPoint w) {
  const float c = w.x * t->u.x + w.y * t->u.y;
  return {t->u.x * c, t->u.y * c};
}

namespace {

// r's terms of its position; made again when the position, pos_dest or the
// destination changes (compared bit for bit, so a NaN is no obstacle), which
// r->fix_gen counts.
const rtfixterms* fix_terms(rtdata* r, fPoint v) {
  if (!r->fix_gen || memcmp(&r->fix.pos, &r->pos, sizeof r->pos) || memcmp(&r->fix.v, &v, sizeof v) ||
      memcmp(&r->fix_dest, &r->dest, sizeof r->dest)) {
    r->fix = route_fix_terms(r->pos, v);
    r->fix_dest = r->dest;
    r->fix_gen++;
  }
  return &r->fix;
}

void take_closest(rtdata* r, float d, const map_way* mwnew) {
  if (r->closest_distance > d || r->closest_distance < 0) {
    r->closest_distance = d;
    r->closest_lon = mwnew->p[0].lon;
    r->closest_lat = mwnew->p[0].lat;
  }
}

// The deviation and distance of mwnew's junction points, one by one, as the design
// states them. True when every value is a finite number of at least 0: then the
// smallest of each (in pl) is all that a later evaluation of the way needs, and
// taking the smallest distance as the closest gives what the point-by-point updates
// give.
bool junction_terms(rtdata* r, const rtfixterms* t, fPoint v, const map_way* mwnew, rtway* rtwnew, float* ideal,
                    rtplace* pl) {
  bool plain = true;
  bool first = true;
  for (int i = 0; i < mwnew->n_cnt; i++) {
    int pn = mwnew->n[i].pnr;
    if (pn < 0 || pn >= mwnew->p_cnt) continue;  // a node off the way's points
    const map_pos n = mwnew->p[pn];
    const fPoint w = km_to(n, r->dest);
    const fPoint q = route_along(t, w);
    // Deviation: distance from the line position-destination while the projection
    // falls between them, else the distance from the destination.
    bool along = (q.x <= 0 && v.x <= 0) || (q.x >= 0 && v.x >= 0) || (q.y <= 0 && v.y <= 0) || (q.y >= 0 && v.y >= 0);
    float f = along && std::fabs(q.x) <= std::fabs(v.x) && std::fabs(q.y) <= std::fabs(v.y) ? len(vec_sub(q, w))
                                                                                            : len(w);
    if (first || *ideal > f) *ideal = f;
    *ideal = std::fabs(*ideal);
    float d = route_dist_to_pos(t, n);
    take_closest(r, d, mwnew);
    if (first || rtwnew->dist2pos > d) rtwnew->dist2pos = d;
    plain = plain && f >= 0 && f <= FLT_MAX && d >= 0 && d <= FLT_MAX;
    first = false;
  }
  pl->calc_nodes = !first;
  pl->ideal = *ideal;
  pl->dmin = rtwnew->dist2pos;
  return plain;
}

}  // namespace

namespace {

// route_calc_way with the way's entry of the place table at hand.
void calc_way(rtdata* r, const rtway* rtw, rtway* rtwnew, const map_way* mwnew, rtplace* pl) {
  rtwnew->cycle1 = ++r->cycle;
  rtwnew->cycle2 = -1;
  const fPoint v{r->pos_dest.lon, r->pos_dest.lat};
  const rtfixterms* t = fix_terms(r, v);
  const int gen = r->fix_gen;
  // The way's entry of the place table keeps the terms of its junction points.
  float ideal = 0;
  if (pl->calc_gen == gen && pl->calc_way == mwnew && pl->calc_map == mhash_gen) {
    if (pl->calc_nodes) {
      ideal = pl->ideal;
      rtwnew->dist2pos = pl->dmin;
      take_closest(r, pl->dmin, mwnew);
    } else {
      rtwnew->dist2pos = route_dist_to_pos(t, rtwnew->pos);
    }
  } else {
    // A way without connections: its distance is that of the point it was reached at.
    rtwnew->dist2pos = route_dist_to_pos(t, rtwnew->pos);
    const bool plain = junction_terms(r, t, v, mwnew, rtwnew, &ideal, pl);
    pl->calc_gen = plain ? gen : 0;
    pl->calc_way = mwnew;
    pl->calc_map = mhash_gen;
  }
  rtwnew->deltadist = rtwnew->dist2pos - rtw->dist2pos;

  int s = rtwnew->step != rtw->step ? rtw->step : rtw->step - 1;
  float a = powf(4.0f * ideal + 1.0f, 2.0f);
  float b = powf(rtwnew->dist2pos + 1.0f, 2.0f);
  rtwnew->priority =
      static_cast<float>((static_cast<double>(a) + b + rtwnew->dist2dest) * (static_cast<double>(s) / 5 + 1));
  if (std::isinf(rtwnew->priority) || std::isnan(rtwnew->priority))
    rtwnew->priority = static_cast<float>(std::fabs(rtw->priority) * 0.9);
  if ((mwnew->n_cnt <= 2 && mwnew->p_cnt <= 1) || rtwnew->deltadist == 0 || (mwnew->flags & MWAY_F_PRIO0))
    rtwnew->priority = 0;
}

}  // namespace

int route_calc_way(rtdata* r, rtway* rtw, const map_way*, rtway* rtwnew, const map_way* mwnew) {
  calc_way(r, rtw, rtwnew, mwnew, rtp_get(&r->places, rtwnew->way.id, rtwnew->way.sid, 1));
  return 1;
}
