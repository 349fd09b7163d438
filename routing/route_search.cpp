// The steps of the route search: an A* search for the quickest route a car may drive,
// run backwards from the destination's place towards the place of the position where
// the search began. An item is a way entered at one point (its pnr): a traveller
// standing there reaches the destination in time2dest seconds. Its priority adds the
// least time the rest can take (the straight distance at the top speed), which never
// overestimates and never drops along an edge, so the first goal item taken out is
// the quickest route and no item is expanded twice: the search ends on every map and
// keeps at most one item per junction entry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/allocator.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/way_query.h"
#include "routing/route.h"

namespace {

// Seconds per km at the top speed, a hair less so float rounding never lifts the
// estimate above the true time.
constexpr float ROUTE_EST_S_PER_KM = 3600.0f / ROUTE_SPEED_MAX_KMH * 0.999f;

bool same_pos(map_pos a, map_pos b) { return !memcmp(&a, &b, sizeof a); }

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

bool is_end(const rtend& e, const map_way* mw) { return e.id && e.id == mw->id && e.sid == mw->subid; }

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

// Lengths along one way: km from point 0 to each point, and to places between
// points (segment + fraction, as a double).
// One at a time: the lengths live in one buffer that keeps its room between ways.
struct way_len {
  std::vector<double>& cum;
  bool ow = false, ring = false;
  explicit way_len(const map_way* mw) : cum(buffer()) {
    cum.assign(static_cast<size_t>(mw->p_cnt > 0 ? mw->p_cnt : 1), 0.0);
    for (int i = 1; i < mw->p_cnt; i++) cum[i] = cum[i - 1] + map_getdistance(mw->p[i - 1], mw->p[i]);
    ow = route_oneway(mw);
    ring = route_closed(mw);
  }
  double at(double place) const {
    const int last = static_cast<int>(cum.size()) - 1;
    if (place <= 0 || last == 0) return 0;
    if (place >= last) return cum[static_cast<size_t>(last)];
    const int i = static_cast<int>(place);
    return cum[i] + (place - i) * (cum[i + 1] - cum[i]);
  }
  static std::vector<double>& buffer() {
    static std::vector<double> b;
    return b;
  }
  way_len(const way_len&) = delete;
  way_len& operator=(const way_len&) = delete;
  // km a car drives from place a to place b: forward only on a one-way way, round
  // through the closing point of a closed way when that is the way (or the shorter
  // one); -1 when it may not.
  double along(double a, double b) const {
    const double d = at(b) - at(a), total = cum.back();
    if (!ow) return ring ? std::min(std::fabs(d), total - std::fabs(d)) : std::fabs(d);
    if (d >= 0) return d;
    return ring ? total + d : -1;
  }
};

void place_set(rtplace* pl, const rtway* rtw, int list) {
  pl->list = static_cast<uint8_t>(list);
  pl->step = rtw->step;
  pl->dist2dest = rtw->dist2dest;
  pl->priority = rtw->priority;
  pl->time2dest = rtw->time2dest;
}

// Puts a reached item into the stack of its way's type, or lowers the one waiting
// there when this one is quicker. An item already taken out stays as it was.
void offer(rtdata* r, rtway* nw, int type) {
  rtplace* pl = rtp_get(&r->places, nw->way.id, nw->way.sid, rtp_key(nw), 1);
  if (pl->list == RTL_WAYS) return;
  const int target = stack_of(type);
  if (pl->list != RTL_NONE) {
    if (!(nw->time2dest < pl->time2dest)) return;
    if (pl->step < nw->step) nw->step = pl->step;
    rtway old = *nw;
    old.priority = pl->priority;
    rtwaylist* l = list_of(r, pl->list);
    rtl_replace(l, rtl_locate(l, &old), nw);
  } else {
    rtl_addsorted(list_of(r, target), nw);
  }
  place_set(pl, nw, target);
}

void take_closest(rtdata* r, float d, const map_way* mwnew) {
  if (r->closest_distance > d || r->closest_distance < 0) {
    r->closest_distance = d;
    r->closest_lon = mwnew->p[0].lon;
    r->closest_lat = mwnew->p[0].lat;
  }
}

double start_place(const rtdata* r) { return r->start_end.seg + static_cast<double>(r->start_end.f); }

// On the way of the position: the whole route, from the position's place forward to
// the item's point and on to the destination, waits as the goal item.
void offer_goal(rtdata* r, const rtway* rtw, const map_way* mw, const way_len& len) {
  const double km = len.along(start_place(r), rtw->pnr);
  if (km < 0) return;
  rtway g = *rtw;
  g.goal = 1;
  g.dist2dest = static_cast<float>(rtw->dist2dest + km);
  g.time2dest = rtw->time2dest + route_seconds(mw, static_cast<float>(km));
  g.priority = g.time2dest;
  g.cycle1 = ++r->cycle;
  g.cycle2 = -1;
  offer(r, &g, mw->type);
}

}  // namespace

