// The expanded way outlives the eviction of its block by a neighbour's load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "map/block_store.h"
#include "tests/routing/route_fixture.h"

namespace {

using route_expand = route_env;

// Way 1 starts in one cell and joins way 2 and way 3 in the cells east and north of
// it. With the cache full and way 1's block the oldest, loading way 2's block evicts
// way 1's in the middle of its expansion (ASan sees any read of it after that).
TEST_F(route_expand, ExpandedWayOutlivesTheEvictionOfItsBlock) {
  const int ilon = road_graph::ILON, ilat = road_graph::ILAT;
  const map_pos p0 = cell_pos(ilon, ilat, 0.5f, 0.5f), p1 = cell_pos(ilon + 1, ilat, 0.1f, 0.5f),
                p2 = cell_pos(ilon, ilat + 1, 0.5f, 0.1f);
  test_way w1(1, 0, {p0, p1, p2}, "", "", {map_waynode{1, p1, 2, 0, 0}, map_waynode{2, p2, 3, 0, 0}});
  test_way w2(2, 0, {p1, cell_pos(ilon + 1, ilat, 0.9f, 0.5f)}, "", "", {map_waynode{0, p1, 1, 0, 1}});
  test_way w3(3, 0, {p2, cell_pos(ilon, ilat + 1, 0.5f, 0.9f)}, "", "", {map_waynode{0, p2, 1, 0, 2}});
  for (test_way* w : {&w1, &w2, &w3}) {
    w->w.type = MWAY_residential;
    ASSERT_EQ(map_way_add(w->get(), 0), 1);
  }
  ASSERT_EQ(map_save_all(), 0);
  map_clear();

  ASSERT_TRUE(map_hash_geti(ilon, ilat, 1));
  for (int i = 1; i < MAP_HASH_MAX; i++) map_hash_add(test_block(ilon + 10 + i, ilat));
  rtdata* r = route_alloc(nullptr, 16, 16);
  r->pos = cell_pos(ilon + 1, ilat + 1);
  r->dest = p0;
  r->pos_dest = {map_lon2km(r->dest.lon - r->pos.lon, r->pos.lat), map_lat2km(r->dest.lat - r->pos.lat)};
  r->closest_distance = -1;
  rtway w = item(1, 0);
  w.pos = p0;
  ASSERT_EQ(route_checkway(r, &w), 1);
  EXPECT_FALSE(map_hash_geti(ilon, ilat, 0)) << "way 1's block was evicted during the expansion";

  ASSERT_EQ(r->stack3.cnt, 2);
  for (int i = 0; i < 2; i++) {
    const rtway& n = r->stack3.array[i];
    const map_pos at = n.way.id == 2 ? p1 : p2;
    EXPECT_TRUE(n.way.id == 2 || n.way.id == 3);
    EXPECT_EQ(n.pos.lon, at.lon);
    EXPECT_EQ(n.pos.lat, at.lat);
    const float along = n.way.id == 2 ? map_getdistance(p0, p1) : map_getdistance(p0, p1) + map_getdistance(p1, p2);
    EXPECT_FLOAT_EQ(n.dist2dest, along) << n.way.id;
  }
  route_free(r);
}

}  // namespace
