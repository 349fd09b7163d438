// Small hand-built maps that each show one way a route search goes wrong: closed
// one-way ways, one-way ways entered at several points, junctions that offer the
// same item again and again, the ends of the route, the ways a car may not use, and
// the quickest route that is not the shortest.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "map/map_file.h"
#include "tests/routing/route_fixture.h"

namespace {

using route_mend = route_env;

constexpr uint8_t OW = MWAY_F_ONEWAY;

void roundabout(road_graph& g) {
  g.add(10, {{0.4f, 0.4f}, {0.6f, 0.4f}, {0.6f, 0.6f}, {0.4f, 0.6f}, {0.4f, 0.4f}}, MWAY_residential, OW);
  g.add(11, {{0.8f, 0.6f}, {0.6f, 0.6f}});
  g.add(12, {{0.6f, 0.4f}, {0.8f, 0.4f}});
  g.join(11, 1, 10, 2);
  g.join(12, 0, 10, 1);
}

// One-way 20 eastwards; 21 leaves it at point 2, 22 at its end and comes round to
// 21; the position's way 23 joins it at point 4, past 21.
void late_then_early(road_graph& g) {
  std::vector<std::pair<float, float>> line;
  for (int i = 0; i < 7; i++) line.push_back({0.1f + 0.1f * i, 0.5f});
  g.add(20, line, MWAY_residential, OW);
  g.add(21, {{0.3f, 0.5f}, {0.3f, 0.2f}});
  g.add(22, {{0.7f, 0.5f}, {0.7f, 0.2f}, {0.3f, 0.2f}});
  g.add(23, {{0.5f, 0.8f}, {0.5f, 0.5f}});
  g.join(20, 2, 21, 0);
  g.join(20, 6, 22, 0);
  g.join(22, 2, 21, 1);
  g.join(23, 1, 20, 4);
}

// Four ways meet at one point, each joined to each other there; 35 lies apart.
void cross(road_graph& g) {
  const std::pair<float, float> j{0.5f, 0.5f};
  g.add(31, {j, {0.5f, 0.9f}});
  g.add(32, {j, {0.9f, 0.5f}});
  g.add(33, {j, {0.5f, 0.1f}});
  g.add(34, {j, {0.1f, 0.5f}});
  for (uint64_t a = 31; a <= 34; a++)
    for (uint64_t b = a + 1; b <= 34; b++) g.join(a, 0, b, 0);
  g.add(35, {{0.9f, 0.9f}, {0.95f, 0.95f}});
}

void long_destination(road_graph& g) {
  std::vector<std::pair<float, float>> line;
  for (int i = 0; i < 9; i++) line.push_back({0.1f + 0.1f * i, 0.5f});
  g.add(40, line);
  g.add(41, {{0.9f, 0.8f}, {0.9f, 0.5f}});
  g.join(41, 1, 40, 8);
}

void footway_beside(road_graph& g) {
  g.add(50, {{0.1f, 0.52f}, {0.9f, 0.52f}}, MWAY_footway);
  g.add(51, {{0.1f, 0.5f}, {0.9f, 0.5f}});
}

// One-way 60 eastwards, its exit 61 at point 1; 62 comes back from its end to 61.
void past_the_exit(road_graph& g) {
  g.add(60, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}, {0.4f, 0.5f}, {0.5f, 0.5f}}, MWAY_residential, OW);
  g.add(61, {{0.2f, 0.5f}, {0.2f, 0.2f}});
  g.add(62, {{0.5f, 0.5f}, {0.5f, 0.2f}, {0.2f, 0.2f}});
  g.join(60, 1, 61, 0);
  g.join(60, 4, 62, 0);
  g.join(62, 2, 61, 1);
}

// 70 - short cut 71 - 72, and the long way 73 round it.
void short_cut(road_graph& g, uint8_t type, uint8_t flags) {
  g.add(70, {{0.1f, 0.5f}, {0.3f, 0.5f}});
  g.add(71, {{0.3f, 0.5f}, {0.7f, 0.5f}}, type, flags);
  g.add(72, {{0.7f, 0.5f}, {0.9f, 0.5f}});
  g.add(73, {{0.3f, 0.5f}, {0.3f, 0.8f}, {0.7f, 0.8f}, {0.7f, 0.5f}});
  g.join(70, 1, 71, 0);
  g.join(70, 1, 73, 0);
  g.join(71, 0, 73, 0);
  g.join(71, 1, 72, 0);
  g.join(73, 3, 72, 0);
  g.join(71, 1, 73, 3);
}