int route_calc_way(rtdata* r, const rtway* rtw, const map_way*, rtway* rtwnew, const map_way* mwnew) {
  rtwnew->cycle1 = ++r->cycle;
  rtwnew->cycle2 = -1;
  const map_pos to = r->start_end.id ? r->start_end.foot : r->pos;
  // From the entry point (pos only finds the block; for the destination's items it is
  // the way's first point).
  const bool on = rtwnew->pnr >= 0 && rtwnew->pnr < mwnew->p_cnt;
  rtwnew->dist2pos = map_getdistance(on ? mwnew->p[rtwnew->pnr] : rtwnew->pos, to);
  if (mwnew->p_cnt > 0) take_closest(r, rtwnew->dist2pos, mwnew);
  rtwnew->deltadist = rtwnew->dist2pos - rtw->dist2pos;
  rtwnew->priority = rtwnew->time2dest + rtwnew->dist2pos * ROUTE_EST_S_PER_KM;
  return 1;
}

namespace {

// The way a car coming onto w at the connection nd leaves that point on: w, or when
// it leaves w again at the same point, the way it leaves on from there (through
// any number of ways met at the point).
uint64_t turn_exit(const rtdata* r, const rtway* rtw, const map_way* w, const map_waynode& nd) {
  if (nd.pnr != rtw->pnr || rtw->from < 0) return w->id;
  return rtw->turn_to ? rtw->turn_to : r->hops.array[rtw->from].way.id;
}

// The turn at the connection nd of w from mwto onto w, and from mwto onto the way
// it leaves the point on, which is the turn the car makes there.
bool turn_allowed(const map_way* w, const map_waynode& nd, const map_way* mwto, uint64_t exit) {
  const map_pos via = w->p[nd.pnr];
  return route_turn_allowed(via, mwto->id, w->id) && route_turn_allowed(via, mwto->id, exit);
}

// The connection i of *mw, reached backwards from rtw: the neighbour, entered at
// the connection's point on it, becomes an item when a car may drive from there
// onto *mw and along it to rtw's point.
void relax(rtdata* r, const rtway* rtw, const map_way** mw, way_copy* copy, const way_len& len, int i, int hop) {
  const map_waynode nd = (*mw)->n[i];  // by value: *mw may move to its copy below
  if ((nd.d_id == (*mw)->id && nd.d_subid == (*mw)->subid) || nd.pnr < 0 || nd.pnr >= (*mw)->p_cnt) return;
  const map_way* mwto = neighbour_find(nd.d, nd.d_id, nd.d_subid, mw, copy);
  const map_way* w = *mw;
  if (!mwto) {
    route_map_unread(r, nd.d);  // a junction names it: its block is missing or damaged
    return;
  }
  if (nd.d_pnr < 0 || nd.d_pnr >= mwto->p_cnt) return;
  const int use = route_car_use(mwto);
  if (use == ROUTE_CAR_NEVER || (use == ROUTE_CAR_ENDS && !is_end(r->start_end, mwto))) return;
  // The link between two pieces of a way runs along a segment: on a one-way way only
  // from the lower piece to the higher.
  const bool link = !same_pos(nd.d, w->p[nd.pnr]);
  if (link && len.ow && mwto->id == w->id && mwto->subid > w->subid) return;
  const uint64_t exit = turn_exit(r, rtw, w, nd);
  if (!link && !turn_allowed(w, nd, mwto, exit)) return;
  double km = len.along(nd.pnr, rtw->pnr);
  if (km < 0) return;
  if (link) km += map_getdistance(w->p[nd.pnr], nd.d);

  rtway nw{};
  nw.way = rtwayid{nd.d_id, nd.d_subid, mwto->type};
  nw.pos = nd.d;
  nw.pnr = nd.d_pnr;
  nw.step = (nw.way.id == rtw->way.id || map_way_checkref(mwto->ref, w->ref) > 0) ? rtw->step : rtw->step + 1;
  nw.dist2dest = static_cast<float>(rtw->dist2dest + km);
  nw.time2dest = rtw->time2dest + route_seconds(w, static_cast<float>(km));
  nw.from = hop;
  nw.from_pnr = nd.pnr;
  nw.turn_to = !link && route_turn_at(nd.d) ? exit : 0;
  route_calc_way(r, rtw, w, &nw, mwto);
  if (!rtp_get(&r->places, nw.way.id, nw.way.sid, rtp_key(&nw), 0)) rtrl_addway(&r->reflist, mwto);
  offer(r, &nw, mwto->type);
}

// route_checkway; with push, an expanded item is also pushed onto `ways` as
// route_calc does next.
int expand(rtdata* r, rtway* rtw, bool push) {
  map_way* found = route_way_find(rtw->pos, rtw->way.id, rtw->way.sid);
  rtw->cycle2 = ++r->cycle;
  if (!found) {
    d_printf("%s: could not find the way with id: %lld:%d at %f,%f", "route_checkway",
             static_cast<long long>(rtw->way.id), rtw->way.sid, rtw->pos.lon, rtw->pos.lat);
    if (rtw->way.id) route_map_unread(r, rtw->pos);
    return 0;
  }
  const int use = route_car_use(found);
  if (use == ROUTE_CAR_NEVER || found->p_cnt <= 0) return 0;
  const int hop = rth_push(&r->hops, rtw);
  way_copy copy;
  const map_way* mw = found;
  const way_len len(mw);
  if (is_end(r->start_end, mw)) offer_goal(r, rtw, mw, len);
  // A way cars may use only at the ends leads nowhere but to the destination.
  if (use == ROUTE_CAR_THROUGH || is_end(r->dest_end, mw))
    for (int i = 0; i < mw->n_cnt; i++) relax(r, rtw, &mw, &copy, len, i, hop);
  if (push) {
    rtl_fifo_push(&r->ways, rtw);
    rtp_set(&r->places, rtw, RTL_WAYS);
  }
  return 1;
}

// The goal item came out first: no route is quicker.
void reach_goal(rtdata* r, rtway* g) {
  g->cycle2 = ++r->cycle;
  rth_push(&r->hops, g);
  r->duration = g->time2dest;
  d_printf("** routing: way found go to the next step");
  rtl_lifo_push(&r->route, g);
  rtl_debug(&r->route);
  r->state = ROUTING_OPTIMIZE;
}

// The first items: the destination's way entered at the points on either side of the
// destination's place from which a car may drive there, and, when the position lies
// on the same way, the drive between the two places.
void seed(rtdata* r, const map_way* mw) {
  const way_len len(mw);
  const rtend& d = r->dest_end;
  const double place = d.seg + static_cast<double>(d.f);
  for (int k : {d.seg, d.seg + 1}) {
    const double km = len.along(k, place);
    if (km < 0 || k >= mw->p_cnt) continue;
    rtway it{};
    it.way = rtwayid{d.id, d.sid, mw->type};
    it.pos = mw->p[0];
    it.pnr = k;
    it.from = -1;
    it.dist2dest = static_cast<float>(km);
    it.time2dest = route_seconds(mw, static_cast<float>(km));
    route_calc_way(r, &it, mw, &it, mw);
    it.deltadist = 0;
    offer(r, &it, mw->type);
  }
  if (!is_end(r->start_end, mw)) return;
  const double km = len.along(start_place(r), place);
  if (km < 0) return;
  rtway g{};
  g.way = rtwayid{d.id, d.sid, mw->type};
  g.pos = mw->p[0];
  g.pnr = d.seg;
  g.from = -1;
  g.goal = 1;
  g.dist2dest = static_cast<float>(km);
  g.time2dest = g.priority = route_seconds(mw, static_cast<float>(km));
  g.cycle1 = ++r->cycle;
  g.cycle2 = -1;
  offer(r, &g, mw->type);
}

// The step that brings the first fix: both ends on roads, then the first items.
void route_begin(rtdata* r) {
  d_printf("route_calc: processing from destination way");
  r->start_end = rtend{};
  if (!route_snap(r->pos, &r->start_end)) {
    d_printf("route_calc: no road within %.0f m of the position %f,%f", ROUTE_SNAP_KM * 1000, r->pos.lon, r->pos.lat);
    if (!r->why) r->why = ROUTE_WHY_NOROAD_POS;
    return;
  }
  r->start_way_id = r->start_end.id;
  r->start_way_sid = r->start_end.sid;
  const map_way* mw = r->dest_end.id ? route_way_find(r->dest_end.at, r->dest_end.id, r->dest_end.sid) : nullptr;
  if (!mw) {
    if (!r->why) r->why = ROUTE_WHY_NOROAD_DEST;
    return;
  }
  seed(r, mw);
  r->state = ROUTING_CALC;
}

}  // namespace

