// Routes on a real extract, imported the way map maintainers import it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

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

}  // namespace
