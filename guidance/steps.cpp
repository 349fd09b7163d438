// The steps of a route: depart, one manoeuvre for every junction that asks for one,
// arrive. The route is read as legs (the stretches of its path on one way each);
// a leg that only continues the same road without a choice makes no step, and the
// ways of a roundabout make one step with the number of the exit.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "core/log.h"
#include "guidance/guidance_int.h"
#include "map/way_query.h"
#include "routing/route.h"

namespace {

// One stretch of the route's path on one way.
struct gd_leg {
  const rtway* item;
  int first, last;  // path points on it (the junction to the next leg is `last`)
  char name[MAP_W_NAMELEN];
  char ref[MAP_W_NAMELEN];
  bool link;    // a ramp
  float speed;  // km/h
};

struct gd_build_ctx {
  const rtdata* r;
  gd_leg* leg;
  int legs;
  float* t;  // seconds from the start to each path point
  gd_steps* out;
};

gd_step* add_step(gd_build_ctx* c, int kind, int j, const gd_leg* to) {
  gd_steps* s = c->out;
  if (s->cnt == s->max) {
    s->max += 32;
    s->step = static_cast<gd_step*>(ml_realloc(s->step, s->max * static_cast<int>(sizeof(gd_step))));
  }
  gd_step* st = &s->step[s->cnt++];
  memset(st, 0, sizeof *st);
  st->kind = kind;
  st->pos = c->r->path.p[j];
  st->path_index = j;
  st->at_km = c->r->path.dist[j];
  st->at_s = c->t[j];
  snprintf(st->name, sizeof st->name, "%s", to->name);
  snprintf(st->ref, sizeof st->ref, "%s", to->ref);
  return st;
}

// The legs of the route: one per route item that has points on the path.
int make_legs(gd_build_ctx* c) {
  const rtpath& p = c->r->path;
  c->leg = static_cast<gd_leg*>(ml_malloc(static_cast<int>(sizeof(gd_leg)) * (p.cnt + 1)));
  c->legs = 0;
  for (int j = 0; j < p.cnt; j++) {
    const int it = p.item[j];
    if (c->legs && c->leg[c->legs - 1].item == &c->r->route.array[it]) {
      c->leg[c->legs - 1].last = j;
      continue;
    }
    if (it < 0 || it >= c->r->route.cnt) return 0;
    const rtway* item = &c->r->route.array[it];
    const map_way* w = route_way_find(item->pos, item->way.id, item->way.sid);
    if (!w) {
      d_printf("guidance: way %lld:%d of the route is missing", static_cast<long long>(item->way.id), item->way.sid);
      return 0;
    }
    gd_leg& l = c->leg[c->legs++];
    l.item = item;
    l.first = l.last = j;
    snprintf(l.name, sizeof l.name, "%s", w->name);
    snprintf(l.ref, sizeof l.ref, "%s", w->ref);
    l.link = gd_is_link(w);
    l.speed = gd_speed_kmh(w);
  }
  return c->legs > 0;
}

// Seconds of driving to each path point; a segment belongs to the leg of its end.
void make_times(gd_build_ctx* c) {
  const rtpath& p = c->r->path;
  c->t = static_cast<float*>(ml_malloc(static_cast<int>(sizeof(float)) * (p.cnt + 1)));
  int l = 0;
  c->t[0] = 0;
  for (int j = 1; j < p.cnt; j++) {
    while (l + 1 < c->legs && c->leg[l].last < j) l++;
    const float km = p.dist[j] - p.dist[j - 1];
    c->t[j] = c->t[j - 1] + km / c->leg[l].speed * 3600.0f;
  }
}

bool same_road(const gd_leg* a, const gd_leg* b) {
  if (!strcmp(a->name, b->name) && !strcmp(a->ref, b->ref)) return true;
  // A numbered road that loses or gains its name goes on as the same road.
  return a->ref[0] && map_way_checkref(a->ref, b->ref) > 0 && (!a->name[0] || !b->name[0]);
}

map_pos path_walk(const rtpath& p, int j, int dir) { return gd_walk(p.p, p.cnt, j, dir, GD_LOOK_KM); }

// The junction from leg i to leg i + 1 as the classifier sees it.
bool junction_of(gd_build_ctx* c, int i, gd_junction* jn) {
  const rtpath& p = c->r->path;
  const int j = c->leg[i].last;
  const map_pos at = p.p[j];
  jn->in = gd_bearing(path_walk(p, j, -1), at);
  jn->out = gd_bearing(at, path_walk(p, j, 1));
  if (j == 0) jn->in = jn->out;
  const gd_leg *a = &c->leg[i], *b = &c->leg[i + 1];
  jn->same_road = same_road(a, b);
  jn->ramp = b->link && !a->link;
  jn->others = 0;
  const map_way* w = route_way_find(a->item->pos, a->item->way.id, a->item->way.sid);
  if (!w) return false;
  gd_branch br[GD_MAX_BRANCHES];
  int n = gd_branches_at(w, at, br);
  // Take out the route's way on (nearest the heading out, its own way first) and
  // the way the route came in on.
  auto take = [&](float heading, uint64_t prefer, float within) {
    int best = -1;
    float bd = within;
    for (int k = 0; k < n; k++) {
      float d = std::fabs(gd_turn(heading, br[k].bearing)) - (br[k].id == prefer ? 20.0f : 0.0f);
      if (d < bd) bd = d, best = k;
    }
    if (best >= 0) br[best] = br[--n];
  };
  take(jn->out, b->item->way.id, 60);
  take(jn->in + 180, a->item->way.id, 60);
  for (int k = 0; k < n; k++)
    if (br[k].drivable) jn->other[jn->others++] = br[k].bearing;
  return true;
}

}  // namespace

