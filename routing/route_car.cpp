// What a car may drive and how fast: the one speeds table of routing, the car's use
// of each way, and the ends of a route snapped to the nearest way a car may use.
// doc/routing.md lists the table; keep the two in step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "map/block_cache.h"
#include "routing/route.h"

namespace {

// km/h by way type (rows) and road class (columns, 0: no class, a map built before
// the classes). Types a car never drives keep a walking pace, so a time is never
// infinite.
constexpr float speeds[MWAY_MAX][8] = {
    // 0    1    2    3    4    5    6    7
    {70, 120, 90, 70, 60, 60, 50, 45},  // MWAY_highway: motorway trunk primary secondary, links
    {50, 50, 40, 50, 50, 50, 50, 50},   // MWAY_tertiary: tertiary, tertiary_link
    {5, 5, 5, 5, 5, 5, 5, 5},           // MWAY_railway
    {30, 30, 40, 10, 25, 30, 30, 30},   // MWAY_residential: residential unclassified living_street road
    {5, 5, 5, 5, 5, 5, 5, 5},           // MWAY_cycleway
    {5, 5, 5, 5, 5, 5, 5, 5},           // MWAY_footway
    {15, 15, 15, 15, 15, 15, 15, 15},   // MWAY_service
    {5, 5, 5, 5, 5, 5, 5, 5},           // MWAY_unknown_railway
    {20, 15, 10, 5, 20, 20, 20, 20},    // MWAY_unknown_way: track bridleway construction other
    {5, 5, 5, 5, 5, 5, 5, 5},           // MWAY_unknown: waterways
};

// Nearest place of the way's polyline to pos (its junction links do not count).
float nearest_on(const map_way* mw, map_pos pos, rtend* e) {
  float best = map_getdistance(mw->p[0], pos);
  e->seg = 0;
  e->f = 0;
  e->foot = mw->p[0];
  for (int i = 0; i + 1 < mw->p_cnt; i++) {
    double t;
    const float d = route_project(mw->p[i], mw->p[i + 1], pos, &t);
    if (d < best) {
      best = d;
      e->seg = i;
      e->f = static_cast<float>(t);
      e->foot = map_pos{static_cast<float>(mw->p[i].lon + (mw->p[i + 1].lon - mw->p[i].lon) * t),
                        static_cast<float>(mw->p[i].lat + (mw->p[i + 1].lat - mw->p[i].lat) * t)};
    }
  }
  return best;
}

}  // namespace

bool route_oneway(const map_way* mw) { return (mw->flags & (MWAY_F_ONEWAY | MWAY_F_NOONEWAY)) == MWAY_F_ONEWAY; }

bool route_closed(const map_way* mw) {
  return mw->p_cnt >= 3 && !memcmp(&mw->p[0], &mw->p[mw->p_cnt - 1], sizeof(map_pos));
}

float route_speed_kmh(const map_way* mw) {
  const int t = mw->type < MWAY_MAX ? static_cast<int>(mw->type) : static_cast<int>(MWAY_unknown);
  return speeds[t][MWAY_CLASS(mw->flags)];
}

float route_seconds(const map_way* mw, float km) { return km * 3600.0f / route_speed_kmh(mw); }

int route_car_use(const map_way* mw) {
  const int c = MWAY_CLASS(mw->flags);
  switch (mw->type) {
    case MWAY_highway:
    case MWAY_tertiary:
    case MWAY_residential:
      return mw->flags & MWAY_F_NOCAR ? ROUTE_CAR_ENDS : ROUTE_CAR_THROUGH;
    case MWAY_service:
      return ROUTE_CAR_ENDS;
    case MWAY_unknown_way:
      if (c == MWAY_C_CONSTRUCTION) return ROUTE_CAR_NEVER;
      // Tracks, bridleways and other highways only at the ends; a map without classes
      // keeps driving them.
      if (c != MWAY_C_NONE || (mw->flags & MWAY_F_NOCAR)) return ROUTE_CAR_ENDS;
      return ROUTE_CAR_THROUGH;
    default:
      return ROUTE_CAR_NEVER;
  }
}

float route_project(map_pos a, map_pos b, map_pos pos, double* t) {
  const float sx = map_lon2km(b.lon - a.lon, a.lat), sy = map_lat2km(b.lat - a.lat);
  const float px = map_lon2km(pos.lon - a.lon, a.lat), py = map_lat2km(pos.lat - a.lat);
  const double ss = static_cast<double>(sx) * sx + static_cast<double>(sy) * sy;
  double f = ss > 0 ? (static_cast<double>(px) * sx + static_cast<double>(py) * sy) / ss : 0;
  f = f < 0 ? 0 : f > 1 ? 1 : f;
  *t = f;
  const double dx = px - f * sx, dy = py - f * sy;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float route_nearest_place(const map_way* mw, map_pos pos, rtend* e) { return nearest_on(mw, pos, e); }

namespace {

// km from pos to the nearest point of block (ilon, ilat), a little short so that
// the flat measure never skips a block that holds a nearer way.
float block_km(map_pos pos, int ilon, int ilat) {
  const float lo = map_igeo2geo(ilon), hi = map_igeo2geo(ilon + 1);
  const float so = map_igeo2geo(ilat), no = map_igeo2geo(ilat + 1);
  const float dx = map_lon2km(std::max({0.0f, lo - pos.lon, pos.lon - hi}), pos.lat);
  const float dy = map_lat2km(std::max({0.0f, so - pos.lat, pos.lat - no}));
  return std::sqrt(dx * dx + dy * dy) * 0.99f;
}

}  // namespace

int route_snap(map_pos pos, rtend* e) {
  const map_hashpos c = map_pos2ipos(pos);
  rtend best{};
  float bestd = ROUTE_SNAP_KM;
  bool found = false;
  // The block of pos first; a neighbour only while it may hold a nearer way.
  static const int order[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const auto& d : order) {
    if (block_km(pos, c.ilon + d[0], c.ilat + d[1]) > bestd) continue;
    const map_hash* mh = map_hash_geti(c.ilon + d[0], c.ilat + d[1], 1);
    for (const map_way* w = mh ? mh->ways : nullptr; w; w = w->next) {
      if (w->p_cnt < 2 || route_car_use(w) == ROUTE_CAR_NEVER) continue;
      rtend cand{};
      const float dist = nearest_on(w, pos, &cand);
      if (dist < bestd || (!found && dist <= bestd)) {
        bestd = dist;
        best = cand;
        best.id = w->id;
        best.sid = w->subid;
        best.at = w->p[0];
        best.km = dist;
        found = true;
      }
    }
  }
  if (found) *e = best;
  return found ? 1 : 0;
}