// The short way 81 through a residential street against the longer primary 82.
void quick_or_short(road_graph& g) {
  g.add(80, {{0.1f, 0.5f}, {0.3f, 0.5f}});
  g.add(81, {{0.3f, 0.5f}, {0.7f, 0.5f}});
  g.add(82, {{0.3f, 0.5f}, {0.3f, 0.6f}, {0.7f, 0.6f}, {0.7f, 0.5f}}, MWAY_highway, MWAY_F_CLASS(MWAY_C_PRIMARY));
  g.add(83, {{0.7f, 0.5f}, {0.9f, 0.5f}});
  g.join(80, 1, 81, 0);
  g.join(80, 1, 82, 0);
  g.join(81, 0, 82, 0);
  g.join(81, 1, 83, 0);
  g.join(82, 3, 83, 0);
  g.join(81, 1, 82, 3);
}

void at_the_edge(road_graph& g) { g.add(90, {{0.1f, 0.5f}, {0.99f, 0.5f}}); }

void construction_beside(road_graph& g) {
  g.add(95, {{0.1f, 0.5f}, {0.9f, 0.5f}});
  g.add(96, {{0.1f, 0.58f}, {0.9f, 0.58f}}, MWAY_unknown_way, MWAY_F_CLASS(MWAY_C_CONSTRUCTION));
}

// A crossing at the middle: 100 from the south, 101 north, 102 west, 103 east;
// 104 comes round from 101's end to 102's, 105 from 101's end to 103's; 101, 104
// and 105 are one-way, so no car turns round at 101's end.
void crossing(road_graph& g) {
  g.add(100, {{0.5f, 0.1f}, {0.5f, 0.5f}});
  g.add(101, {{0.5f, 0.5f}, {0.5f, 0.6f}}, MWAY_residential, OW);
  g.add(102, {{0.5f, 0.5f}, {0.1f, 0.5f}});
  g.add(103, {{0.5f, 0.5f}, {0.9f, 0.5f}});
  g.add(104, {{0.5f, 0.6f}, {0.1f, 0.6f}, {0.1f, 0.5f}}, MWAY_residential, OW);
  g.add(105, {{0.5f, 0.6f}, {0.9f, 0.6f}, {0.9f, 0.5f}}, MWAY_residential, OW);
  g.join(100, 1, 101, 0);
  g.join(100, 1, 102, 0);
  g.join(100, 1, 103, 0);
  g.join(101, 0, 102, 0);
  g.join(101, 0, 103, 0);
  g.join(102, 0, 103, 0);
  g.join(101, 1, 104, 0);
  g.join(101, 1, 105, 0);
  g.join(104, 0, 105, 0);
  g.join(104, 2, 102, 1);
  g.join(105, 2, 103, 1);
}

// The side file of the test cell with the given restrictions at the crossing.
void write_turns(const std::vector<std::string>& kinds) {
  char fn[512];
  map_ls_get_filename(fn, sizeof fn, road_graph::ILON, road_graph::ILAT);
  std::string name = fn;
  name = name.substr(0, name.rfind(".mapdata")) + ".turns";
  FILE* f = fopen(name.c_str(), "w");
  ASSERT_NE(f, nullptr) << name;
  const map_pos j = road_graph::at(0.5f, 0.5f);
  fprintf(f, "# varnel turn restrictions 1\n");
  for (const std::string& k : kinds) {
    char kind[8];
    unsigned long long from, to;
    sscanf(k.c_str(), "%7s %llu %llu", kind, &from, &to);
    fprintf(f, "%s %llu %.9g %.9g %llu\n", kind, from, j.lon, j.lat, to);
  }
  fclose(f);
}

