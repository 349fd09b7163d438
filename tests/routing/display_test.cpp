// The route display on an offscreen 240 x 320 frame: the overlay step alone on a
// cleared frame, checked at chosen pixels, and a whole frame on a real extract.
#include <gtest/gtest.h>
#include <unistd.h>

#include "draw/overlay.h"
#include "core/view_state.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gui/gui.h"
#include "map/way_query.h"
#include "routing/route_display.h"
#include "tests/draw/gfx_app.h"
#include "tests/routing/route_extract.h"
#include "tests/routing/route_fixture.h"

namespace {

// Builds a small road graph, routes over it and compares the overlay's pixels with palette
// colours. The fixture sets the view, pointer, course and overlay hook, all global state, and
// draws once; onway() then supplies a finished route and frame() repaints just the overlay. Tests
// change the route, the course or the view flags between those two calls, so each frame shows the
// values set last. The status texts are checked as strings without drawing, and the last test goes
// through the full draw() instead of frame().
constexpr float SCALE = 0.005f;  // one cell of the ladder is about 182 px wide

struct route_display : route_env {
  road_graph g;
  void SetUp() override {
    route_env::SetUp();
    test_gui_app();
    config_draw_init();
    gfx_window_resize(240, 320);
    // Centring the view on the middle of the cell puts that point at about pixel (120, 160), which
    // is why the route is looked for in row 160.
    const map_pos c = road_graph::at(0.5f, 0.5f);
    view_lon = c.lon;
    view_lat = c.lat;
    draw_setscalef(SCALE);
    view_flags = 0;
    // Outside the frame, so that no test starts with something under the pointer.
    mousepos = {-100, -100};
    mouse_over_way_id = 0;
    mouse_over_way_sid = 0;
    currentwin = nullptr;
    gps_getposition()->direction = 0;
    overlay.draw_route = draw_gui_route;  // as the shell registers it
    draw();  // sizes the frame
  }
  // Clears the hook and the course because they are global and would reach later tests. The view
  // flags and the way under the pointer are left as they are; the next SetUp resets them.
  void TearDown() override {
    currentwin = nullptr;
    gps_getposition()->direction = 0;
    overlay.draw_route = nullptr;
    route_env::TearDown();
  }
  // The ladder's route from the position to the destination, found and on the way.
  rtdata* onway() {
    g = ladder();
    rtdata* r = route_new(ladder_dest);
    route_gps_fix(ladder_pos, 1, 1, 0);
    run(r, ladder_pos);
    // A non-fatal check, since the ASSERT macros of GoogleTest return without a value and cannot
    // be used in a function that returns the route.
    EXPECT_EQ(r->state, ROUTING_ONWAY);
    return r;
  }
  // The route display alone on a black frame.
  void frame() {
    struct color black = color[COLOR_white][3];
    black.r = black.g = black.b = 0;
    // Cleared pixels have to read as 0: the tests compare with 0 to prove that nothing was drawn
    // there.
    black.col = 0;
    gfx_img_clear(img_screen, &black);
    draw_gui_route();
  }
  uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
  static uint32_t rgb(int c, int shade) { return rgb_of(color[c][shade]); }
  // Both corners are inclusive: rows 37 to 39 are three rows, so five ticks one pixel wide give
  // 15.
  int count(int x0, int y0, int x1, int y1, int c, int shade) {
    return count_pixels(img_screen, x0, y0, x1, y1, rgb(c, shade));
  }
};

TEST_F(route_display, NothingWithoutARoute) {
  ASSERT_EQ(route, nullptr);
  frame();
  EXPECT_EQ(count_other(img_screen, 0, 0, 239, 319, 0), 0);
}

TEST_F(route_display, TheRouteOnTheWay) {
  onway();
  frame();
  test_shot(img_screen, "route_onway");
  // Along the ladder's row, from the position's way to the destination's.
  for (int x : {50, 80, 100, 140, 170, 190}) EXPECT_EQ(px(x, 160), rgb(COLOR_redgray, 3)) << "route at x " << x;
  EXPECT_EQ(px(120, 120), 0u) << "the spur north of the 2/3 junction is not on the route";
  EXPECT_GT(count(156, 155, 193, 166, COLOR_white, 3), 10) << "the destination's way under the route";
  EXPECT_GT(count(176, 155, 192, 170, COLOR_greengray, 3), 8) << "the destination cross";
  // Compass strip for a course of 0: the bar, ticks at N, NE, E, NW, W, and the
  // bearing mark east and a little south (92 degrees).
  EXPECT_GE(count(20, 40, 220, 40, COLOR_white, 3), 195) << "the bar";
  // One degree is one pixel and the course sits at x 120, so NE is at 120 + 45 = 165 and W at 120
  // - 90 = 30. The rows above the bar hold nothing else in white, so the exact count also rules
  // out extra ticks.
  EXPECT_EQ(count(0, 37, 239, 39, COLOR_white, 3), 5 * 3) << "five ticks";
  for (int x : {120, 165, 210, 75, 30}) EXPECT_EQ(px(x, 38), rgb(COLOR_white, 3)) << "tick at " << x;
  EXPECT_EQ(px(212, 44), rgb(COLOR_greengray, 3)) << "bearing mark";
  EXPECT_GT(count(0, 288, 200, 304, COLOR_greengray, 3), 10) << "the status line";
  EXPECT_EQ(count(0, 0, 239, 319, COLOR_blue, 3), 0) << "no work lists outside debug mode";
  EXPECT_EQ(count(56, 158, 170, 164, COLOR_greengray, 3), 0) << "nor the line to the destination";
}

TEST_F(route_display, CompassAndBearingAtTheEdges) {
  rtdata* r = onway();
  // A direction is drawn at x = 120 + (direction - course), with the difference wrapped to
  // -180..180 and dropped beyond 100 either way. For course 350, N gives -350, wrapped to 10, so x
  // 130; E gives 100, the last one kept, at 220; S gives -170 and is left out.
  struct {
    const char* what;
    float course, angle;
    std::vector<int> ticks;  // x of every tick
    int mark;                // x of the bearing mark, -1: none
  } const cases[] = {
      {"destination 100 degrees right: the right end", 0, 100, {120, 165, 210, 75, 30}, 220},
      {"101 degrees: no mark", 0, 101, {120, 165, 210, 75, 30}, -1},
      {"course 350: N 10 right, E at the end, W 80 left, no S", 350, 350, {130, 175, 220, 40, 85}, 120},
      {"behind", 90, 269, {30, 75, 120, 165, 210}, -1},
  };
  for (const auto& c : cases) {
    gps_getposition()->direction = c.course;
    // Overwrites the bearing found by the routing run, so the mark can be placed without moving
    // the destination.
    r->angle = c.angle;
    frame();
    int ticks = 0;
    for (int x = 0; x < 240; x++)
      if (px(x, 38) == rgb(COLOR_white, 3)) ticks++;
    // Together with the positions checked next, the count proves that no tick stands anywhere
    // else.
    EXPECT_EQ(ticks, static_cast<int>(c.ticks.size())) << c.what;
    for (int x : c.ticks) EXPECT_EQ(px(x, 38), rgb(COLOR_white, 3)) << c.what << ": tick at " << x;
    // Rows 35 and 36 lie above the ticks and the bar, so only the bearing mark can colour them
    // here.
    const int marks = count(0, 35, 239, 36, COLOR_greengray, 3);
    if (c.mark < 0) {
      EXPECT_EQ(marks, 0) << c.what;
    } else {
      EXPECT_GT(marks, 0) << c.what;
      EXPECT_EQ(px(c.mark, 36), rgb(COLOR_greengray, 3)) << c.what;
    }
  }
}

TEST_F(route_display, StatusTexts) {
  // Zeroed, so the reason stays 0 through the first table and the text is the state alone.
  rtdata r{};
  r.distance = 2;
  r.closest_distance = -1;
  r.remaining = 3.14f;
  struct {
    int state;
    const char* text;
  } const cases[] = {
      {ROUTING_CALC, "calculating: 1.5e+02% -1/2"},  // nothing examined yet: 100 + 100 / distance
      {ROUTING_OPTIMIZE, "optimizing:"},
      {ROUTING_ONWAY, "onway dist: 2.0km route: 3.1km"},
      {ROUTING_INIT, "init"},
      {ROUTING_ABORT, "abort"},
      {ROUTING_NONE, "unknown state: 0"},
      {9, "unknown state: 9"},
  };
  for (const auto& c : cases) {
    r.state = c.state;
    char text[256];
    route_status_text(&r, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  r.state = ROUTING_CALC;
  // The percentage is 100 - 100 * closest / distance: 100 - 100 * 0.5 / 2 = 75. With the -1 used
  // before it came to 150, which two significant digits print as 1.5e+02.
  r.closest_distance = 0.5f;
  char text[256];
  route_status_text(&r, text, sizeof text);
  EXPECT_STREQ(text, "calculating:    75% 0.5/2");
  // Why there is no route follows the state.
  struct {
    int state, why;
    const char* text;
  } const reasons[] = {
      {ROUTING_INIT, ROUTE_WHY_NOFIX, "init: waiting for a GPS fix"},
      {ROUTING_ABORT, ROUTE_WHY_NOROAD_POS, "abort: no road near the position"},
      {ROUTING_ABORT, ROUTE_WHY_NOROAD_DEST, "abort: no road near the destination"},
      {ROUTING_ABORT, ROUTE_WHY_UNREACHABLE, "abort: no route: the destination cannot be reached by car"},
  };
  for (const auto& c : reasons) {
    r.state = c.state;
    r.why = c.why;
    route_status_text(&r, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(route_display, DebugListsAndTheItemUnderThePointer) {
  rtdata* r = onway();
  view_flags |= DRAW_DEBUG;
  mouse_over_way_id = 6;  // the spur: expanded, in ways
  frame();
  test_shot(img_screen, "route_debug");
  EXPECT_EQ(px(120, 60), rgb(COLOR_red, 2)) << "expanded ways in red";
  // This depends on the drawing order: the route has to be painted after the expanded ways, or red
  // would cover it.
  EXPECT_EQ(px(100, 160), rgb(COLOR_redgray, 3)) << "the route over them";
  EXPECT_GT(count(80, 72, 239, 131, COLOR_yellow, 3), 40) << "the list statistics";
  EXPECT_GT(count(80, 108, 239, 119, COLOR_yellow, 2), 10) << "r->ways";
  EXPECT_GT(count(0, 176, 239, 223, COLOR_yellow, 3), 20) << "details of the item under the pointer";
  // The same rectangle has to be empty of this colour when debug mode is off, as the test of the
  // plain route checks.
  EXPECT_GT(count(56, 158, 170, 164, COLOR_greengray, 3), 20) << "line from the position to the destination";
  // Debug mode stays on, so only the details may disappear.
  mouse_over_way_id = 0;
  frame();
  EXPECT_EQ(count(0, 176, 239, 223, COLOR_yellow, 3), 0) << "no way under the pointer, no details";
  // Guards the check before it: the details are gone although the list still has items, not
  // because it is empty.
  EXPECT_GT(r->ways.cnt, 0);
}

TEST_F(route_display, OneItemAndAMissingDestinationWay) {
  rtdata* r = onway();
  // Shortens the finished route by hand; with a single item there is no next way to end the
  // drawing at, so both x 50 and x 80 must be covered.
  r->route.cnt = 1;  // only the position's way: drawn whole
  // An id the ladder does not have, so looking up the destination's way fails while the
  // destination itself stays known.
  r->dest_way_id = 999;
  route_stop();
  frame();
  EXPECT_EQ(px(50, 160), rgb(COLOR_redgray, 3));
  EXPECT_EQ(px(80, 160), rgb(COLOR_redgray, 3));
  EXPECT_NE(px(100, 160), rgb(COLOR_redgray, 3)) << "way 2 is no longer on the route";
  EXPECT_EQ(count(156, 155, 193, 158, COLOR_white, 3), 0) << "no destination way";
  EXPECT_GT(count(176, 155, 192, 170, COLOR_greengray, 3), 8) << "the cross all the same";
  EXPECT_GT(count(0, 288, 60, 304, COLOR_greengray, 3), 3) << "\"abort\" stays visible";
  EXPECT_GE(count(20, 40, 220, 40, COLOR_white, 3), 195) << "and the compass";
}

TEST_F(route_display, WholeFrameOnARealExtract) {
  if (access(route_extract_pbf.c_str(), R_OK) != 0) GTEST_SKIP() << route_extract_pbf << " is not there";
  // A fatal failure inside a helper only leaves the helper; this wrapper stops the test as well.
  ASSERT_NO_FATAL_FAILURE(open_route_extract(dir));
  const map_pos from{9.5209f, 47.1410f}, to{9.5090f, 47.1660f};  // Vaduz to Schaan
  uint64_t id = 0;
  uint16_t sid = 0;
  // The ids found here are handed to the GPS fix below, which tells the router the way the
  // position is on.
  map_way_findclosest(from, nullptr, 0, nullptr, 0, &id, &sid);
  rtdata* r = route_new(to);
  route_gps_fix(from, 1, id, sid);
  run(r, from, 1000000);
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  // Halfway between the two places, at three times the scale value of the other tests, so that the
  // route crosses the frame.
  view_lon = (from.lon + to.lon) / 2;
  view_lat = (from.lat + to.lat) / 2;
  draw_setscalef(0.015f);
  img_map_scale = -1;
  // The overlay is reached through the hook registered in SetUp, over a drawn map rather than a
  // black frame.
  draw();
  test_shot(img_screen, "route_vaduz_schaan");
  EXPECT_GT(count(0, 50, 239, 280, COLOR_redgray, 3), 150) << "the route across the map";
}

}  // namespace
