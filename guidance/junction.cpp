// What a junction asks of the driver: the headings of the ways that meet there,
// measured over a few tens of metres so that a kinked last segment or a curve into
// the junction does not read as a turn, and the manoeuvre they make of the route's
// way in and out. Also whether a way is part of a roundabout (a small one-way ring).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "guidance/guidance_int.h"
#include "map/way_query.h"
#include "routing/route.h"

namespace {

constexpr float SAME_POINT_KM = 0.001f;  // points within a metre are one junction
constexpr float STRAIGHT = 25, SLIGHT = 60, SHARP = 140, UTURN = 170;  // degrees of turn
constexpr float FORK_SPREAD = 60;  // two branches closer than this in heading are a fork

// Within about a metre (in degrees: no cosine for the many points compared).
bool same_point(map_pos a, map_pos b) {
  constexpr float LAT = SAME_POINT_KM / 111.2f, LON = LAT * 1.5f;  // good to 48 degrees of latitude
  return std::fabs(a.lat - b.lat) < LAT && std::fabs(a.lon - b.lon) < LON &&
         map_getdistance(a, b) < SAME_POINT_KM;
}

// Kilometres between two points a few hundred metres apart, with the cosine of
// their latitude given (the walks below make it once).
float near_km(map_pos a, map_pos b, float coslat) {
  const float dx = (b.lon - a.lon) * coslat * static_cast<float>(MAP_PI * 6370.0 / 180.0);
  const float dy = map_lat2km(b.lat - a.lat);
  return std::sqrt(dx * dx + dy * dy);
}

// The headings of way w from its point k, forward (+1) and backward (-1), into b.
void add_branches(const map_way* w, int k, gd_branch* b, int* n) {
  const bool ow = gd_oneway(w);
  const bool car = gd_drivable(w);
  for (int dir : {1, -1}) {
    if (k + dir < 0 || k + dir >= w->p_cnt || *n >= GD_MAX_BRANCHES) continue;
    const map_pos far = gd_walk(w->p, w->p_cnt, k, dir, GD_LOOK_KM);
    if (same_point(far, w->p[k])) continue;
    const float h = gd_bearing(w->p[k], far);
    bool dup = false;  // the overlap of two pieces of one way, seen from both
    for (int i = 0; i < *n; i++)
      if (b[i].id == w->id && std::fabs(gd_turn(b[i].bearing, h)) < 5) dup = true;
    if (dup) continue;
    b[(*n)++] = gd_branch{h, w->id, w->subid, car && (dir > 0 || !ow)};
  }
}

}  // namespace

float gd_bearing(map_pos a, map_pos b) {
  const float e = map_lon2km(b.lon - a.lon, a.lat), n = map_lat2km(b.lat - a.lat);
  float h = static_cast<float>(std::atan2(e, n) * 180.0 / MAP_PI);
  return h < 0 ? h + 360 : h;
}