namespace {

// The exits a car may take off the ring at path point j of leg l.
int exits_at(gd_build_ctx* c, int l, int j, const gd_ring* ring) {
  const rtway* it = c->leg[l].item;
  const map_way* w = route_way_find(it->pos, it->way.id, it->way.sid);
  if (!w) return 0;
  gd_branch br[GD_MAX_BRANCHES];
  const int n = gd_branches_at(w, c->r->path.p[j], br);
  int exits = 0;
  for (int k = 0; k < n; k++)
    if (br[k].drivable && !gd_ring_has(ring, br[k].id, br[k].sid)) exits++;
  return exits;
}

// The roundabout whose ways the route takes from leg l on, from path point j0 (its
// entry, or the start): one step with the exit the route takes. Returns the first
// leg after the ring (legs when the route ends on it).
int roundabout(gd_build_ctx* c, int l0, int j0, const gd_ring* ring) {
  int k = l0;
  while (k < c->legs && gd_ring_has(ring, c->leg[k].item->way.id, c->leg[k].item->way.sid)) k++;
  int exits = 0;
  if (k < c->legs) {
    const int jx = c->leg[k - 1].last;  // where the route leaves the ring
    int l = l0;
    for (int j = j0 + 1; j < jx; j++) {
      while (l < k - 1 && c->leg[l].last < j) l++;
      exits += exits_at(c, l, j, ring);
    }
  }
  gd_step* st = add_step(c, GD_ROUNDABOUT, j0, &c->leg[k < c->legs ? k : k - 1]);
  st->exit = k < c->legs ? exits + 1 : 0;
  return k;
}

// Which side of the road the destination lies on at the end: -1 left, 1 right, 0
// straight ahead or on the road.
int arrive_side(const rtdata* r) {
  const rtpath& p = r->path;
  const map_pos end = p.p[p.cnt - 1], before = path_walk(p, p.cnt - 1, -1);
  if (map_getdistance(end, r->dest) < 0.005f || map_getdistance(before, end) <= 0) return 0;
  const float t = gd_turn(gd_bearing(before, end), gd_bearing(end, r->dest));
  if (std::fabs(t) < 20 || std::fabs(t) > 160) return 0;
  return t < 0 ? -1 : 1;
}

bool same_street(const gd_step* a, const gd_step* b) { return !strcmp(a->name, b->name) && !strcmp(a->ref, b->ref); }

// A few metres on another way and back onto the road the route was on, without a
// turn in all (a junction mapped as two close nodes): neither step is worth saying.
void drop_detours(gd_steps* s) {
  constexpr float SHORT_KM = 0.04f;
  int n = 1;
  for (int k = 1; k < s->cnt; k++) {
    gd_step* a = &s->step[k];
    const bool plain = a->kind >= GD_CONTINUE && a->kind <= GD_KEEP_RIGHT;
    if (plain && k + 2 < s->cnt && s->step[k + 1].kind >= GD_CONTINUE && s->step[k + 1].kind <= GD_KEEP_RIGHT &&
        s->step[k + 1].at_km - a->at_km < SHORT_KM && same_street(&s->step[k + 1], &s->step[n - 1]) &&
        std::fabs(gd_turn(a->in, s->step[k + 1].out)) < 25) {
      k++;  // both go
      continue;
    }
    s->step[n++] = *a;
  }
  s->cnt = n;
}

void build_steps(gd_build_ctx* c) {
  const rtpath& p = c->r->path;
  gd_step* dep = add_step(c, GD_DEPART, 0, &c->leg[0]);
  dep->bearing = gd_bearing(p.p[0], path_walk(p, 0, 1));
  int i = 0;
  const rtway* first = c->leg[0].item;
  const map_way* a = route_way_find(first->pos, first->way.id, first->way.sid);
  gd_ring start_ring;
  if (a && gd_ring_of(a, &start_ring) && c->legs > 1)  // starting on a roundabout: which exit
    i = roundabout(c, 0, 0, &start_ring) - 1;
  for (; i >= 0 && i + 1 < c->legs;) {
    const rtway* bi = c->leg[i + 1].item;
    const map_way* b = route_way_find(bi->pos, bi->way.id, bi->way.sid);
    gd_ring ring;
    if (b && gd_ring_of(b, &ring) && !gd_ring_has(&ring, c->leg[i].item->way.id, c->leg[i].item->way.sid)) {
      i = roundabout(c, i + 1, c->leg[i].last, &ring);
      continue;
    }
    gd_junction jn;
    int side = 0;
    int kind = junction_of(c, i, &jn) ? gd_classify(&jn, &side) : -1;
    if (kind == GD_CONTINUE && !c->leg[i + 1].name[0] && !c->leg[i + 1].ref[0]) kind = -1;  // onto "the road": nothing to say
    if (kind >= 0) {
      gd_step* st = add_step(c, kind, c->leg[i].last, &c->leg[i + 1]);
      st->side = kind == GD_RAMP ? side : 0;
      st->in = jn.in;
      st->out = jn.out;
    }
    i++;
  }
  gd_step* arr = add_step(c, GD_ARRIVE, p.cnt - 1, &c->leg[c->legs - 1]);
  arr->side = arrive_side(c->r);
  gd_steps* s = c->out;
  drop_detours(s);
  for (int k = 0; k < s->cnt; k++) {
    const bool last = k + 1 == s->cnt;
    s->step[k].distance_km = last ? 0 : s->step[k + 1].at_km - s->step[k].at_km;
    s->step[k].duration_s = last ? 0 : s->step[k + 1].at_s - s->step[k].at_s;
  }
}

}  // namespace

int gd_build(const rtdata* r, gd_steps* out) {
  out->cnt = 0;
  if (!r || r->path.cnt < 1 || r->route.cnt < 1) return 0;
  gd_build_ctx c{r, nullptr, 0, nullptr, out};
  const int ok = make_legs(&c);
  if (ok) {
    make_times(&c);
    build_steps(&c);
  }
  ml_free(c.leg);
  ml_free(c.t);
  if (!ok) out->cnt = 0;
  return ok;
}

void gd_steps_free(gd_steps* s) {
  ml_free(s->step);
  s->step = nullptr;
  s->cnt = s->max = 0;
}

// The driving speeds: routing's one table.
float gd_speed_kmh(const map_way* mw) { return route_speed_kmh(mw); }
