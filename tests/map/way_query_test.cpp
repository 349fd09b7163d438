// Way geometry queries.
#include <gtest/gtest.h>

#include <cmath>

#include "map/way_query.h"
#include "tests/map/map_test_util.h"

namespace {

using way_query = map_env;

TEST_F(way_query, DistanceToAWay) {
  const map_pos a{13.40f, 52.50f}, b{13.41f, 52.50f};
  const float seg = map_lon2km(0.01f, 52.5f);
  struct {
    const char* what;
    std::vector<map_pos> pts;
    map_pos pos;
    float dist;     // expected, km
    map_pos near;   // expected nearest position
  } const cases[] = {
      {"one point", {a}, {13.40f, 52.501f}, map_lat2km(0.001f), a},
      {"beside the middle", {a, b}, {13.405f, 52.501f}, map_lat2km(0.001f), {13.405f, 52.50f}},
      {"beyond the end", {a, b}, {13.415f, 52.50f}, seg / 2, b},
      {"beyond the end, off the line", {a, b}, {13.415f, 52.501f},
       std::sqrt(seg * seg / 4 + map_lat2km(0.001f) * map_lat2km(0.001f)), b},
      {"far beyond the end", {a, b}, {13.43f, 52.50f}, 2 * seg, b},
      {"on the start", {a, b}, a, 0, a},
  };
  for (const auto& c : cases) {
    test_way w(1, 0, c.pts);
    map_pos near{};
    float d = map_way_getdistance(w.get(), c.pos, &near);
    EXPECT_NEAR(d, c.dist, 2e-4) << c.what;
    EXPECT_NEAR(near.lon, c.near.lon, 2e-5) << c.what;
    EXPECT_NEAR(near.lat, c.near.lat, 2e-5) << c.what;
  }
  test_way empty(1, 0, {});
  map_pos untouched{1, 2};
  EXPECT_EQ(map_way_getdistance(empty.get(), a, &untouched), -1);
  EXPECT_EQ(untouched.lon, 1);
  EXPECT_EQ(map_way_getdistance(nullptr, a, nullptr), -1);
}

TEST_F(way_query, NodeLinksCountAsSegments) {
  // A one-point way whose node leads to a far point: the link is a segment.
  map_pos a{13.40f, 52.50f};
  test_way w(1, 0, {a}, "", "", {map_waynode{0, {13.42f, 52.50f}, 2, 0, 0}, map_waynode{7, a, 3, 0, 0}});
  float d = map_way_getdistance(w.get(), {13.41f, 52.501f}, nullptr);
  EXPECT_NEAR(d, map_lat2km(0.001f), 2e-4);
}

TEST_F(way_query, ClosestWayOfTheBlock) {
  const int ilon = 15472, ilat = 18600;
  map_pos p0 = cell_pos(ilon, ilat, 0.1f, 0.5f), p1 = cell_pos(ilon, ilat, 0.9f, 0.5f);
  map_pos q0 = cell_pos(ilon, ilat, 0.1f, 0.7f), q1 = cell_pos(ilon, ilat, 0.9f, 0.7f);
  test_way lower(1, 0, {p0, p1}, "", "B 2"), upper(2, 4, {q0, q1}, "Upper", "");
  map_way_add(lower.get(), 0);
  map_way_add(upper.get(), 0);
  char name[64] = "previous";
  uint64_t id = 0;
  uint16_t sid = 0;
  map_pos wp{};
  EXPECT_EQ(map_way_findclosest(cell_pos(ilon, ilat, 0.5f, 0.68f), &wp, 0, name, sizeof name, &id, &sid), 1);
  EXPECT_STREQ(name, "Upper");
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(sid, 4);
  EXPECT_NEAR(wp.lat, q0.lat, 1e-5);
  EXPECT_EQ(map_way_findclosest(cell_pos(ilon, ilat, 0.5f, 0.52f), nullptr, 0, name, sizeof name, &id, nullptr), 1);
  EXPECT_STREQ(name, "B 2");  // no name: the ref
  // Equal distance: the first of the list.
  EXPECT_EQ(map_way_findclosest(cell_pos(ilon, ilat, 0.5f, 0.6f), nullptr, 0, nullptr, 0, &id, nullptr), 1);
  EXPECT_EQ(id, 1u);
  // A road of the neighbouring block is not seen.
  id = 77;
  EXPECT_EQ(map_way_findclosest(cell_pos(ilon - 1, ilat, 0.99f, 0.5f), nullptr, 0, nullptr, 0, &id, nullptr), 0);
  EXPECT_EQ(id, 77u);
  // A block without ways: 1 and nothing written.
  map_poi poi = test_poi(1, cell_pos(ilon + 1, ilat).lon, cell_pos(ilon + 1, ilat).lat, "p");
  map_poi_add(&poi, 0);
  EXPECT_EQ(map_way_findclosest(cell_pos(ilon + 1, ilat), nullptr, 0, nullptr, 0, &id, nullptr), 1);
  EXPECT_EQ(id, 77u);
}

// The boxes that let the query skip far ways are kept with the block; a way added,
// or one replaced by a copy elsewhere, is seen by the next query all the same.
TEST_F(way_query, ClosestWayAfterTheBlockChanged) {
  const int ilon = 15472, ilat = 18600;
  auto at = [&](float fx, float fy) { return cell_pos(ilon, ilat, fx, fy); };
  std::vector<test_way> ways;
  for (int k = 0; k < 12; k++)
    ways.emplace_back(10 + k, 0, std::vector<map_pos>{at(0.05f, 0.05f + 0.07f * k), at(0.3f, 0.05f + 0.07f * k)});
  ways.emplace_back(30, 0, std::vector<map_pos>{at(0.05f, 0.02f), at(0.1f, 0.02f)});  // last of the list
  for (const auto& w : ways) map_way_add(w.get(), 0);
  auto closest = [&](map_pos pos) {
    uint64_t id = 0;
    EXPECT_EQ(map_way_findclosest(pos, nullptr, 0, nullptr, 0, &id, nullptr), 1);
    return id;
  };
  const map_pos probe = at(0.9f, 0.9f);
  EXPECT_EQ(closest(probe), 21u);  // the boxes made
  // The same key, the same place in the list and as many ways, the new copy nearest.
  test_way moved(30, 0, {at(0.88f, 0.89f), at(0.92f, 0.89f)});
  map_way_add(moved.get(), 0);
  EXPECT_EQ(closest(probe), 30u);
  test_way near(5, 0, {at(0.89f, 0.895f), at(0.91f, 0.895f)});
  map_way_add(near.get(), 0);
  EXPECT_EQ(closest(probe), 5u);
}

TEST_F(way_query, StretchLength) {
  test_way w(1, 0, {{13.40f, 52.5f}, {13.41f, 52.5f}, {13.42f, 52.5f}, {13.43f, 52.5f}});
  float seg = map_getdistance(w.pts[0], w.pts[1]);
  EXPECT_FLOAT_EQ(map_way_getlenght(w.get(), 1, 3), map_way_getlenght(w.get(), 3, 1));
  EXPECT_NEAR(map_way_getlenght(w.get(), 1, 3), 2 * seg, 1e-4);
  EXPECT_NEAR(map_way_getlenght(w.get(), -1, 0), 3 * seg, 1e-4);
  EXPECT_EQ(map_way_getlenght(w.get(), 2, 2), 0);
  EXPECT_NEAR(map_way_getlenght(w.get(), 0, 99), 3 * seg, 1e-4);
}

TEST_F(way_query, ReferenceMatch) {
  struct {
    const char* r1;
    const char* r2;
    int n;
  } const cases[] = {
      {"B 27; B 10", "B 10", 1}, {"A 8", "A 81", 1}, {"", "A 8", 0},        {nullptr, "A 8", 0},
      {"A 8", nullptr, 0},       {"A 8;", "A 8", 2}, {"B 1;B 2", "B 1 B 2", 2}, {"X", "Y", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(map_way_checkref(c.r1, c.r2), c.n) << (c.r1 ? c.r1 : "null");
}

}  // namespace
