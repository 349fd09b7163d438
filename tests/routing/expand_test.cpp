// The expansion's shortcuts give what the plain steps give: the position's terms
// worked out once give the floats of map_getdistance and vec_normale, and the
// expanded way outlives the eviction of its block by a neighbour's load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "map/block_store.h"
#include "tests/routing/route_fixture.h"

namespace {

using route_expand = route_env;

bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(route_fix_terms, SameFloatsAsThePlainFormulas) {
  const map_pos positions[] = {{9.5209f, 47.141f}, {11.58f, 48.137f}, {-73.98f, 40.75f}, {0.0f, 0.0f},
                               {7.42f, -33.9f},   {179.99f, 89.9f},  {-179.99f, -89.9f}};
  const fPoint vectors[] = {{3.2f, -1.5f}, {-0.001f, 0.0f}, {0.0f, 12.5f}, {1e-20f, -1e-20f}, {0.0f, 0.0f}};
  const map_pos points[] = {{9.5f, 47.1f}, {9.5209f, 47.141f}, {-179.9f, 89.99f}, {170.0f, -60.0f}, {0.0f, 0.0f}};
  for (map_pos pos : positions)
    for (fPoint v : vectors) {
      rtfixterms t = route_fix_terms(pos, v);
      for (map_pos p : points) {
        EXPECT_TRUE(same_bits(route_dist_to_pos(&t, p), map_getdistance(p, pos)))
            << pos.lon << "," << pos.lat << " to " << p.lon << "," << p.lat;
        const fPoint w{map_lon2km(p.lon - pos.lon, p.lat), map_lat2km(p.lat - pos.lat)};
        const fPoint q = route_along(&t, w), want = vec_normale(v, w);
        // The zero vector gives NaN both ways.
        EXPECT_TRUE(same_bits(q.x, want.x) || (std::isnan(q.x) && std::isnan(want.x))) << v.x << "," << v.y;
        EXPECT_TRUE(same_bits(q.y, want.y) || (std::isnan(q.y) && std::isnan(want.y))) << v.x << "," << v.y;
      }
    }
}

// A way reached again is worked out from what its first evaluation kept, but only
// while the position, pos_dest, the destination and the map store are the same; the
// results are those of a fresh evaluation in every case.
TEST_F(route_expand, KeptJunctionTermsHoldOnlyWhileTheirInputsDo) {
  struct {
    const char* what;
    void (*change)(rtdata*, test_way*);
  } const cases[] = {
      {"nothing", [](rtdata*, test_way*) {}},
      {"the closest point forgotten", [](rtdata* r, test_way*) { r->closest_distance = -1; }},
      {"the position moved", [](rtdata* r, test_way*) { r->pos.lon += 0.001f; }},
      {"pos_dest alone", [](rtdata* r, test_way*) { r->pos_dest.lat *= 0.5f; }},
      {"the destination moved", [](rtdata* r, test_way*) { r->dest.lat += 0.002f; }},
      {"the store reset and the record changed where it is",
       [](rtdata*, test_way* w) {
         map_clear();
         w->pts[1].lat += 0.003f;
       }},
  };
  for (const auto& c : cases) {
    test_way way(7, 0,
                 {road_graph::at(0.2f, 0.5f), road_graph::at(0.4f, 0.6f), road_graph::at(0.6f, 0.4f),
                  road_graph::at(0.8f, 0.5f)},
                 "", "",
                 {map_waynode{1, road_graph::at(0.4f, 0.6f), 8, 0, 0}, map_waynode{2, road_graph::at(0.6f, 0.4f), 9, 0, 0},
                  map_waynode{3, road_graph::at(0.8f, 0.5f), 10, 0, 0}});
    test_way from_way(8, 0, {road_graph::at(0.4f, 0.6f)});
    auto setup = [](rtdata* r) {
      r->pos = road_graph::at(0.1f, 0.1f);
      r->dest = road_graph::at(0.9f, 0.9f);
      r->pos_dest = {map_lon2km(r->dest.lon - r->pos.lon, r->pos.lat), map_lat2km(r->dest.lat - r->pos.lat)};
      r->closest_distance = -1;
    };
    auto evaluate = [&](rtdata* r) {
      rtway from = item(8, 3);
      from.dist2pos = 0.5f;
      rtway w = item(7, 0);
      w.pos = road_graph::at(0.4f, 0.6f);
      w.dist2dest = 0.25f;
      route_calc_way(r, &from, from_way.get(), &w, way.get());
      return w;
    };
    rtdata* r = route_alloc(nullptr, 16, 16);
    setup(r);
    evaluate(r);
    c.change(r, &way);
    rtdata* fresh = route_alloc(nullptr, 16, 16);
    fresh->pos = r->pos;
    fresh->dest = r->dest;
    fresh->pos_dest = r->pos_dest;
    fresh->closest_distance = r->closest_distance;
    fresh->closest_lon = r->closest_lon;
    fresh->closest_lat = r->closest_lat;
    const rtway got = evaluate(r), want = evaluate(fresh);
    EXPECT_TRUE(same_bits(got.dist2pos, want.dist2pos)) << c.what;
    EXPECT_TRUE(same_bits(got.deltadist, want.deltadist)) << c.what;
    EXPECT_TRUE(same_bits(got.priority, want.priority)) << c.what;
    EXPECT_TRUE(same_bits(r->closest_distance, fresh->closest_distance)) << c.what;
    EXPECT_TRUE(same_bits(r->closest_lon, fresh->closest_lon) && same_bits(r->closest_lat, fresh->closest_lat))
        << c.what;
    route_free(r);
    route_free(fresh);
  }
}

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

// Way 100 meets 40 spokes, each already expanded and waiting in `ways` between other
// items with a worse offer than way 100 now makes: all 40 leave `ways` in one
// expansion (more than the slots kept at once), the others keep their order.
TEST_F(route_expand, ManyKnownItemsLeaveWaysInOneExpansion) {
  constexpr int SPOKES = 40;
  road_graph g;
  std::vector<std::pair<float, float>> centre;
  for (int i = 0; i <= SPOKES; i++) centre.push_back({0.1f + 0.02f * i, 0.5f});
  g.add(100, centre);
  for (int i = 1; i <= SPOKES; i++) {
    g.add(i, {centre[i - 1], {centre[i - 1].first, 0.6f}});
    g.join(100, i - 1, i, 0);
  }
  g.store();
  for (bool push : {false, true}) {
    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos = road_graph::at(0.9f, 0.9f);
    r->dest = road_graph::at(0.1f, 0.5f);
    r->pos_dest = {map_lon2km(r->dest.lon - r->pos.lon, r->pos.lat), map_lat2km(r->dest.lat - r->pos.lat)};
    r->closest_distance = -1;
    // ways: other 1000, spoke 1, other 1001, spoke 2, ..., spoke 40, other 1040
    std::vector<uint64_t> others;
    for (int i = 0; i <= SPOKES; i++) {
      rtway o = item(1000 + i, 1000);
      o.cycle2 = 1;
      rtl_lifo_push(&r->ways, &o);
      rtp_set(&r->places, &o, RTL_WAYS);
      others.push_back(1000 + i);
      if (i == SPOKES) break;
      rtway sp = item(i + 1, 1000);
      sp.dist2dest = 1000;
      sp.pos = road_graph::at(centre[i].first, centre[i].second);
      sp.cycle2 = 1;
      rtl_lifo_push(&r->ways, &sp);
      rtp_set(&r->places, &sp, RTL_WAYS);
    }
    rtway c = item(100, 0);
    c.pos = g.get(100).pts[0];
    if (push) {
      rtl_lifo_push(&r->stack3, &c);
      rtp_set(&r->places, &c, RTL_STACK3);
      route_calc(r);
      others.insert(others.begin(), 100);
    } else {
      ASSERT_EQ(route_checkway(r, &c), 1);
    }
    std::vector<uint64_t> left;
    for (int i = 0; i < r->ways.cnt; i++) left.push_back(r->ways.array[i].way.id);
    EXPECT_EQ(left, others) << (push ? "route_calc" : "route_checkway");
    ASSERT_EQ(r->stack3.cnt, SPOKES);
    for (int i = 0; i < SPOKES; i++) {
      const rtway& w = r->stack3.array[i];
      EXPECT_EQ(rtp_get(&r->places, w.way.id, w.way.sid, 0)->list, RTL_STACK3);
      if (i) {
        EXPECT_GE(r->stack3.array[i - 1].priority, w.priority);
      }
    }
    route_free(r);
  }
}

}  // namespace