float gd_turn(float in, float out) {
  float d = std::fmod(out - in, 360.0f);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

map_pos gd_walk(const map_pos* p, int cnt, int k, int dir, float km) {
  float acc = 0;
  map_pos prev = p[k];
  const float coslat = std::cos(static_cast<float>(p[k].lat * MAP_PI / 180.0));
  for (int i = k + dir; i >= 0 && i < cnt; i += dir) {
    const float d = near_km(prev, p[i], coslat);
    if (d > 0 && acc + d >= km) {
      const float f = (km - acc) / d;
      return map_pos{prev.lon + (p[i].lon - prev.lon) * f, prev.lat + (p[i].lat - prev.lat) * f};
    }
    acc += d;
    prev = p[i];
  }
  return prev;
}

bool gd_oneway(const map_way* w) { return (w->flags & (MWAY_F_ONEWAY | MWAY_F_NOONEWAY)) == MWAY_F_ONEWAY; }

bool gd_drivable(const map_way* w) {
  if (w->flags & MWAY_F_NOCAR) return false;
  return w->type == MWAY_highway || w->type == MWAY_tertiary || w->type == MWAY_residential;
}

bool gd_is_link(const map_way* w) {
  const int c = MWAY_CLASS(w->flags);
  if (w->type == MWAY_highway) return c == MWAY_C_MOTORWAY_LINK || c == MWAY_C_TRUNK_LINK || c == MWAY_C_LINK;
  return w->type == MWAY_tertiary && c == MWAY_C_TERTIARY_LINK;
}

int gd_branches_at(const map_way* a, map_pos j, gd_branch* b) {
  int n = 0;
  for (int k = 0; k < a->p_cnt; k++)
    if (same_point(a->p[k], j)) add_branches(a, k, b, &n);
  for (int i = 0; i < a->n_cnt; i++) {
    const map_waynode& nd = a->n[i];
    if (nd.pnr < 0 || nd.pnr >= a->p_cnt || !same_point(a->p[nd.pnr], j)) continue;
    const map_way* w = route_way_find(nd.d, nd.d_id, nd.d_subid);
    if (!w || w == a || nd.d_pnr < 0 || nd.d_pnr >= w->p_cnt) continue;
    add_branches(w, nd.d_pnr, b, &n);
  }
  return n;
}

int gd_classify(const gd_junction* j, int* side) {
  const float t = gd_turn(j->in, j->out);
  const float at = std::fabs(t);
  *side = t < 0 ? -1 : 1;
  if (j->ramp) return GD_RAMP;
  if (at >= UTURN) return GD_UTURN;
  if (j->others == 0) {  // no choice: only a change of street is worth saying
    if (j->same_road) return -1;
    if (at < STRAIGHT) return GD_CONTINUE;
  }
  bool straightest = true;
  int fork = -1;  // the other branch that competes with ours as a near-straight choice
  for (int i = 0; i < j->others; i++) {
    const float p = gd_turn(j->in, j->other[i]), ap = std::fabs(p);
    if (ap < at) straightest = false;
    const bool clear = (at < 15 && ap >= 40) || (ap < 15 && at >= 40);  // one of the two is the straight road
    if (at < SLIGHT && ap < SLIGHT && std::fabs(p - t) < FORK_SPREAD && !clear &&
        (fork < 0 || std::fabs(p - t) < std::fabs(gd_turn(j->in, j->other[fork]) - t)))
      fork = i;
  }
  if (fork >= 0) return t < gd_turn(j->in, j->other[fork]) ? GD_KEEP_LEFT : GD_KEEP_RIGHT;
  if (at < STRAIGHT) return j->same_road ? -1 : GD_CONTINUE;
  if (straightest && j->same_road && at < SLIGHT) return -1;  // the road bends through the junction
  if (at < SLIGHT) return t < 0 ? GD_SLIGHT_LEFT : GD_SLIGHT_RIGHT;
  if (at < SHARP) return t < 0 ? GD_TURN_LEFT : GD_TURN_RIGHT;
  return t < 0 ? GD_SHARP_LEFT : GD_SHARP_RIGHT;
}

namespace {

constexpr float RING_MAX_KM = 1.2f;  // a longer one-way loop is no roundabout
constexpr int RING_MAX_WAYS = 32;
constexpr float RING_MAX_CORNER = 75;  // degrees: a roundabout bends gently, a city block at its corners

// The way that carries on a one-way ring from the end of w: a one-way way that
// starts at w's last point (or, for the next piece, at its last point inside).
// Of several (an exit leaves the ring where the ring goes on): the next piece of the
// same way, else one of the same name, else the one that bends furthest the way
// the ring bends (the ring turns inwards, an exit outwards).
const map_way* ring_next(const map_way* w) {
  const map_way* best = nullptr;
  float best_score = 0;
  const map_pos end = w->p[w->p_cnt - 1];
  const float in = gd_bearing(gd_walk(w->p, w->p_cnt, w->p_cnt - 1, -1, 0.005f), end);
  const float bend = gd_turn(gd_bearing(w->p[0], gd_walk(w->p, w->p_cnt, 0, 1, 0.005f)), in);
  const float sense = bend < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < w->n_cnt; i++) {
    const map_waynode& nd = w->n[i];
    if (nd.pnr < w->p_cnt - 2 || nd.d_pnr != 0) continue;
    const map_way* x = route_way_find(nd.d, nd.d_id, nd.d_subid);
    if (!x || x == w || !gd_oneway(x) || x->p_cnt < 2) continue;
    float score = sense * gd_turn(in, gd_bearing(x->p[0], gd_walk(x->p, x->p_cnt, 0, 1, 0.005f)));
    if (x->id == w->id) score += 1000;
    else if (w->name[0] && !strcmp(x->name, w->name)) score += 500;
    if (!best || score > best_score) best = x, best_score = score;
  }
  return best;
}

// No corner of the ring's points turns sharper than a roundabout does.
bool ring_round(const gd_ring* r, const map_way* const* ways) {
  for (int i = 0; i < r->cnt; i++) {
    const map_way* w = ways[i];
    for (int k = 1; k + 1 < w->p_cnt; k++) {
      const map_pos a = gd_walk(w->p, w->p_cnt, k, -1, 0.003f), b = gd_walk(w->p, w->p_cnt, k, 1, 0.003f);
      if (same_point(a, w->p[k]) || same_point(b, w->p[k])) continue;
      if (std::fabs(gd_turn(gd_bearing(a, w->p[k]), gd_bearing(w->p[k], b))) > RING_MAX_CORNER) return false;
    }
  }
  return true;
}

// A piece of a ring of at most RING_MAX_KM bends by 360 degrees over the ring's
// length: a way that bends far less over its own length (a straight one-way street)
// is no part of one. Half the bend of the largest ring is allowed.
bool ring_like(const map_way* w) {
  const float km = gd_way_km(w);
  if (km < 0.03f) return true;
  float turn = 0, prev = 0;
  bool have = false;
  for (int i = 1; i < w->p_cnt; i++) {
    if (same_point(w->p[i - 1], w->p[i])) continue;
    const float h = gd_bearing(w->p[i - 1], w->p[i]);
    if (have) turn += gd_turn(prev, h);
    prev = h;
    have = true;
  }
  return std::fabs(turn) >= 0.5f * 360.0f / RING_MAX_KM * km;
}

}  // namespace

