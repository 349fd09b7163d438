// The route search: choosing the next item, the priority of a new item, the one-way
// rule, the states of the loop and routes on a small hand-built graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/routing/route_fixture.h"

namespace {

using route_search = route_env;

// --- choosing the next item ------------------------------------------------------

TEST_F(route_search, TakesTheCheapestItemOfTheThreeStacks) {
  // Priorities are written dearest first because the last one pushed is the one a stack offers. In
  // the first row the stacks offer 4, 3 and 3.5, so the item with 3 has to come from stack2.
  struct stack_def {
    std::vector<float> prios;  // pushed in order; the last is popped first
  };
  struct {
    const char* what;
    stack_def s1, s2, s3;
    int stack;      // expected stack (1..3), 0: nothing
    float prio;     // expected priority of the item taken
  } const cases[] = {
      {"the smallest of the three", {{5, 4}}, {{9, 3}}, {{7, 3.5f}}, 2, 3},
      {"only stack3", {}, {}, {{7, 3}}, 3, 3},
      {"a cheap stack3 before dear main roads", {{10}}, {{20}}, {{9.5f}}, 3, 9.5f},
      {"equal: the higher road class first", {{4}}, {{4}}, {{4}}, 1, 4},
      {"equal on stack2 and stack3", {}, {{2}}, {{2}}, 2, 2},
      {"nothing waits", {}, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    rtdata* r = route_alloc(nullptr, 16, 16);
    uint64_t id = 100;
    int list = RTL_STACK1;
    // list counts up along with the stacks, so the place recorded for an item names its own stack
    // only while the RTL_STACK constants are consecutive and in this order.
    for (auto [st, def] : {std::pair{&r->stack1, c.s1}, {&r->stack2, c.s2}, {&r->stack3, c.s3}}) {
      for (float p : def.prios) {
        rtway w = item(++id, p);
        rtl_lifo_push(st, &w);
        // The place record has to agree with the stack the item lies on; after the pop the same
        // record is looked up to see that it moved to RTL_WAYS.
        rtp_set(&r->places, &w, list);
      }
      list++;
    }
    int before[3] = {r->stack1.cnt, r->stack2.cnt, r->stack3.cnt};
    rtway out = item(0, -1);
    int res = route_popstack(r, &out);
    EXPECT_EQ(res, c.stack ? 1 : 0) << c.what;
    if (c.stack) {
      int after[3] = {r->stack1.cnt, r->stack2.cnt, r->stack3.cnt};
      for (int i = 0; i < 3; i++) EXPECT_EQ(after[i], before[i] - (i + 1 == c.stack ? 1 : 0)) << c.what << " stack " << i + 1;
      EXPECT_EQ(out.priority, c.prio) << c.what;
      // Ids start at 101 and do not repeat, so the lookup hits the very item that was taken, even
      // where priorities tie.
      const rtplace* pl = rtp_get(&r->places, out.way.id, 0, 0, 0);
      ASSERT_NE(pl, nullptr);
      EXPECT_EQ(pl->list, RTL_WAYS) << "taken out for good";
    } else {
      EXPECT_EQ(out.priority, -1) << c.what << ": untouched";
    }
    route_free(r);
  }
}

// --- the priority of a new item ---------------------------------------------------

// The time to the destination plus the least time to the position: the straight
// distance at the top speed.
TEST_F(route_search, PriorityIsTheTimeAndItsLeastRest) {
  const map_pos pos = road_graph::at(0.1f, 0.5f);
  const struct {
    const char* what;
    map_pos at;        // where the new item enters its way
    float time2dest;
  } cases[] = {
      {"beside the position", road_graph::at(0.1f, 0.52f), 10},
      {"far from it", road_graph::at(0.9f, 0.9f), 100},
      {"at the position", pos, 0},
  };
  for (const auto& c : cases) {
    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos = pos;
    // -1 stands for no distance yet. The distances here are 0 or more, so a plain "smaller than"
    // test would never replace it; the call must treat it as unset.
    r->closest_distance = -1;
    test_way nw(7, 0, {road_graph::at(0.5f, 0.9f), c.at});
    test_way old(8, 0, {c.at});
    rtway from = item(8, 3);
    // deltadist is how much farther from the position the new entry lies than the item it came
    // from. In the last row d is 0, so 0 - 0.1 gives -0.1: the step leads closer.
    from.dist2pos = 0.1f;
    rtway w = item(7, 0);
    w.pos = c.at;
    w.pnr = 1;
    w.time2dest = c.time2dest;
    route_calc_way(r, &from, old.get(), &w, nw.get());
    const float d = map_getdistance(c.at, pos);
    EXPECT_FLOAT_EQ(w.dist2pos, d) << c.what;
    EXPECT_FLOAT_EQ(w.deltadist, d - 0.1f) << c.what;
    // Distances are in kilometres, so 3600 divided by km/h gives seconds per kilometre. The
    // allowance grows with d, 0.002 * 30 = 0.06 s for each kilometre, but the next check admits it
    // only downwards: a rest estimated too long could make the search settle on a slower route
    // first.
    EXPECT_NEAR(w.priority, c.time2dest + d * 3600 / ROUTE_SPEED_MAX_KMH, 0.002 * d * 30 + 1e-4) << c.what;
    EXPECT_LE(w.priority, c.time2dest + d * 3600 / ROUTE_SPEED_MAX_KMH) << c.what << ": never above";
    EXPECT_EQ(w.cycle1, 1) << c.what;
    EXPECT_EQ(w.cycle2, -1) << c.what;
    EXPECT_FLOAT_EQ(r->closest_distance, d) << c.what;
    EXPECT_FLOAT_EQ(r->closest_lon, nw.pts[0].lon) << c.what << ": the way's first point";
    route_free(r);
  }
}

// --- expanding an item: the one-way rule and the types never expanded --------------

TEST_F(route_search, OneWayRule) {
  // Way 100:1 with nine points; connections at points 3, 5 and 7 to ways 203, 205,
  // 207, and to the pieces 100:0 and 100:2 of the same way.
  struct {
    const char* what;
    uint8_t flags;
    std::vector<uint64_t> followed;  // ids queued (with sub id 0 or 2 for 100)
    bool piece0, piece2;
  } const cases[] = {
      {"one-way: only at or before the entry, only lower pieces", MWAY_F_ONEWAY, {203, 205}, true, false},
      {"one-way lifted by 0x04", MWAY_F_ONEWAY | MWAY_F_NOONEWAY, {203, 205, 207}, true, true},
      {"two-way", 0, {203, 205, 207}, true, true},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g;
    std::vector<std::pair<float, float>> line;
    for (int i = 0; i < 9; i++) line.push_back({0.1f + 0.1f * i, 0.5f});
    g.add(100, line, MWAY_residential, c.flags, 1);
    g.add(100, {{0.05f, 0.5f}, {0.1f, 0.5f}}, MWAY_residential, 0, 0);
    g.add(100, {{0.9f, 0.5f}, {0.95f, 0.5f}}, MWAY_residential, 0, 2);
    for (int p : {3, 5, 7}) g.add(200 + p, {{0.1f + 0.1f * p, 0.5f}, {0.1f + 0.1f * p, 0.8f}});
    for (int p : {3, 5, 7}) g.join(100, p, 200 + p, 0, 1, 0);
    g.join(100, 0, 100, 1, 1, 0);
    g.join(100, 8, 100, 0, 1, 2);
    g.store();

    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos = road_graph::at(0.5f, 0.1f);
    r->dest = road_graph::at(0.5f, 0.9f);
    rtway w = item(100, 0, 1);
    w.pos = g.get(100, 1).pts[5];
    // The search runs backwards from the destination, so entering at point 5 means the traveller
    // leaves the way there. On a one-way he can only have come from lower points: 203 at 3 and 205
    // at 5 are queued, 207 at 7 is not, nor is the higher piece 100:2.
    w.pnr = 5;
    ASSERT_EQ(route_checkway(r, &w), 1) << c.what;
    std::vector<uint64_t> got;
    bool piece0 = false, piece2 = false;
    for (int i = 0; i < r->stack3.cnt; i++) {
      const rtwayid& id = r->stack3.array[i].way;
      if (id.id == 100) {
        (id.sid == 0 ? piece0 : piece2) = true;
      } else {
        got.push_back(id.id);
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.followed) << c.what;
    EXPECT_EQ(piece0, c.piece0) << c.what;
    EXPECT_EQ(piece2, c.piece2) << c.what;
    EXPECT_EQ(w.cycle2, 1) << c.what;
    route_free(r);
  }
}

// What a car may use: never expanded, expanded but leading nowhere (ways a car uses
// only at the ends of a route), or expanded into its neighbours.
TEST_F(route_search, WaysACarMayUse) {
  struct {
    uint8_t type;
    uint8_t flags;
    int expanded;
    int queued;
  } const cases[] = {
      {MWAY_highway, 0, 1, 1},
      {MWAY_tertiary, 0, 1, 1},
      {MWAY_residential, 0, 1, 1},
      {MWAY_residential, MWAY_F_NOCAR, 1, 0},
      {MWAY_unknown_way, 0, 1, 1},  // a map without road classes
      {MWAY_unknown_way, MWAY_F_CLASS(MWAY_C_TRACK), 1, 0},
      {MWAY_unknown_way, MWAY_F_CLASS(MWAY_C_BRIDLEWAY), 1, 0},
      {MWAY_unknown_way, MWAY_F_CLASS(MWAY_C_CONSTRUCTION), 0, 0},
      {MWAY_service, 0, 1, 0},
      {MWAY_unknown, 0, 0, 0},
      {MWAY_railway, 0, 0, 0},
      {MWAY_unknown_railway, 0, 0, 0},
      {MWAY_cycleway, 0, 0, 0},
      {MWAY_footway, 0, 0, 0},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g;
    g.add(1, {{0.1f, 0.5f}, {0.5f, 0.5f}}, c.type, c.flags);
    // Way 2 stays residential in each row and is the only neighbour, so a followed junction shows
    // as exactly one item on stack3 whatever the type of way 1.
    g.add(2, {{0.5f, 0.5f}, {0.9f, 0.5f}});
    g.join(1, 1, 2, 0);
    g.store();
    rtdata* r = route_alloc(nullptr, 16, 16);
    rtway w = item(1, 0);
    w.pos = g.get(1).pts[0];
    EXPECT_EQ(route_checkway(r, &w), c.expanded) << "type " << int(c.type) << " flags " << int(c.flags);
    EXPECT_EQ(r->stack3.cnt, c.queued) << "type " << int(c.type) << " flags " << int(c.flags);
    route_free(r);
  }
}

TEST_F(route_search, MissingWayIsLoggedAndNotExpanded) {
  rtdata* r = route_alloc(nullptr, 16, 16);
  rtway w = item(77, 0);
  w.pos = road_graph::at(0.5f, 0.5f);
  EXPECT_EQ(route_checkway(r, &w), 0);
  EXPECT_NE(log().find("route_checkway: could not find the way with id: 77:0"), std::string::npos);
  route_free(r);
}

TEST_F(route_search, ItemsAreKeptPerEntryAndLoweredWhenQuicker) {
  // Way 1 reaches way 2 at two entries; way 3 reaches way 2's point 3 again, once
  // slower and once quicker than way 1.
  road_graph g;
  // Way 2 is a U whose two ends touch way 1 at points 1 and 2, so one expansion of way 1 offers
  // way 2 twice, at its points 0 and 3.
  g.add(1, {{0.1f, 0.5f}, {0.3f, 0.5f}, {0.5f, 0.5f}});
  g.add(2, {{0.3f, 0.5f}, {0.3f, 0.3f}, {0.5f, 0.3f}, {0.5f, 0.5f}});
  g.add(3, {{0.5f, 0.5f}, {0.7f, 0.5f}});
  g.join(1, 1, 2, 0);
  g.join(1, 2, 2, 3);
  g.join(3, 0, 2, 3);
  g.store();
  rtdata* r = route_alloc(nullptr, 16, 16);
  r->pos = road_graph::at(0.4f, 0.1f);
  rtway w = item(1, 0);
  w.pos = g.get(1).pts[0];
  ASSERT_EQ(route_checkway(r, &w), 1);
  ASSERT_EQ(r->stack3.cnt, 2) << "one item per entry";
  const rtplace* at3 = rtp_get(&r->places, 2, 0, 3, 0);
  ASSERT_NE(at3, nullptr);
  const float t = at3->time2dest;
  for (float offered : {t + 50, t - 5}) {
    rtway v = item(3, 0);
    v.pos = g.get(3).pts[0];
    v.pnr = 1;
    // route_checkway adds the drive along way 3 from point 1 to the junction at point 0, so that
    // time is taken off here and way 2 is offered at t + 50, then t - 5. The slower offer has to
    // come first, because the expected min(t, offered) knows nothing of an earlier lowering.
    v.time2dest = offered - route_seconds(route_way_find(v.pos, 3, 0), map_getdistance(v.pos, g.get(3).pts[1]));
    ASSERT_EQ(route_checkway(r, &v), 1);
    EXPECT_EQ(r->stack3.cnt, 2) << "way 2 at point 3 once";
    EXPECT_NEAR(rtp_get(&r->places, 2, 0, 3, 0)->time2dest, std::min(t, offered), 1e-3);
    int found = 0;
    for (int i = 0; i < r->stack3.cnt; i++) {
      const rtway& x = r->stack3.array[i];
      if (x.way.id == 2 && x.pnr == 3) found++;
      // Priorities fall towards the end of the array, which is where the stack pops, so an item
      // made cheaper has to move towards the end to keep its turn.
      if (i) EXPECT_GE(r->stack3.array[i - 1].priority, x.priority) << "kept in order";
    }
    EXPECT_EQ(found, 1);
  }
  route_free(r);
}

// --- the loop and its states --------------------------------------------------------

TEST_F(route_search, RouteOnAHandBuiltGraph) {
  struct {
    const char* what;
    uint8_t way3_flags;
    std::vector<uint64_t> chain;  // travel order
    // The detour reaches way 4 at its point 1, where way 5 ends. In the last row way 3 is drawn
    // from east to west, so the traveller enters it at point 1 too.
    std::vector<int> enter;       // point where the traveller enters each way
  } const cases[] = {
      {"straight along", 0, {1, 2, 3, 4}, {0, 0, 0, 0}},
      {"way 3 one-way against the traveller: the detour", MWAY_F_ONEWAY, {1, 2, 5, 4}, {0, 0, 0, 1}},
      {"one-way lifted (way 3 drawn westwards)", MWAY_F_ONEWAY | MWAY_F_NOONEWAY, {1, 2, 3, 4}, {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g = ladder(c.way3_flags);
    rtdata* r = route_new(ladder_dest);
    EXPECT_EQ(r->state, ROUTING_INIT) << c.what;
    EXPECT_EQ(r->dest_way_id, 4u) << c.what;
    route_gps_fix(ladder_pos, 1, 1, 0);
    run(r, ladder_pos);
    ASSERT_EQ(r->state, ROUTING_ONWAY) << c.what;
    EXPECT_EQ(chain(r), c.chain) << c.what;
    EXPECT_EQ(r->start_way_id, 1u) << c.what;

    // The polyline runs from the position's place on way 1 to the destination's on way 4.
    ASSERT_GE(r->path.cnt, 2) << c.what;
    EXPECT_NEAR(r->path.p[0].lon, ladder_pos.lon, 1e-6) << c.what;
    // The latitude expected is that of way 1 at 0.5 of the cell, not the 0.51 of the fix: the line
    // starts on the road beside the position.
    EXPECT_NEAR(r->path.p[0].lat, road_graph::at(0, 0.5f).lat, 1e-6) << c.what;
    EXPECT_NEAR(r->path.p[r->path.cnt - 1].lon, ladder_dest.lon, 1e-6) << c.what;
    float sum = 0;
    for (int i = 1; i < r->path.cnt; i++) {
      float seg = map_getdistance(r->path.p[i - 1], r->path.p[i]);
      // 0.31 of a cell's width just covers the longest pieces: way 5 runs 0.3 of a cell eastwards,
      // and its 0.2 in north-south direction counts as 0.2 / cos(49 degrees) = 0.305 widths. A
      // longer segment would mean ways joined at the wrong points.
      EXPECT_LT(seg, map_lon2km(0.31f / MAP_HASH_DEGFACTOR, 49)) << c.what << ": no jump at point " << i;
      sum += seg;
    }
    EXPECT_NEAR(r->length, sum, 1e-4) << c.what;
    EXPECT_FLOAT_EQ(r->remaining, r->length) << c.what;
    // In the route list pnr is where the traveller enters each way.
    std::vector<int> enter;
    for (int i = 0; i < r->route.cnt; i++) enter.push_back(r->route.array[i].pnr);
    EXPECT_EQ(enter, c.enter) << c.what;
  }
  const float straight = map_getdistance(road_graph::at(0.15f, 0.5f), road_graph::at(0.85f, 0.5f));
  // route still holds the last row's result, the straight chain along ways 1 to 4, so its length
  // must be the direct distance from 0.15 to 0.85 of the cell.
  EXPECT_NEAR(route->length, straight, 1e-3);
}

// Building the route from the search's hops ends the route, saying why in the log,
// when the hops or the map no longer hold what the search saw; nothing half-built
// is left on the way.
TEST_F(route_search, ARouteThatCannotBeBuiltAborts) {
  struct {
    const char* what;
    void (*spoil)(rtdata* r, const std::string& dir);
    const char* line;
  } const cases[] = {
      {"the goal was never expanded", [](rtdata* r, const std::string&) { r->route.array[r->route.cnt - 1].way.id = 999; },
       "route_optimize: the goal 999:0 was never expanded"},
      {"a hop names a later one",
       [](rtdata* r, const std::string&) {
         // The hop of the goal is made to name itself. A chain that may only go back to earlier
         // hops cannot accept from == h, and following it would never end.
         const int h = rth_find(&r->hops, &r->route.array[r->route.cnt - 1].way);
         r->hops.array[h].from = h;
       },
       "names the later"},
      {"a way of the route is gone",
       [](rtdata*, const std::string& dir) {
         // Both copies have to go: with only the cache cleared, the ways could be read from the
         // .mapdata files again.
         map_clear();
         for (const auto& e : std::filesystem::directory_iterator(dir))
           if (e.path().extension() == ".mapdata") std::filesystem::remove(e.path());
       },
       "of the route is missing"},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g = ladder();
    rtdata* r = route_new(ladder_dest);
    route_gps_fix(ladder_pos, 1, 1, 0);
    run(r, ladder_pos);
    ASSERT_EQ(r->state, ROUTING_ONWAY) << c.what;
    c.spoil(r, dir.slash());
    // The finished search stands at ROUTING_ONWAY; setting the state back lets route_optimize run
    // a second time on the hops still held in r.
    r->state = ROUTING_OPTIMIZE;
    route_optimize(r);
    EXPECT_EQ(r->state, ROUTING_ABORT) << c.what;
    EXPECT_NE(log().find(c.line), std::string::npos) << c.what;
    EXPECT_NE(log().find("route_optimize: no route could be built"), std::string::npos) << c.what;
  }
}

TEST_F(route_search, WithoutGpsTheSearchWaits) {
  road_graph g = ladder();
  rtdata* r = route_new(ladder_dest);
  gps_data f = fix_at(ladder_pos);
  for (int i = 0; i < 5; i++) route_loop_pass(r, 0, &f);
  EXPECT_EQ(r->state, ROUTING_INIT);
  route_gps_fix(ladder_pos, 1, 1, 0);
  gps_data invalid = f;
  invalid.valid = 0;
  route_loop_pass(r, 1, &invalid);
  EXPECT_EQ(r->state, ROUTING_INIT) << "an invalid fix does not start the search";
  route_loop_pass(r, 1, nullptr);
  EXPECT_EQ(r->state, ROUTING_INIT);
  route_loop_pass(r, 1, &f);
  EXPECT_EQ(r->state, ROUTING_CALC);
  EXPECT_FLOAT_EQ(r->start.lon, ladder_pos.lon);
  EXPECT_GT(r->distance, 0);
  // The destination lies 0.7 of a cell east, about 0.46 in units of latitude at 49 degrees, and
  // 0.02 south. atan(0.02 / 0.46) is 2.5 degrees, added to the 90 of due east when counting
  // clockwise from north.
  EXPECT_NEAR(r->angle, 92.5, 0.3) << "east and a little south";
}

TEST_F(route_search, StatesOfTheLoopAndWhyThereIsNoRoute) {
  struct {
    const char* what;
    map_pos from, dest;
    int state;          // where the loop settles
    int why;
    std::vector<uint64_t> chain;
  } const cases[] = {
      {"position on the destination's way", road_graph::at(0.75f, 0.51f), ladder_dest, ROUTING_ONWAY,
       ROUTE_WHY_NONE, {4}},
      {"no road near the position", road_graph::at(-2.5f, 0.5f), ladder_dest, ROUTING_ABORT, ROUTE_WHY_NOROAD_POS, {}},
      {"no map at the destination", ladder_pos, road_graph::at(2.5f, 0.5f), ROUTING_ABORT, ROUTE_WHY_NOROAD_DEST, {}},
      {"the destination on an island", ladder_pos, road_graph::at(0.95f, 0.9f), ROUTING_ABORT,
       ROUTE_WHY_UNREACHABLE, {}},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g = ladder();
    // Way 9 is joined to nothing. It is the road nearest to the last row's destination, so that
    // destination does have a road, but the search runs out of items without reaching way 1.
    g.add(9, {{0.9f, 0.85f}, {0.99f, 0.85f}});
    g.store();
    rtdata* r = route_new(c.dest);
    EXPECT_EQ(r->state, ROUTING_INIT) << c.what;
    // No route_gps_fix names a way here, so the loop has to find the road from the coordinates
    // alone.
    run(r, c.from, 1000);
    EXPECT_EQ(r->state, c.state) << c.what;
    EXPECT_EQ(r->why, c.why) << c.what << ": " << route_why_text(r);
    if (c.state == ROUTING_ONWAY) EXPECT_EQ(chain(r), c.chain) << c.what;
  }
  EXPECT_NE(log().find("something went very wrong. cannot find ways which are connected to this area."),
            std::string::npos);
}

// These live outside the test because the hook is a lambda without captures. They outlast a test
// run, so the test resets them.
int wnd_calls = 0;
bool nested_returned = false;

TEST_F(route_search, StopEndsTheLoopAndKeepsTheLists) {
  road_graph g = ladder();
  wnd_calls = 0;
  nested_returned = false;
  // route_start does not return while its loop runs, so the test acts on it from the hook the loop
  // calls: the first call tries the nested start, the fifth stops the loop.
  shell.wnd_update = [] {
    if (++wnd_calls == 1) {
      rtdata* before = route;
      route_start(road_graph::at(0.2f, 0.5f));  // a nested start returns at once
      nested_returned = route == before;
    }
    if (wnd_calls == 5) route_stop();
    return 0;
  };
  route_start(ladder_dest);  // the GPS is not running: the loop only pumps
  EXPECT_EQ(wnd_calls, 5);
  EXPECT_TRUE(nested_returned);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->state, ROUTING_ABORT);
  EXPECT_EQ(route->dest_way_id, 4u) << "the state stays for the display";
  EXPECT_NE(log().find("route_start: finished or aborted"), std::string::npos);
  route_stop();  // again, harmless
}

// --- leaving the route ----------------------------------------------------------------

TEST_F(route_search, RerouteAfterTenFixesOffTheRoute) {
  road_graph g = ladder();
  rtdata* r = route_new(ladder_dest);
  route_gps_fix(ladder_pos, 1, 1, 0);
  run(r, ladder_pos);
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  ASSERT_EQ(chain(r), (std::vector<uint64_t>{1, 2, 3, 4}));

  // Along the route the length still to go shrinks.
  const map_pos on2 = road_graph::at(0.4f, 0.5f);
  route_gps_fix(on2, 1, 2, 0);
  EXPECT_NEAR(r->remaining, map_getdistance(on2, road_graph::at(0.85f, 0.5f)), 1e-3);

  // The detour is not on the route: nine fixes there, an invalid one and a fix back
  // on the route start the count again.
  const map_pos on5 = road_graph::at(0.65f, 0.3f);
  gps_data f5 = fix_at(on5);
  for (int i = 0; i < 9; i++) route_gps_fix(on5, 1, 5, 0);
  // This tenth fix would complete the count if invalid ones were counted; the pass below must
  // therefore stay on the route.
  route_gps_fix(on5, 0, 5, 0);
  route_loop_pass(r, 1, &f5);
  EXPECT_EQ(r->state, ROUTING_ONWAY) << "nine valid fixes are not enough";
  route_gps_fix(on2, 1, 2, 0);
  EXPECT_EQ(r->offroute, 0);
  for (int i = 0; i < ROUTE_OFFROUTE_FIXES; i++) route_gps_fix(on5, 1, 5, 0);
  EXPECT_EQ(r->offroute, 10);

  // The count is full, so this pass drops the old route and is already searching again from way 5,
  // the way last named to route_gps_fix.
  route_loop_pass(r, 1, &f5);
  EXPECT_EQ(r->state, ROUTING_CALC) << "searching again from the new position";
  EXPECT_FLOAT_EQ(r->start.lon, on5.lon);
  EXPECT_EQ(r->start_way_id, 5u);
  run(r, on5);
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  // From 0.65 the route follows way 5 on to 0.8 and up to point 1 of way 4, then on to 0.85. Ways
  // 1 to 3 must not be left over from the first route.
  EXPECT_EQ(chain(r), (std::vector<uint64_t>{5, 4}));
  EXPECT_NE(log().find("fixes off the route, searching again"), std::string::npos);
}

}  // namespace
