// Routes on a real extract, imported the way map maintainers import it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "map/way_query.h"
#include "tests/routing/route_extract.h"
#include "tests/routing/route_fixture.h"

namespace {

struct route_extract : route_env {
  void SetUp() override {
    route_env::SetUp();
    if (access(route_extract_pbf.c_str(), R_OK) != 0) GTEST_SKIP() << route_extract_pbf << " is not there";
    ASSERT_NO_FATAL_FAILURE(open_route_extract(dir));
  }
};

// True when way a has a junction that names way b.
bool joined(const rtway& a, const rtway& b) {
  const map_way* w = route_way_find(a.pos, a.way.id, a.way.sid);
  if (!w) return false;
  for (int i = 0; i < w->n_cnt; i++)
    if (w->n[i].d_id == b.way.id && w->n[i].d_subid == b.way.sid) return true;
  return false;
}

TEST_F(route_extract, RoutesAcrossLiechtenstein) {
  struct {
    const char* what;
    map_pos from, to;
  } const cases[] = {
      {"Vaduz to Schaan", {9.5209f, 47.1410f}, {9.5090f, 47.1660f}},
      {"Balzers to Vaduz", {9.4990f, 47.0660f}, {9.5209f, 47.1410f}},
      {"Schaan to Triesenberg, uphill", {9.5090f, 47.1660f}, {9.5430f, 47.1180f}},
  };
  for (const auto& c : cases) {
    uint64_t id = 0;
    uint16_t sid = 0;
    map_pos from_foot{};
    map_way_findclosest(c.from, &from_foot, 0, nullptr, 0, &id, &sid);
    ASSERT_NE(id, 0u) << c.what;
    rtdata* r = route_new(c.to);
    ASSERT_NE(r->dest_way_id, 0u) << c.what;
    route_gps_fix(c.from, 1, id, sid);
    run(r, c.from, 10000000);
    ASSERT_EQ(r->state, ROUTING_ONWAY) << c.what;

    // A chain of joined ways from the position's way to the destination's.
    ASSERT_GE(r->route.cnt, 2) << c.what;
    EXPECT_EQ(r->route.array[0].way.id, id) << c.what;
    EXPECT_EQ(r->route.array[r->route.cnt - 1].way.id, r->dest_way_id) << c.what;
    for (int i = 0; i + 1 < r->route.cnt; i++)
      EXPECT_TRUE(joined(r->route.array[i], r->route.array[i + 1]))
          << c.what << ": " << r->route.array[i].way.id << " to " << r->route.array[i + 1].way.id;

    // The polyline follows the roads: no jumps, starts and ends beside the two places.
    for (int i = 1; i < r->path.cnt; i++)
      EXPECT_LT(map_getdistance(r->path.p[i - 1], r->path.p[i]), 1.0) << c.what << " at point " << i;
    EXPECT_LT(map_getdistance(r->path.p[0], c.from), 0.2) << c.what;
    EXPECT_LT(map_getdistance(r->path.p[r->path.cnt - 1], c.to), 0.2) << c.what;
    const float straight = map_getdistance(c.from, c.to);
    EXPECT_GT(r->length, straight * 0.9) << c.what;
    EXPECT_LT(r->length, straight * 2.5) << c.what;
  }
}

// The nearest way as the plain walk finds it: every way of the list measured, every
// segment from both of its ends, the first of equal distances kept.
float plain_distance(const map_way* w, map_pos pos, map_pos* at) {
  auto rel = [&](map_pos p) { return fPoint{map_lon2km(pos.lon - p.lon, p.lat), map_lat2km(pos.lat - p.lat)}; };
  fPoint r0 = rel(w->p[0]);
  float best = static_cast<float>(std::sqrt(static_cast<double>(r0.x) * r0.x + static_cast<double>(r0.y) * r0.y));
  *at = w->p[0];
  for (int k = 0; k < w->p_cnt - 1 + w->n_cnt; k++) {
    const map_waynode* n = k < w->p_cnt - 1 ? nullptr : &w->n[k - (w->p_cnt - 1)];
    if (n && (n->pnr < 0 || n->pnr >= w->p_cnt)) continue;
    const map_pos a = n ? w->p[n->pnr] : w->p[k], b = n ? n->d : w->p[k + 1];
    const fPoint rb = rel(b), s = vec_sub(rel(a), rb), e = vec_mirror(rb), v = vec_normale(s, e);
    const bool on = v.x * s.x + v.y * s.y >= 0 && std::fabs(s.x) >= std::fabs(v.x) && std::fabs(s.y) >= std::fabs(v.y);
    const float d = on ? vec_len(vec_sub(v, e)) : vec_len(e);
    if (!(d < best)) continue;
    best = d;
    if (!on) {
      *at = b;
      continue;
    }
    const fPoint r = vec_add(v, rb);
    at->lat = pos.lat - map_km2lat(r.y);
    at->lon = pos.lon - map_km2lon(r.x, at->lat);
  }
  return best;
}

struct closest {
  uint64_t id = 0;
  uint16_t sid = 0;
  map_pos at{-1, -1};
  char name[64] = "previous";
};

closest plain_closest(const map_hash* mh, map_pos pos) {
  closest c;
  float best = 40000;
  for (const map_way* w = mh->ways; w; w = w->next) {
    if (w->p_cnt <= 0) continue;
    map_pos at;
    const float d = plain_distance(w, pos, &at);
    if (!(d < best)) continue;
    best = d;
    c.at = at;
    if (w->name[0] || w->ref[0]) snprintf(c.name, sizeof c.name, "%s", w->name[0] ? w->name : w->ref);
    c.id = w->id;
    c.sid = w->subid;
  }
  return c;
}

// The query skips ways by their boxes and keeps the boxes with the block; on every
// block of the extract it gives what the plain walk gives, bit for bit, for points
// on a grid over the cell, on the ways' points, beside their segments and across.
TEST_F(route_extract, ClosestWayIsThatOfThePlainWalk) {
  int blocks = 0;
  const map_hashpos sw = map_pos2ipos({9.45f, 47.03f}), ne = map_pos2ipos({9.66f, 47.29f});
  for (int ilon = sw.ilon; ilon <= ne.ilon; ilon++)
    for (int ilat = sw.ilat; ilat <= ne.ilat; ilat++) {
      const map_hash* mh = map_hash_geti(ilon, ilat, 1);
      if (!mh || !mh->ways) continue;
      blocks++;
      std::vector<map_pos> at;
      for (float fx : {0.0f, 0.13f, 0.5f, 0.77f, 0.999f})
        for (float fy : {0.0f, 0.31f, 0.5f, 0.92f}) at.push_back(cell_pos(ilon, ilat, fx, fy));
      int k = 0;
      for (const map_way* w = mh->ways; w; w = w->next, k++) {
        if (k % 3 || w->p_cnt < 1) continue;
        const map_pos p = w->p[w->p_cnt / 2], q = w->p[(w->p_cnt - 1) / 2];
        at.push_back(p);
        at.push_back({(p.lon + q.lon) / 2 + 2e-5f, (p.lat + q.lat) / 2 - 1e-5f});
        at.push_back({p.lon - 3e-4f, p.lat + 2e-4f});
      }
      for (map_pos pos : at) {
        if (map_hash_get(pos.lon, pos.lat, 0) != mh) continue;  // moved across the border
        const closest want = plain_closest(mh, pos);
        for (int round = 0; round < 2; round++) {  // the boxes made, then kept
          closest got;
          ASSERT_EQ(map_way_findclosest(pos, &got.at, 0, got.name, sizeof got.name, &got.id, &got.sid), 1);
          EXPECT_TRUE(got.id == want.id && got.sid == want.sid && !memcmp(&got.at, &want.at, sizeof got.at) &&
                      !strcmp(got.name, want.name))
              << pos.lon << " " << pos.lat << ": " << got.id << ":" << got.sid << " " << got.name << ", plain "
              << want.id << ":" << want.sid << " " << want.name;
        }
      }
    }
  EXPECT_GT(blocks, 50) << "the extract covers Liechtenstein";
}

}  // namespace
