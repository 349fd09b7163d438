// The next-manoeuvre panel on an offscreen 240 x 320 frame, checked at chosen
// pixels, the arrival box, the Steps window from a tap on the panel; and the
// contrast of their texts.
#include <cmath>
#include <string>
#include <vector>

#include "draw/overlay.h"
#include "draw/renderer.h"
#include "gui/guidance_panel.h"
#include "gui/steps_window.h"
#include "routing/route.h"
#include "tests/gui/gui_fixture.h"
#include "tests/guidance/guidance_fixture.h"

namespace {

using pts = std::vector<std::pair<float, float>>;

std::vector<std::string> said;

struct panel_env : gui_env {
  void SetUp() override {
    gui_env::SetUp();
    route_gps_way_id = 0;
    overlay.draw_panel = gui_guidance_panel_draw;
    overlay.panel_tap = gui_guidance_panel_tap;
    said.clear();
    guidance_say = [](const char* t) { said.push_back(t); };
    // A T junction: up the stem, then right into the bar.
    shape_map g;
    g.add(1, "Stem", pts{{0, -300}, {0, 0}});
    g.add(2, "Bar", pts{{-300, 0}, {0, 0}});
    g.add(3, "Carrer Major", pts{{0, 0}, {300, 0}});
    g.store();
  }
  void TearDown() override {
    if (currentwin == &wsteps) gui_close();
    overlay.draw_panel = nullptr;
    overlay.panel_tap = nullptr;
    guidance_clear();
    route_free(route);
    route = nullptr;
    gui_env::TearDown();
  }
  // Routes from p up the stem and follows it to p.
  void drive_from(float north_m) {
    const map_pos p = shape_map::m(0, north_m);
    uint64_t id = 0;
    uint16_t sid = 0;
    map_way_findclosest(p, nullptr, 0, nullptr, 0, &id, &sid);
    rtdata* r = route_new(shape_map::m(250, 0));
    route_gps_fix(p, 1, id, sid);
    gps_data fix = route_env::fix_at(p);
    for (int i = 0; i < 10000 && r->state != ROUTING_ONWAY && r->state != ROUTING_ABORT; i++)
      route_loop_pass(r, 1, &fix);
    ASSERT_EQ(r->state, ROUTING_ONWAY);
    route_gps_fix(p, 1, id, sid);
    guidance_update(30);
  }
  static uint32_t white() { return rgb_of(color[COLOR_white][3]); }
  static uint32_t black() { return rgb_of(color[COLOR_white][0]); }
  uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
};

// Relative luminance contrast of two colours of the table (the labels' rule).
double contrast(const struct color& a, const struct color& b) {
  auto lum = [](const struct color& c) {
    auto ch = [](int v) {
      const double s = v / 65535.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(panel_env, ShowsTheNextTurnItsDistanceAndStreet) {
  ASSERT_NO_FATAL_FAILURE(drive_from(-250));
  ASSERT_EQ(guidance.steps.cnt, 3);
  EXPECT_EQ(guidance.steps.step[guidance.next].kind, GD_TURN_RIGHT);
  EXPECT_NEAR(guidance.to_next_km, 0.250f, 0.003f);
  draw();
  int x, y, w, h;
  gui_guidance_panel_rect(&x, &y, &w, &h);
  EXPECT_EQ(y, 34) << "below the button bar";
  EXPECT_EQ(px(x, y + 10), white()) << "the frame";
  EXPECT_EQ(px(x + w - 1, y + 10), white());
  EXPECT_EQ(px(x + 3, y + h - 3), black()) << "the ground";
  // The arrow: the shaft below the middle, the head to the right, nothing left.
  const int cx = x + h / 2, cy = y + h / 2;
  EXPECT_EQ(px(cx, cy + 10), white()) << "the shaft";
  EXPECT_EQ(px(cx + 9, cy), white()) << "the way to the right";
  EXPECT_EQ(px(cx - 9, cy), black()) << "nothing to the left";
  EXPECT_EQ(px(cx, cy - 12), black()) << "nothing straight on";
  // The distance and the street in white on the panel's black.
  EXPECT_GT(count_other(img_screen, x + h, y + 4, x + w - 4, y + h / 2, black()), 15) << "250 m";
  EXPECT_GT(count_other(img_screen, x + h, y + h / 2, x + w - 4, y + h - 2, black()), 30) << "Carrer Major";
  EXPECT_GE(contrast(color[COLOR_white][3], color[COLOR_white][0]), 4.5);
  EXPECT_GE(contrast(color[COLOR_white][2], color[COLOR_white][0]), 4.5) << "the branch not taken";
  // The arrival box sits above the speed line and the route's status line.
  const int H = draw_screensize.y;
  EXPECT_GT(count_other(img_screen, 100, H - 50, 238, H - 36, black()), 30) << "500 m and the clock time";
  EXPECT_EQ(px(239 - 2, H - 52 + 5), white()) << "the box's right edge";
  EXPECT_EQ(count_other(img_screen, 100, H - 33, 239, H - 1, black()), 0) << "the speed line's rows stay clear";
  test_shot(img_screen, "guidance_panel_turn_right");
  EXPECT_FALSE(said.empty());
  EXPECT_EQ(said.front(), "Head north on Stem");
}

TEST_F(panel_env, EachManoeuvreHasItsOwnArrow) {
  // Every pictogram is drawn, and no two are the same picture.
  std::vector<std::vector<uint32_t>> seen;
  image* img = gfx_img_alloc(48, 48);
  for (int k = GD_DEPART; k < GD_KINDS; k++) {
    gfx_img_clear(img, &color[COLOR_white][0]);
    gui_pictogram(img, k, k == GD_ROUNDABOUT ? 2 : 0, k == GD_RAMP ? 1 : 0, 24, 24, 34);
    std::vector<uint32_t> p;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) p.push_back(gfx_img_pixel(img, x, y));
    EXPECT_GT(count_pixels(img, 0, 0, 47, 47, white()), 40) << gd_kind_name(k);
    for (size_t i = 0; i < seen.size(); i++)
      if (k != GD_CONTINUE || i != GD_DEPART) EXPECT_NE(seen[i], p) << gd_kind_name(k) << " looks like " << i;
    seen.push_back(p);
  }
  gfx_img_free(img);
}

TEST_F(panel_env, StepsForwardAndATapOpensTheSteps) {
  ASSERT_NO_FATAL_FAILURE(drive_from(-250));
  uint64_t id = 0;
  uint16_t sid = 0;
  // Past the junction, on the bar: the next step is the arrival.
  const map_pos on_bar = shape_map::m(100, 0);
  map_way_findclosest(on_bar, nullptr, 0, nullptr, 0, &id, &sid);
  route_gps_fix(on_bar, 1, id, sid);
  guidance_update(30);
  EXPECT_EQ(guidance.steps.step[guidance.next].kind, GD_ARRIVE);
  EXPECT_NEAR(guidance.to_next_km, 0.150f, 0.003f);
  draw();
  int x, y, w, h;
  gui_guidance_panel_rect(&x, &y, &w, &h);
  draw_mousebtndown(x + w / 2, y + h / 2, 1);
  draw_mousebtnup(x + w / 2, y + h / 2, 1);
  ASSERT_EQ(currentwin, &wsteps);
  ASSERT_NE(wsteps.lists[0].data, nullptr);
  EXPECT_STREQ(wsteps.lists[0].data[0], "Head north on Stem");
  EXPECT_STREQ(wsteps.lists[0].data[1], "250 m  Turn right onto Carrer Major");
  EXPECT_STREQ(wsteps.lists[0].data[2], "250 m  You have arrived");
  draw();
  test_shot(img_screen, "guidance_steps_window");
  // A tap on the second row centres the map on the turn and closes the window.
  gui_steps_select(1);
  EXPECT_EQ(currentwin == &wsteps, false);
  EXPECT_NEAR(view_lon, guidance.steps.step[1].pos.lon, 1e-6);
  EXPECT_NEAR(view_lat, guidance.steps.step[1].pos.lat, 1e-6);
}

}  // namespace
