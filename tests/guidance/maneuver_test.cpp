// The manoeuvre each small junction shape gives, found by the route search and
// made into steps; and the classifier's rules on their own.
#include <cmath>
#include <functional>

#include "tests/guidance/guidance_fixture.h"

namespace {

using pts = std::vector<std::pair<float, float>>;
// The road class sits in the bits from 5 up, beside the one-way flag. PRIMARY lacks that flag and
// so is two-way.
constexpr uint8_t MOTORWAY = MWAY_F_ONEWAY | (1 << 5), MOTORWAY_LINK = MWAY_F_ONEWAY | (5 << 5),
                  PRIMARY = 3 << 5;

// Points are metres east and north of the cell's middle. The bar is two ways of one name, so
// driving along it passes from one way to another and still must give no step.
void t_junction(shape_map& g) {
  g.add(1, "Stem", pts{{0, -300}, {0, 0}});
  g.add(2, "Bar", pts{{-300, 0}, {0, 0}});
  g.add(3, "Bar", pts{{0, 0}, {300, 0}});
}

void y_fork(shape_map& g) {
  // Both branches leave about 27 degrees off the stem (100 east or west on 200 north), so neither
  // is the way straight on and the moves are "keep", not "turn".
  g.add(1, "Stem", pts{{0, -300}, {0, 0}});
  g.add(2, "Left Fork", pts{{0, 0}, {-100, 200}, {-150, 400}});
  g.add(3, "Right Fork", pts{{0, 0}, {100, 200}, {150, 400}});
}

// The east arm's name decides the straight route: "East St" gives a "continue", "West St" keeps
// the road's name and gives no step.
void cross(shape_map& g, const char* east) {
  g.add(1, "West St", pts{{-300, 0}, {0, 0}});
  g.add(2, east, pts{{0, 0}, {300, 0}});
  g.add(3, "North St", pts{{0, 0}, {0, 300}});
  g.add(4, "South St", pts{{0, 0}, {0, -300}});
}

// The last segment into the junction is a 3 m kink at 63 degrees: read alone it
// would be a turn.
void kinked_curve(shape_map& g) {
  // The last segment heads about 297 degrees and the route leaves at 0, which alone would read as
  // 63 degrees to the right. The expected "continue" needs a heading taken over a longer stretch.
  g.add(1, "High St", pts{{0, -300}, {0, -3}, {3, -1.5f}, {0, 0}});
  g.add(2, "Church St", pts{{0, 0}, {0, 300}});
  g.add(3, "Side St", pts{{0, 0}, {300, 0}});
}

// The road bends by 45 degrees at a junction with a side street.
void bend(shape_map& g) {
  g.add(1, "High St", pts{{0, -300}, {0, 0}});
  g.add(2, "High St", pts{{0, 0}, {212, 212}});
  g.add(3, "Side St", pts{{0, 0}, {-300, 0}});
}

// A one-way ring of 30 m, driven anticlockwise, with four two-way arms.
void roundabout(shape_map& g) {
  pts ring;
  // Steps of 22.5 degrees from the south: ring[0] is south, ring[4] east, ring[8] north, ring[12]
  // west. Entering from the south, the arms are therefore exits 1, 2 and 3 in that order.
  for (int k = 0; k <= 16; k++) {
    const double a = (-90 + 22.5 * k) * MAP_PI / 180;
    ring.push_back({static_cast<float>(30 * std::cos(a)), static_cast<float>(30 * std::sin(a))});
  }
  // The sine and cosine of 270 and -90 degrees may differ in the last digits; the copy closes the
  // ring exactly.
  ring.back() = ring.front();
  g.add(10, "", ring, MWAY_residential, MWAY_F_ONEWAY);
  g.add(1, "South Rd", pts{{0, -300}, ring[0]});
  g.add(2, "East Rd", pts{ring[4], {300, 0}});
  g.add(3, "North Rd", pts{ring[8], {0, 300}});
  g.add(4, "West Rd", pts{ring[12], {-300, 0}});
}

// Without classes the link is just another one-way highway, so the same shape gives "keep-right"
// where the classes give "ramp". The link leaves at about 15 degrees and meets Ring Rd, which runs
// east at 90: a right turn of 75.
void motorway_exit(shape_map& g, bool classes) {
  const uint8_t mw = classes ? MOTORWAY : MWAY_F_ONEWAY, link = classes ? MOTORWAY_LINK : MWAY_F_ONEWAY;
  g.add(1, "", pts{{0, -600}, {0, 0}}, MWAY_highway, mw, "A 9");
  g.add(2, "", pts{{0, 0}, {0, 600}}, MWAY_highway, mw, "A 9");
  g.add(3, "", pts{{0, 0}, {40, 150}, {80, 300}}, MWAY_highway, link);
  g.add(4, "Ring Rd", pts{{80, 300}, {400, 300}}, MWAY_highway, classes ? PRIMARY : 0);
}

struct shape_case {
  const char* what;
  std::function<void(shape_map&)> build;
  std::pair<float, float> from, to;
  std::vector<std::string> moves;  // between depart and arrive
  // nullptr skips the check; "" is compared, and demands a manoeuvre without a street name.
  const char* first_name;          // the street of the first manoeuvre
};

const shape_case shape_cases[] = {
    {"T: up the stem, right", t_junction, {0, -250}, {250, 0}, {"turn-right"}, "Bar"},
    {"T: up the stem, left", t_junction, {0, -250}, {-250, 0}, {"turn-left"}, "Bar"},
    {"T: along the bar", t_junction, {-250, 0}, {250, 0}, {}, nullptr},
    {"Y fork, left branch", y_fork, {0, -250}, {-150, 390}, {"keep-left"}, "Left Fork"},
    {"Y fork, right branch", y_fork, {0, -250}, {150, 390}, {"keep-right"}, "Right Fork"},
    {"cross, straight on, new name", [](shape_map& g) { cross(g, "East St"); }, {-250, 0}, {250, 0}, {"continue"},
     "East St"},
    {"cross, straight on, same name", [](shape_map& g) { cross(g, "West St"); }, {-250, 0}, {250, 0}, {}, nullptr},
    {"cross, left", [](shape_map& g) { cross(g, "East St"); }, {-250, 0}, {0, 250}, {"turn-left"}, "North St"},
    {"cross, right", [](shape_map& g) { cross(g, "East St"); }, {-250, 0}, {0, -250}, {"turn-right"}, "South St"},
    {"kinked curve into a junction", kinked_curve, {0, -250}, {0, 250}, {"continue"}, "Church St"},
    {"the road bends through a junction", bend, {0, -250}, {200, 200}, {}, nullptr},
    {"roundabout, first exit", roundabout, {0, -250}, {250, 0}, {"roundabout:1"}, "East Rd"},
    {"roundabout, second exit", roundabout, {0, -250}, {0, 250}, {"roundabout:2"}, "North Rd"},
    {"roundabout, third exit", roundabout, {0, -250}, {-250, 0}, {"roundabout:3"}, "West Rd"},
    {"motorway exit", [](shape_map& g) { motorway_exit(g, true); }, {0, -500}, {350, 300}, {"ramp", "turn-right"},
     ""},
    {"motorway exit on a map without road classes", [](shape_map& g) { motorway_exit(g, false); }, {0, -500},
     {350, 300}, {"keep-right", "turn-right"}, ""},
};

struct maneuvers : guidance_env {};

TEST_F(maneuvers, EachShapeGivesItsManoeuvre) {
  for (const shape_case& c : shape_cases) {
    // The shapes share one cell and reuse the ids from 1, so the ways of the case before would mix
    // with these.
    map_clear();
    shape_map g;
    c.build(g);
    g.store();
    ASSERT_TRUE(route_steps(shape_map::m(c.from.first, c.from.second), shape_map::m(c.to.first, c.to.second)))
        << c.what;
    EXPECT_EQ(moves(), c.moves) << c.what;
    ASSERT_GE(steps.cnt, 2) << c.what;
    EXPECT_EQ(steps.step[0].kind, GD_DEPART) << c.what;
    EXPECT_EQ(steps.step[steps.cnt - 1].kind, GD_ARRIVE) << c.what;
    if (c.first_name && steps.cnt > 2) {
      EXPECT_STREQ(steps.step[1].name, c.first_name) << c.what;
    }
  }
}

TEST_F(maneuvers, StepsCarryWhereWhatAndHowFar) {
  shape_map g;
  roundabout(g);
  g.store();
  ASSERT_TRUE(route_steps(shape_map::m(0, -250), shape_map::m(0, 250)));
  // Depart, roundabout, arrive: entering, circling and leaving the ring make a single step.
  ASSERT_EQ(steps.cnt, 3);
  const gd_step& s = steps.step[1];
  // The manoeuvre stands where the route enters the ring, 220 m from the start.
  EXPECT_LT(map_getdistance(s.pos, shape_map::m(0, -30)), 0.002f);
  EXPECT_NEAR(s.at_km, 0.220f, 0.002f);
  char text[256];
  gd_instruction(&s, text, sizeof text);
  EXPECT_STREQ(text, "At the roundabout, take the 2nd exit onto North Rd");
  gd_instruction(&steps.step[0], text, sizeof text);
  EXPECT_STREQ(text, "Head north on South Rd");
  float sum = 0, secs = 0;
  for (int i = 0; i < steps.cnt; i++) sum += steps.step[i].distance_km, secs += steps.step[i].duration_s;
  EXPECT_NEAR(sum, route->length, 0.0005f);
  // The first way's speed serves for the whole route because the arms and the ring are of one
  // type, residential. Kilometres over km/h times 3600 gives seconds.
  EXPECT_NEAR(secs, route->length / gd_speed_kmh(route_way_find(route->route.array[0].pos,
                                                                route->route.array[0].way.id, 0)) * 3600, 1.0f);
}

TEST(classify, RulesOnTheirOwn) {
  struct {
    const char* what;
    // Headings in degrees, clockwise from north. The turn is out minus in, brought within half a
    // circle: 90 to 300 is 210, thus 150 to the left; 350 to 80 is -270, thus 90 to the right.
    float in, out;
    std::vector<float> others;
    int same_road, ramp;
    // -1 means that the junction gets no step.
    int kind;
  } const cases[] = {
      {"no choice, same road, a bend", 0, 50, {}, 1, 0, -1},
      {"no choice, new name, straight", 0, 10, {}, 0, 0, GD_CONTINUE},
      {"no choice, new name, a right angle", 0, 90, {}, 0, 0, GD_TURN_RIGHT},
      {"straight past a slight branch: a fork", 0, 0, {20}, 1, 0, GD_KEEP_LEFT},
      {"straight on, the branch is clearly off", 0, 5, {50}, 1, 0, -1},
      {"slight turn off a straight road", 0, 45, {0}, 0, 0, GD_SLIGHT_RIGHT},
      {"sharp left", 90, 300, {180}, 0, 0, GD_SHARP_LEFT},
      {"U-turn", 0, 178, {90}, 0, 0, GD_UTURN},
      {"ramp", 0, 15, {0}, 0, 1, GD_RAMP},
      {"headings across north", 350, 80, {10}, 0, 0, GD_TURN_RIGHT},
  };
  for (const auto& c : cases) {
    gd_junction j{};
    j.in = c.in;
    j.out = c.out;
    for (float o : c.others) j.other[j.others++] = o;
    j.same_road = c.same_road;
    j.ramp = c.ramp;
    int side = 0;
    EXPECT_EQ(gd_classify(&j, &side), c.kind) << c.what;
  }
}

TEST(texts, DistancesAsPeopleSayThem) {
  // The rounding gets coarser with distance: 0.247 goes to 250 m, 1.26 to a tenth of a kilometre,
  // 23.4 to a whole one. 0.99 already reads as 1 km, and 0.012 is too near for a number.
  struct {
    float km;
    const char *shown, *spoken;
  } const cases[] = {
      {0.8f, "800 m", "800 metres"},   {0.247f, "250 m", "250 metres"}, {0.052f, "50 m", "50 metres"},
      {0.012f, "now", "now"},          {1.26f, "1.3 km", "1.3 kilometres"}, {0.99f, "1 km", "1 kilometres"},
      {23.4f, "23 km", "23 kilometres"},
  };
  for (const auto& c : cases) {
    char a[64], b[64];
    gd_distance_text(c.km, 0, a, sizeof a);
    gd_distance_text(c.km, 1, b, sizeof b);
    EXPECT_STREQ(a, c.shown) << c.km;
    EXPECT_STREQ(b, c.spoken) << c.km;
  }
  gd_step s{};
  s.kind = GD_TURN_LEFT;
  snprintf(s.name, sizeof s.name, "Carrer Major");
  char p[256];
  gd_prompt(&s, 0.2f, p, sizeof p);
  EXPECT_STREQ(p, "In 200 metres, turn left onto Carrer Major");
  s.name[0] = 0;
  // A negative distance leaves out the "In ..." part, so the sentence starts with the capital of
  // "Turn"; an empty name becomes "the road".
  gd_prompt(&s, -1, p, sizeof p);
  EXPECT_STREQ(p, "Turn left onto the road");
}

}  // namespace