void route_take_dest(rtdata* r) {
  r->dest_end = rtend{};
  r->dest_way_id = 0;
  r->dest_way_sid = 0;
  r->dest_way_name[0] = 0;
  if (!route_snap(r->dest, &r->dest_end)) {
    d_printf("route: no road within %.0f m of the destination %f,%f", ROUTE_SNAP_KM * 1000, r->dest.lon, r->dest.lat);
    r->why = ROUTE_WHY_NOROAD_DEST;
    return;
  }
  r->dest_way_id = r->dest_end.id;
  r->dest_way_sid = r->dest_end.sid;
  r->dest_way_pos = r->dest_end.foot;
  const map_way* mw = route_way_find(r->dest_end.at, r->dest_end.id, r->dest_end.sid);
  if (mw) snprintf(r->dest_way_name, sizeof r->dest_way_name, "%s", mw->name[0] ? mw->name : mw->ref);
}

void route_calc(rtdata* r) {
  rtway rtw;
  int res = route_popstack(r, &rtw);
  if (res) {
    if (rtw.goal)
      reach_goal(r, &rtw);
    else
      expand(r, &rtw, true);
    return;
  }
  if (r->state == ROUTING_INIT) {
    route_begin(r);
    return;
  }
  d_printf("something went very wrong. cannot find ways which are connected to this area. (state:%d res:%d)",
           r->state, res);
  if (!r->why) r->why = ROUTE_WHY_UNREACHABLE;
  r->state = ROUTING_ABORT;
}

int route_popstack(rtdata* r, rtway* rtw) {
  rtwaylist* s[3] = {&r->stack1, &r->stack2, &r->stack3};
  int best = -1;
  for (int i = 0; i < 3; i++)
    if (s[i]->cnt > 0 &&
        (best < 0 || s[i]->array[s[i]->cnt - 1].priority < s[best]->array[s[best]->cnt - 1].priority))
      best = i;
  if (best < 0 || !rtl_pop(s[best], rtw)) return 0;
  // Taken out for good: a consistent estimate never finds it quicker later.
  rtp_set(&r->places, rtw, RTL_WAYS);
  return 1;
}

int route_checkway(rtdata* r, rtway* rtw) { return expand(r, rtw, false); }