bool gd_ring_of(const map_way* b, gd_ring* r) {
  r->cnt = 0;
  if (!gd_oneway(b) || b->p_cnt < 2 || !ring_like(b)) return false;
  const map_way* ways[RING_MAX_WAYS];
  float len = 0;
  const map_way* w = b;
  for (;;) {
    if (r->cnt == RING_MAX_WAYS) return false;
    ways[r->cnt] = w;
    r->id[r->cnt] = w->id;
    r->sid[r->cnt++] = w->subid;
    len += gd_way_km(w);
    // A ring never leaves its diameter, and must come back within what is left.
    const float away = map_getdistance(w->p[w->p_cnt - 1], b->p[0]);
    if (len > RING_MAX_KM || away > RING_MAX_KM / 3 || away > RING_MAX_KM - len) return false;
    if (same_point(w->p[w->p_cnt - 1], b->p[0])) break;  // closed, also a single closed way
    w = ring_next(w);
    if (!w || !ring_like(w)) return false;
    if (w == b) break;
    for (int i = 0; i < r->cnt; i++)
      if (ways[i] == w) return false;  // a loop that misses b
  }
  return ring_round(r, ways);
}

bool gd_ring_has(const gd_ring* r, uint64_t id, uint16_t sid) {
  for (int i = 0; i < r->cnt; i++)
    if (r->id[i] == id && r->sid[i] == sid) return true;
  return false;
}

float gd_way_km(const map_way* w) {
  if (w->p_cnt < 2) return 0;
  const float coslat = std::cos(static_cast<float>(w->p[0].lat * MAP_PI / 180.0));
  float s = 0;
  for (int i = 1; i < w->p_cnt; i++) s += near_km(w->p[i - 1], w->p[i], coslat);
  return s;
}