TEST_F(route_mend, TurnRestrictions) {
  const auto p = road_graph::at;
  struct {
    const char* what;
    std::vector<std::string> turns;  // "no|only FROM TO" at the crossing
    map_pos to;
    std::vector<uint64_t> chain;
  } const cases[] = {
      {"without restrictions: left", {}, p(0.2f, 0.49f), {100, 102}},
      {"no_left_turn: round by the north", {"no 100 102"}, p(0.2f, 0.49f), {100, 101, 104, 102}},
      {"a restriction from another way does not apply", {"no 101 102"}, p(0.2f, 0.49f), {100, 102}},
      {"only_straight_on: right is closed too", {"only 100 101"}, p(0.8f, 0.49f), {100, 101, 105, 103}},
      {"only_straight_on: straight on is open", {"only 100 101"}, p(0.51f, 0.55f), {100, 101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    map_clear();
    ASSERT_NO_FATAL_FAILURE(write_turns(c.turns));
    road_graph g;
    crossing(g);
    g.store();
    rtdata* r = route_new(c.to);
    run(r, p(0.49f, 0.2f));
    ASSERT_EQ(r->state, ROUTING_ONWAY);
    EXPECT_EQ(chain(r), c.chain);
  }
}

TEST(route_turns, SideFileLines) {
  const struct {
    const char* line;
    int ok;
    rtturn want;
  } cases[] = {
      {"no 12 9.5 47.25 34\n", 1, {12, 34, {9.5f, 47.25f}, false}},
      {"only 12 -0.125 51.5 34", 1, {12, 34, {-0.125f, 51.5f}, true}},
      {"no 12 9.5 47.25", 0, {}},
      {"maybe 12 9.5 47.25 34", 0, {}},
      {"no 12 9.5 47.25 34 56", 0, {}},
      {"no 12 200 47.25 34", 0, {}},
      {"no x 9.5 47.25 34", 0, {}},
  };
  for (const auto& c : cases) {
    rtturn t{};
    EXPECT_EQ(route_turn_parse(c.line, &t), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(t.from, c.want.from) << c.line;
    EXPECT_EQ(t.to, c.want.to) << c.line;
    EXPECT_EQ(t.via.lon, c.want.via.lon) << c.line;
    EXPECT_EQ(t.via.lat, c.want.via.lat) << c.line;
    EXPECT_EQ(t.only, c.want.only) << c.line;
  }
}

TEST_F(route_mend, HandBuiltMaps) {
  const auto p = road_graph::at;
  struct {
    const char* what;
    std::function<void(road_graph&)> build;
    map_pos from, to;
    int why;                      // ROUTE_WHY_NONE: a route is found
    std::vector<uint64_t> chain;  // travel order
  } const cases[] = {
      {"a roundabout passed through its closing point", roundabout, p(0.75f, 0.61f), p(0.75f, 0.39f), 0, {11, 10, 12}},
      {"a one-way way entered late, then early", late_then_early, p(0.51f, 0.75f), p(0.31f, 0.3f), 0,
       {23, 20, 22, 21}},
      {"four ways at one junction: the route", cross, p(0.49f, 0.2f), p(0.51f, 0.8f), 0, {33, 31}},
      {"four ways at one junction: the search ends", cross, p(0.49f, 0.2f), p(0.94f, 0.93f), ROUTE_WHY_UNREACHABLE,
       {}},
      {"the destination's nearest point", long_destination, p(0.91f, 0.7f), p(0.75f, 0.49f), 0, {41, 40}},
      {"a start on a footway beside a street", footway_beside, p(0.5f, 0.525f), p(0.8f, 0.49f), 0, {51}},
      {"a start past the exit of a one-way", past_the_exit, p(0.35f, 0.51f), p(0.21f, 0.25f), 0, {60, 62, 61}},
      {"an access=no short cut", [](road_graph& g) { short_cut(g, MWAY_residential, MWAY_F_NOCAR); },
       p(0.15f, 0.51f), p(0.85f, 0.49f), 0, {70, 73, 72}},
      {"access=no at the end", [](road_graph& g) { short_cut(g, MWAY_residential, MWAY_F_NOCAR); }, p(0.15f, 0.51f),
       p(0.5f, 0.49f), 0, {70, 71}},
      {"a track short cut",
       [](road_graph& g) { short_cut(g, MWAY_unknown_way, MWAY_F_CLASS(MWAY_C_TRACK)); }, p(0.15f, 0.51f),
       p(0.85f, 0.49f), 0, {70, 73, 72}},
      {"the quickest, not the shortest", quick_or_short, p(0.15f, 0.51f), p(0.85f, 0.49f), 0, {80, 82, 83}},
      {"no road within 500 m of the destination", at_the_edge, p(0.5f, 0.51f), p(0.5f, 0.9f),
       ROUTE_WHY_NOROAD_DEST, {}},
      {"no road within 500 m of the position", at_the_edge, p(0.5f, 0.9f), p(0.5f, 0.51f), ROUTE_WHY_NOROAD_POS, {}},
      {"the nearest road in the neighbouring block", at_the_edge, p(1.02f, 0.51f), p(0.2f, 0.49f), 0, {90}},
      {"never onto a road under construction", construction_beside, p(0.2f, 0.51f), p(0.7f, 0.575f), 0, {95}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    map_clear();
    road_graph g;
    c.build(g);
    g.store();
    rtdata* r = route_new(c.to);
    run(r, c.from, 10000);
    EXPECT_EQ(r->why, c.why) << route_why_text(r);
    if (c.why) {
      EXPECT_EQ(r->state, ROUTING_ABORT);
      continue;
    }
    ASSERT_EQ(r->state, ROUTING_ONWAY);
    EXPECT_EQ(chain(r), c.chain);
    // The polyline runs from beside the position to beside the destination, without jumps.
    ASSERT_GE(r->path.cnt, 2);
    EXPECT_NEAR(map_getdistance(r->path.p[0], c.from), r->start_end.km, 0.005);
    EXPECT_NEAR(map_getdistance(r->path.p[r->path.cnt - 1], c.to), r->dest_end.km, 0.005);
    EXPECT_LT(r->start_end.km, 0.06);
    for (int i = 1; i < r->path.cnt; i++) EXPECT_LT(map_getdistance(r->path.p[i - 1], r->path.p[i]), 0.9) << i;
    EXPECT_GT(r->duration, 0);
  }
}

// The route on the map that build makes, from from to to.
rtdata* drive(void (*build)(road_graph&), map_pos from, map_pos to) {
  map_clear();
  road_graph g;
  build(g);
  g.store();
  rtdata* r = route_new(to);
  route_env::run(r, from);
  return r;
}

// The drive through the roundabout's closing point, the drive forward out of the
// one-way, and the stretch to the destination's place: what the polyline shows.
TEST_F(route_mend, ThePolylineFollowsTheWayACarDrives) {
  const auto p = road_graph::at;
  rtdata* r = drive(roundabout, p(0.75f, 0.61f), p(0.75f, 0.39f));
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  std::vector<std::pair<float, float>> want = {{0.75f, 0.6f}, {0.6f, 0.6f}, {0.4f, 0.6f}, {0.4f, 0.4f},
                                               {0.6f, 0.4f},  {0.75f, 0.4f}};
  ASSERT_EQ(r->path.cnt, static_cast<int>(want.size()));
  for (int i = 0; i < r->path.cnt; i++) {
    EXPECT_NEAR(r->path.p[i].lon, p(want[i].first, 0).lon, 2e-6) << i;
    EXPECT_NEAR(r->path.p[i].lat, p(0, want[i].second).lat, 2e-6) << i;
  }
  r = drive(past_the_exit, p(0.35f, 0.51f), p(0.21f, 0.25f));
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  EXPECT_GT(r->path.p[1].lon, r->path.p[0].lon) << "forward out of the one-way";
  r = drive(long_destination, p(0.91f, 0.7f), p(0.75f, 0.49f));
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  const float km = map_getdistance(p(0.9f, 0.7f), p(0.9f, 0.5f)) + map_getdistance(p(0.9f, 0.5f), p(0.75f, 0.5f));
  EXPECT_NEAR(r->length, km, 2e-3) << "from the end, not from point 0";
}

// The search ends on every input and keeps no more items than the map has
// junction entries: on the cross, the search that finds nothing expands each entry
// at most once.
TEST_F(route_mend, TheSearchIsBoundedByTheMap) {
  road_graph g;
  cross(g);
  g.store();
  int entries = 0;
  for (const auto& w : g.ways) entries += static_cast<int>(w.nodes.size()) + 2;
  rtdata* r = route_new(road_graph::at(0.94f, 0.93f));
  const int passes = run(r, road_graph::at(0.49f, 0.2f), 10000);
  EXPECT_EQ(r->state, ROUTING_ABORT);
  EXPECT_LT(passes, 100);
  EXPECT_LE(r->hops.cnt, entries);
  EXPECT_LE(r->places.cnt, entries);
}

}  // namespace
