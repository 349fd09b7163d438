// The route search: choosing the next item, the priority of a new item, the one-way
// rule, the states of the loop and routes on a small hand-built graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/routing/route_fixture.h"

namespace {

using route_search = route_env;

// --- choosing the next item ------------------------------------------------------

TEST_F(route_search, ChoosesTheNextItem) {
  // Values go in from left to right, so {{50, 40, 30}} leaves 30 on top and buries 50 under two
  // other items.
  struct stack_def {
    std::vector<float> prios;  // pushed in order; the last is popped first
  };
  struct {
    const char* what;
    stack_def s1, s2, s3;
    // Ids are handed out from 101 on through stack1, then stack2, then stack3. With one item in
    // stack1, 102 is therefore the first one pushed to stack2: the 50 in both goal rows.
    uint64_t goal;  // pos_way_id, 0 for none
    int stack;      // expected stack (1..3), 0: nothing
    float prio;     // expected priority of the item taken
  } const cases[] = {
      {"zero priority, highest class first", {{5, 0}}, {{0}}, {{0}}, 0, 1, 0},
      {"zero priority on stack3 beats cheaper classes", {{1}}, {{2}}, {{0}}, 0, 3, 0},
      {"only stack1", {{4, 2}}, {}, {}, 0, 1, 2},
      {"stack1 and stack3: 10 / 2 * 3 = 15 > 14", {{10}}, {}, {{14}}, 0, 3, 14},
      {"stack1 and stack3: 15 is not > 15", {{10}}, {}, {{15}}, 0, 1, 10},
      {"stack1 and stack2: 10 / 2 > 4", {{10}}, {{4}}, {}, 0, 2, 4},
      {"stack1 and stack2: 10 / 2 = 5", {{10}}, {{5}}, {}, 0, 1, 10},
      {"all three: 90 / 3 > 20 although P1 is smallest", {{1}}, {{90}}, {{20}}, 0, 3, 20},
      {"all three: 90 / 3 = 30 keeps stack1", {{1}}, {{90}}, {{30}}, 0, 1, 1},
      {"stack2 and stack3: 10 / 2 > 4", {}, {{10}}, {{4}}, 0, 3, 4},
      {"stack2 and stack3: 10 / 2 = 5", {}, {{10}}, {{5}}, 0, 2, 10},
      {"only stack3", {}, {}, {{7, 3}}, 0, 3, 3},
      {"nothing waits", {}, {}, {}, 0, 0, 0},
      {"the goal waits deep in stack2", {{1}}, {{50, 40, 30}}, {{2}}, 102, 2, 50},
      {"zero priority still before the goal", {{0}}, {{50}}, {}, 102, 1, 0},
  };
  for (const auto& c : cases) {
    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos_way_id = c.goal;
    // Incremented before use, so the first item gets 101. The goal column depends on this
    // numbering and on the order of the stacks in the loop below.
    uint64_t id = 100;
    int list = RTL_STACK1;
    // The list number moves on together with the stack, which requires the RTL_STACK constants to
    // follow one another in the order 1, 2, 3.
    for (auto [st, def] : {std::pair{&r->stack1, c.s1}, {&r->stack2, c.s2}, {&r->stack3, c.s3}}) {
      for (float p : def.prios) {
        rtway w = item(++id, p);
        rtl_lifo_push(st, &w);
        // The item is entered in places under the list it really lies in. The two records have to
        // agree, because the check of the goal below reads places to see that the item has left
        // the stacks.
        rtp_set(&r->places, &w, list);
      }
      list++;
    }
    // Counts from before the call show afterwards that one item left the expected stack and that
    // the other two lost nothing.
    int before[3] = {r->stack1.cnt, r->stack2.cnt, r->stack3.cnt};
    // No case uses priority -1, so finding it again after the call proves that out was not written
    // when nothing waits.
    rtway out = item(0, -1);
    int res = route_popstack(r, &out);
    EXPECT_EQ(res, c.stack ? 1 : 0) << c.what;
    if (c.stack) {
      int after[3] = {r->stack1.cnt, r->stack2.cnt, r->stack3.cnt};
      for (int i = 0; i < 3; i++) EXPECT_EQ(after[i], before[i] - (i + 1 == c.stack ? 1 : 0)) << c.what << " stack " << i + 1;
      EXPECT_EQ(out.priority, c.prio) << c.what;
      // This picks the one row where the goal is taken from the bottom of stack2. The last row has
      // a goal too, but there the item with priority zero goes first and the goal stays where it
      // is.
      if (c.goal && c.stack == 2 && c.prio == 50) {
        EXPECT_EQ(out.way.id, c.goal) << c.what;
        const rtplace* pl = rtp_get(&r->places, c.goal, 0, 0);
        ASSERT_NE(pl, nullptr);
        EXPECT_EQ(pl->list, RTL_NONE) << "taken out of the stacks";
      }
    } else {
      EXPECT_EQ(out.priority, -1) << c.what << ": untouched";
    }
    route_free(r);
  }
}

// --- the priority of a new item ---------------------------------------------------

TEST_F(route_search, PriorityOfANewItem) {
  // With BESIDE the expected deviation is the north-south distance to the destination, which
  // equals the distance from the line because that line runs due east. With FROM_DEST it is the
  // straight distance between connection point and destination.
  enum { BESIDE, FROM_DEST };  // how the deviation of the connection point is measured
  const map_pos pos = road_graph::at(0.1f, 0.5f), east = road_graph::at(0.9f, 0.5f);
  struct {
    const char* what;
    map_pos dest;
    map_pos n;         // the one connection point of the new way
    // The two steps decide the factor 1 + s / 5. If they differ, s is step_from: 2 and 3 give 1.4.
    // If they are equal, s is one less: 2 and 2 give 1.2, and 0 and 0 give 1 - 1 / 5 = 0.8.
    int step_from;     // step of the item it is reached from
    int step_new;      // step of the new item
    float dist2dest;
    int deviation;
    double factor;     // expected road-change factor
  } const cases[] = {
      // s = the old step when the step changes: 2 / 5 + 1 = 1.4 (not the integer 1)
      {"beside the line, new road", east, road_graph::at(0.5f, 0.6f), 2, 3, 0.5f, BESIDE, 1.4},
      {"beside the line, same road: s = step - 1", east, road_graph::at(0.5f, 0.6f), 2, 2, 0.5f, BESIDE, 1.2},
      {"first steps: s = -1", east, road_graph::at(0.5f, 0.6f), 0, 0, 0, BESIDE, 0.8},
      {"beyond the destination", road_graph::at(0.9f, 0.4f), road_graph::at(1.0f, 0.4f), 1, 2, 2, FROM_DEST, 1.2},
      // The sign test per axis passes any point when the line runs exactly east-west.
      {"beyond the end of an east-west line", east, road_graph::at(0.95f, 0.6f), 1, 2, 2, BESIDE, 1.2},
  };
  for (const auto& c : cases) {
    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos = pos;
    r->dest = c.dest;
    // The vector from the position to the destination in km, east and north. The deviation is
    // measured against it, so it has to be set together with pos and dest when a test fills the
    // state by hand.
    r->pos_dest = {map_lon2km(c.dest.lon - pos.lon, pos.lat), map_lat2km(c.dest.lat - pos.lat)};
    // A negative distance stands for "none yet", so the first connection point examined becomes
    // the closest one.
    r->closest_distance = -1;
    // The connection sits at point 1 and not at the way's first point, so that the two can be told
    // apart in the check of closest_lon. The last two rows do so; in the first three both points
    // have the same longitude.
    std::vector<map_pos> pts = {road_graph::at(0.5f, 0.9f), c.n};
    test_way nw(7, 0, pts, "", "", {map_waynode{1, c.n, 8, 0, 0}});
    test_way old(8, 0, {c.n});
    rtway from = item(8, 3);
    from.step = c.step_from;
    // Must differ from the new item's distance d. Equal values would make deltadist 0 and with it
    // the priority, as PriorityZeroAndFallbacks shows.
    from.dist2pos = 0.1f;
    rtway w = item(7, 0);
    w.step = c.step_new;
    w.dist2dest = c.dist2dest;
    route_calc_way(r, &from, old.get(), &w, nw.get());
    // The same kind of vector as pos_dest, but from the connection point, with the east part
    // scaled at that point's latitude.
    const float wx = map_lon2km(c.dest.lon - c.n.lon, c.n.lat), wy = map_lat2km(c.dest.lat - c.n.lat);
    const float ideal = c.deviation == BESIDE ? std::fabs(wy) : std::sqrt(wx * wx + wy * wy);
    const float d = map_getdistance(c.n, pos);
    EXPECT_FLOAT_EQ(w.dist2pos, d) << c.what;
    EXPECT_FLOAT_EQ(w.deltadist, d - 0.1f) << c.what;
    // The expected sum weighs the deviation four times as heavily as the distance to the position.
    // With ideal 0, d 1 and dist2dest 0.5 it is 1 + 4 + 0.5 = 5.5, and a factor of 1.4 makes 7.7.
    const float a = powf(4 * ideal + 1, 2), b = powf(d + 1, 2);
    EXPECT_NEAR(w.priority, (a + b + c.dist2dest) * c.factor, 2e-4) << c.what;
    EXPECT_EQ(w.cycle1, 1) << c.what;
    // The item has its priority but is not expanded yet. OneWayRule finds cycle2 at 1 once
    // route_checkway has run.
    EXPECT_EQ(w.cycle2, -1) << c.what;
    EXPECT_FLOAT_EQ(r->closest_distance, d) << c.what;
    EXPECT_FLOAT_EQ(r->closest_lon, pts[0].lon) << c.what << ": the way's first point";
    route_free(r);
  }
}

// The geometry is the same in all rows, and the first row is the control with an ordinary positive
// priority. The others change one or two inputs, and three of those four must leave the formula
// for a fixed result.
TEST_F(route_search, PriorityZeroAndFallbacks) {
  const map_pos pos = road_graph::at(0.1f, 0.5f), dest = road_graph::at(0.9f, 0.5f);
  const map_pos n = road_graph::at(0.5f, 0.6f);
  struct {
    const char* what;
    std::vector<map_pos> pts;
    int nodes;            // connections of the new way (all at point 0)
    uint8_t flags;
    // With -1 the test stores the very distance that route_calc_way will compute for the new item,
    // so the difference is exactly 0 and not merely small.
    float from_dist2pos;  // -1: equal to the new item's
    float dist2dest;
    float from_prio;
    // The last row traces the fallback: an infinite dist2dest makes the sum infinite, so the
    // result is 0.9 times the size of the old priority, and -5 becomes 4.5 without its sign.
    float expect;         // -1: positive and finite
  } const cases[] = {
      {"ordinary", {n, pos}, 1, 0, 0.1f, 0.5f, 3, -1},
      {"one point, two nodes", {n}, 2, 0, 0.1f, 0.5f, 3, 0},
      {"one point, three nodes", {n}, 3, 0, 0.1f, 0.5f, 3, -1},
      {"deltadist exactly 0", {n, pos}, 1, 0, -1, 0.5f, 3, 0},
      {"flag 16", {n, pos}, 1, MWAY_F_PRIO0, 0.1f, 0.5f, 3, 0},
      {"not finite: 0.9 of the old", {n, pos}, 1, 0, 0.1f, INFINITY, -5, 4.5f},
  };
  for (const auto& c : cases) {
    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos = pos;
    r->dest = dest;
    r->pos_dest = {map_lon2km(dest.lon - pos.lon, pos.lat), map_lat2km(dest.lat - pos.lat)};
    // Copies of one connection, all leading to way 8. The rows with one point differ in this count
    // alone: two connections give priority 0, three do not.
    std::vector<map_waynode> nodes(static_cast<size_t>(c.nodes), map_waynode{0, n, 8, 0, 0});
    test_way nw(7, 0, c.pts, "", "", nodes);
    nw.w.flags = c.flags;
    test_way old(8, 0, {n});
    rtway from = item(8, c.from_prio);
    // The arguments stand in the same order as in the other distance checks, n first, to get the
    // identical float.
    from.dist2pos = c.from_dist2pos < 0 ? map_getdistance(n, pos) : c.from_dist2pos;
    rtway w = item(7, 0);
    w.dist2dest = c.dist2dest;
    route_calc_way(r, &from, old.get(), &w, nw.get());
    if (c.expect < 0) {
      EXPECT_GT(w.priority, 0) << c.what;
      EXPECT_TRUE(std::isfinite(w.priority)) << c.what;
    } else {
      EXPECT_FLOAT_EQ(w.priority, c.expect) << c.what;
    }
    route_free(r);
  }
}

// A projection onto a line of length zero divides by zero, and the priority must still come out
// finite.
TEST_F(route_search, DeviationWhenThePositionIsTheDestination) {
  const map_pos pos = road_graph::at(0.5f, 0.5f), n = road_graph::at(0.5f, 0.6f);
  rtdata* r = route_alloc(nullptr, 16, 16);
  r->pos = r->dest = pos;  // pos_dest stays the zero vector: the projection is not a number
  test_way nw(7, 0, {n, road_graph::at(0.6f, 0.6f)}, "", "", {map_waynode{0, n, 8, 0, 0}});
  test_way old(8, 0, {n});
  rtway from = item(8, 3), w = item(7, 0);
  route_calc_way(r, &from, old.get(), &w, nw.get());
  const float d = map_getdistance(n, pos);  // deviation = distance from the destination = d
  const float a = powf(4 * d + 1, 2), b = powf(d + 1, 2);
  // No dist2dest term is added here, and 0.8 is the factor of the first steps, where s is -1.
  EXPECT_NEAR(w.priority, (a + b) * 0.8, 1e-4);
  route_free(r);
}

// The distance normally comes from the connection points. A way that has none falls back to the
// item's own position, which is why w.pos is set here.
TEST_F(route_search, WayWithoutConnectionsTakesTheDistanceOfItsPosition) {
  const map_pos pos = road_graph::at(0.1f, 0.5f), p = road_graph::at(0.4f, 0.5f);
  rtdata* r = route_alloc(nullptr, 16, 16);
  r->pos = pos;
  r->dest = road_graph::at(0.9f, 0.5f);
  r->closest_distance = -1;
  test_way nw(7, 0, {p, road_graph::at(0.4f, 0.7f)});
  test_way old(8, 0, {p});
  rtway from = item(8, 3), w = item(7, 0);
  w.pos = p;
  route_calc_way(r, &from, old.get(), &w, nw.get());
  EXPECT_FLOAT_EQ(w.dist2pos, map_getdistance(p, pos));
  EXPECT_EQ(r->closest_distance, -1) << "no connection point was examined";
  route_free(r);
}

// --- expanding an item: the one-way rule and the types never expanded --------------

TEST_F(route_search, OneWayRule) {
  // Way 100:1 with nine points; connections at points 3, 5 and 7 to ways 203, 205,
  // 207, and to the pieces 100:0 and 100:2 of the same way.
  struct {
    const char* what;
    uint8_t flags;
    // The search runs from the destination back to the start. Entering a one-way at point 5 means
    // that the traveller leaves it there, so he must have joined at point 5 or earlier: 203 and
    // 205 qualify, 207 at point 7 does not.
    std::vector<uint64_t> followed;  // ids queued (with sub id 0 or 2 for 100)
    bool piece0, piece2;
  } const cases[] = {
      {"one-way: only at or before the entry, only lower pieces", MWAY_F_ONEWAY, {203, 205}, true, false},
      {"one-way lifted by 0x04", MWAY_F_ONEWAY | MWAY_F_NOONEWAY, {203, 205, 207}, true, true},
      {"two-way", 0, {203, 205, 207}, true, true},
  };
  for (const auto& c : cases) {
    // The rows share one map store, so the ways of the row before have to go first.
    map_clear();
    road_graph g;
    std::vector<std::pair<float, float>> line;
    // Point i lies at 0.1 + 0.1 * i, so the entry at point 5 is at 0.6. The two other pieces of
    // way 100 touch the ends of this line at 0.1 and 0.9.
    for (int i = 0; i < 9; i++) line.push_back({0.1f + 0.1f * i, 0.5f});
    g.add(100, line, MWAY_residential, c.flags, 1);
    g.add(100, {{0.05f, 0.5f}, {0.1f, 0.5f}}, MWAY_residential, 0, 0);
    g.add(100, {{0.9f, 0.5f}, {0.95f, 0.5f}}, MWAY_residential, 0, 2);
    for (int p : {3, 5, 7}) g.add(200 + p, {{0.1f + 0.1f * p, 0.5f}, {0.1f + 0.1f * p, 0.8f}});
    // The last two arguments are the sub ids: way 100 takes part with its piece 1, the side ways
    // with piece 0.
    for (int p : {3, 5, 7}) g.join(100, p, 200 + p, 0, 1, 0);
    g.join(100, 0, 100, 1, 1, 0);
    g.join(100, 8, 100, 0, 1, 2);
    g.store();

    rtdata* r = route_alloc(nullptr, 16, 16);
    r->pos = road_graph::at(0.5f, 0.1f);
    r->dest = road_graph::at(0.5f, 0.9f);
    rtway w = item(100, 0, 1);
    w.pos = g.get(100, 1).pts[5];
    // Position and point number have to name the same point, as the one-way rule compares point
    // numbers while distances are taken from positions.
    w.pnr = 5;
    ASSERT_EQ(route_checkway(r, &w), 1) << c.what;
    std::vector<uint64_t> got;
    bool piece0 = false, piece2 = false;
    // Expanding has put the new items on stack3, so its content is the list of ways that were
    // followed.
    for (int i = 0; i < r->stack3.cnt; i++) {
      const rtwayid& id = r->stack3.array[i].way;
      if (id.id == 100) {
        (id.sid == 0 ? piece0 : piece2) = true;
      } else {
        got.push_back(id.id);
      }
    }
    // The order in the stack is no part of the rule, so sorting keeps the comparison independent
    // of it.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.followed) << c.what;
    EXPECT_EQ(piece0, c.piece0) << c.what;
    EXPECT_EQ(piece2, c.piece2) << c.what;
    EXPECT_EQ(w.cycle2, 1) << c.what;
    route_free(r);
  }
}

// One road leads on to an ordinary second way. An expanded type therefore queues exactly one item,
// and a refused one returns 0 and queues nothing, so one expected number serves both checks.
TEST_F(route_search, TypesNeverExpanded) {
  struct {
    uint8_t type;
    int expanded;
  } const cases[] = {
      {MWAY_highway, 1},  {MWAY_tertiary, 1},      {MWAY_residential, 1}, {MWAY_unknown_way, 1},
      {MWAY_unknown, 1},  {MWAY_railway, 0},       {MWAY_unknown_railway, 0}, {MWAY_cycleway, 0},
      {MWAY_footway, 0},  {MWAY_service, 0},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g;
    g.add(1, {{0.1f, 0.5f}, {0.5f, 0.5f}}, c.type);
    g.add(2, {{0.5f, 0.5f}, {0.9f, 0.5f}});
    g.join(1, 1, 2, 0);
    g.store();
    rtdata* r = route_alloc(nullptr, 16, 16);
    rtway w = item(1, 0);
    w.pos = g.get(1).pts[0];
    EXPECT_EQ(route_checkway(r, &w), c.expanded) << "type " << int(c.type);
    EXPECT_EQ(r->stack3.cnt, c.expanded) << "type " << int(c.type);
    route_free(r);
  }
}

// An item may name a way that the map does not hold. It is then treated like a type that is not
// expanded, with result 0, and the log names id and sub id.
TEST_F(route_search, MissingWayIsLoggedAndNotExpanded) {
  rtdata* r = route_alloc(nullptr, 16, 16);
  rtway w = item(77, 0);
  w.pos = road_graph::at(0.5f, 0.5f);
  EXPECT_EQ(route_checkway(r, &w), 0);
  EXPECT_NE(log().find("route_checkway: could not find the way with id: 77:0"), std::string::npos);
  route_free(r);
}

TEST_F(route_search, KnownItemIsReplacedOnlyWhenBetter) {
  // Way 1 reaches way 2 twice; the entry at point 0 (nearer the start) is shorter.
  road_graph g;
  g.add(1, {{0.1f, 0.5f}, {0.3f, 0.5f}, {0.5f, 0.5f}});
  g.add(2, {{0.3f, 0.5f}, {0.3f, 0.3f}, {0.5f, 0.3f}, {0.5f, 0.5f}});
  g.join(1, 1, 2, 0);
  // This second entry lies at the end of way 1, 0.4 from its first point, against 0.2 for the
  // entry at point 0 of way 2.
  g.join(1, 2, 2, 3);
  g.store();
  rtdata* r = route_alloc(nullptr, 16, 16);
  r->pos = road_graph::at(0.4f, 0.1f);
  r->dest = road_graph::at(0.1f, 0.5f);
  rtway w = item(1, 0);
  w.pos = g.get(1).pts[0];
  ASSERT_EQ(route_checkway(r, &w), 1);
  ASSERT_EQ(r->stack3.cnt, 1) << "one item per way";
  EXPECT_EQ(r->stack3.array[0].pnr, 0) << "the shorter entry stays";
  // The length up to the new item is the stretch of way 1 from its entry to the junction, here
  // from point 0 to point 1.
  EXPECT_FLOAT_EQ(r->stack3.array[0].dist2dest, map_getdistance(g.get(1).pts[0], g.get(1).pts[1]));
  route_free(r);
}

// --- the loop and its states --------------------------------------------------------

TEST_F(route_search, RouteOnAHandBuiltGraph) {
  struct {
    const char* what;
    uint8_t way3_flags;
    std::vector<uint64_t> chain;  // travel order
    // A 1 means that the way is entered at its second point. In the third row way 3 is drawn
    // westwards, so a traveller going east comes in at its end.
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
    // After the position come the validity and the way under the position. That way is the goal of
    // the search, so the fix has to arrive before the loop runs.
    route_gps_fix(ladder_pos, 1, 1, 0);
    run(r, ladder_pos);
    ASSERT_EQ(r->state, ROUTING_ONWAY) << c.what;
    EXPECT_EQ(chain(r), c.chain) << c.what;
    EXPECT_EQ(r->start_way_id, 1u) << c.what;

    // The polyline runs from the position's place on way 1 to the destination's on way 4.
    ASSERT_GE(r->path.cnt, 2) << c.what;
    EXPECT_NEAR(r->path.p[0].lon, ladder_pos.lon, 1e-6) << c.what;
    // The position lies beside the road, so the latitude expected is that of the road and not that
    // of the fix.
    EXPECT_NEAR(r->path.p[0].lat, road_graph::at(0, 0.5f).lat, 1e-6) << c.what;
    EXPECT_NEAR(r->path.p[r->path.cnt - 1].lon, ladder_dest.lon, 1e-6) << c.what;
    float sum = 0;
    for (int i = 1; i < r->path.cnt; i++) {
      float seg = map_getdistance(r->path.p[i - 1], r->path.p[i]);
      // A longer segment would mean that two ways were strung together at the wrong points. The
      // limit is a little above 0.3 of the graph's units, turned into km at latitude 49.
      EXPECT_LT(seg, map_lon2km(0.31f / MAP_HASH_DEGFACTOR, 49)) << c.what << ": no jump at point " << i;
      sum += seg;
    }
    EXPECT_NEAR(r->length, sum, 1e-4) << c.what;
    // No fix has arrived since the route was finished, so nothing has been driven yet.
    EXPECT_FLOAT_EQ(r->remaining, r->length) << c.what;
    // In the route list pnr is where the traveller enters each way.
    std::vector<int> enter;
    for (int i = 0; i < r->route.cnt; i++) enter.push_back(r->route.array[i].pnr);
    EXPECT_EQ(enter, c.enter) << c.what;
  }
  // After the loop the route of the last row is still in place. It runs straight along the road,
  // so its length is the distance between the two ends.
  const float straight = map_getdistance(road_graph::at(0.15f, 0.5f), road_graph::at(0.85f, 0.5f));
  EXPECT_NEAR(route->length, straight, 1e-3);
}

TEST_F(route_search, WithoutGpsTheSearchWaits) {
  road_graph g = ladder();
  rtdata* r = route_new(ladder_dest);
  gps_data f = fix_at(ladder_pos);
  // The 0 says that the GPS is not running. The fix itself is valid, yet repeated passes leave the
  // state alone.
  for (int i = 0; i < 5; i++) route_loop_pass(r, 0, &f);
  EXPECT_EQ(r->state, ROUTING_INIT);
  route_gps_fix(ladder_pos, 1, 1, 0);
  gps_data invalid = f;
  invalid.valid = 0;
  route_loop_pass(r, 1, &invalid);
  EXPECT_EQ(r->state, ROUTING_INIT) << "an invalid fix does not start the search";
  route_loop_pass(r, 1, nullptr);
  EXPECT_EQ(r->state, ROUTING_INIT);
  // Now all three conditions hold together: GPS running, a fix handed over, and the fix valid. One
  // such pass starts the search and records start, distance and angle.
  route_loop_pass(r, 1, &f);
  EXPECT_EQ(r->state, ROUTING_CALC);
  EXPECT_FLOAT_EQ(r->start.lon, ladder_pos.lon);
  EXPECT_GT(r->distance, 0);
  EXPECT_NEAR(r->angle, 92.5, 0.3) << "east and a little south";
}

TEST_F(route_search, StatesOfTheLoop) {
  struct {
    const char* what;
    map_pos dest;
    // This way is the goal the search has to reach from the destination, and 0 means there is
    // none. That is why the footway in the last row is called the goal.
    uint64_t pos_way;   // the way the overlay reports under the position
    int passes;         // passes after the first valid fix
    int state;          // state then
  } const cases[] = {
      {"position on the destination's way: optimizing in the first pass", ladder_dest, 4, 1, ROUTING_OPTIMIZE},
      {"... and on the way in the next", ladder_dest, 4, 2, ROUTING_ONWAY},
      {"no way under the position: abort at once", ladder_dest, 0, 1, ROUTING_ABORT},
      {"no map at the destination", road_graph::at(2.5f, 0.5f), 1, 3, ROUTING_ABORT},
      {"goal a footway: taken, never expanded, abort", ladder_dest, 8, 100, ROUTING_ABORT},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g = ladder();
    // The footway hangs on way 2, so the search does reach it. It cannot lead any further, and the
    // state ends in abort.
    g.add(8, {{0.3f, 0.5f}, {0.3f, 0.7f}}, MWAY_footway);
    g.join(8, 0, 2, 0);
    // The way and its junction were added after ladder() had built the graph, so the graph is
    // stored once more.
    g.store();
    rtdata* r = route_new(c.dest);
    route_gps_fix(ladder_pos, 1, c.pos_way, 0);
    gps_data f = fix_at(ladder_pos);
    // The 100 passes of the last row are far more than this small graph needs, so the state
    // checked is the final one.
    for (int i = 0; i < c.passes; i++) route_loop_pass(r, 1, &f);
    EXPECT_EQ(r->state, c.state) << c.what;
  }
  EXPECT_NE(log().find("something went very wrong. cannot find ways which are connected to this area."),
            std::string::npos);
}

TEST_F(route_search, PositionReachedWhileCalculating) {
  // The user drives onto a way the search has already expanded.
  road_graph g = ladder();
  rtdata* r = route_new(ladder_dest);
  route_gps_fix(ladder_pos, 1, 1, 0);
  gps_data f = fix_at(ladder_pos);
  route_loop_pass(r, 1, &f);  // queues way 4 and expands it
  ASSERT_EQ(r->state, ROUTING_CALC);
  route_loop_pass(r, 1, &f);  // expands way 3
  ASSERT_EQ(r->state, ROUTING_CALC);
  const map_pos on3 = road_graph::at(0.6f, 0.5f);
  // Way 3 is already expanded, so its connection to the destination is known. The next pass can
  // finish with the chain 3, 4 and need not go on to the old position on way 1.
  route_gps_fix(on3, 1, 3, 0);
  gps_data f3 = fix_at(on3);
  route_loop_pass(r, 1, &f3);
  EXPECT_EQ(r->state, ROUTING_ONWAY);
  EXPECT_EQ(chain(r), (std::vector<uint64_t>{3, 4}));
  EXPECT_NE(log().find("** routing: pos found inside ways go to the next step"), std::string::npos);
}

// The hook below is a lambda without captures, so its counters live at namespace level. The test
// resets both before use.
int wnd_calls = 0;
bool nested_returned = false;

TEST_F(route_search, StopEndsTheLoopAndKeepsTheLists) {
  road_graph g = ladder();
  wnd_calls = 0;
  nested_returned = false;
  // The loop calls this hook while it waits, which lets the test act from inside a running
  // route_start.
  shell.wnd_update = [] {
    if (++wnd_calls == 1) {
      rtdata* before = route;
      route_start(road_graph::at(0.2f, 0.5f));  // a nested start returns at once
      // An unchanged pointer shows that the nested start did not replace the route being searched.
      nested_returned = route == before;
    }
    if (wnd_calls == 5) route_stop();
    return 0;
  };
  // This call returns because the hook stops the loop at its fifth call. The count of exactly 5
  // below shows that the loop does not pump again after the stop.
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
  // A fix alone updates the remaining length; no pass of the loop is needed for it.
  route_gps_fix(on2, 1, 2, 0);
  EXPECT_NEAR(r->remaining, map_getdistance(on2, road_graph::at(0.85f, 0.5f)), 1e-3);

  // The detour is not on the route: nine fixes there, an invalid one and a fix back
  // on the route start the count again.
  const map_pos on5 = road_graph::at(0.65f, 0.3f);
  gps_data f5 = fix_at(on5);
  for (int i = 0; i < 9; i++) route_gps_fix(on5, 1, 5, 0);
  // If this invalid fix counted, it would be the tenth and the pass below would start a new
  // search.
  route_gps_fix(on5, 0, 5, 0);
  route_loop_pass(r, 1, &f5);
  EXPECT_EQ(r->state, ROUTING_ONWAY) << "nine valid fixes are not enough";
  // One fix back on the route clears the count, so the ten that follow start from 0 and not from
  // 9.
  route_gps_fix(on2, 1, 2, 0);
  EXPECT_EQ(r->offroute, 0);
  for (int i = 0; i < ROUTE_OFFROUTE_FIXES; i++) route_gps_fix(on5, 1, 5, 0);
  EXPECT_EQ(r->offroute, 10);

  // The fixes merely count. The new search begins in the next pass of the loop, with that pass's
  // fix as its start.
  route_loop_pass(r, 1, &f5);
  EXPECT_EQ(r->state, ROUTING_CALC) << "searching again from the new position";
  EXPECT_FLOAT_EQ(r->start.lon, on5.lon);
  EXPECT_EQ(r->start_way_id, 5u);
  run(r, on5);
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  // From way 5 the route goes straight on to way 4, so the old chain is replaced and not extended.
  EXPECT_EQ(chain(r), (std::vector<uint64_t>{5, 4}));
  EXPECT_NE(log().find("fixes off the route, searching again"), std::string::npos);
}

}  // namespace
