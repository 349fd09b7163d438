// Taps, long presses and the route box on a 240 x 320 window.
#include "draw/pointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "draw/view.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "platform/winmsg.h"
#include "qt_app.h"
#include "routing/route.h"

namespace {

// Positions are compared to 1 m: a float latitude near 48.7 resolves about 0.4 m.
struct Pointer : ::testing::Test {
  void SetUp() override {
    qt_app();
    win_reset();
    gfx_window_resize(240, 320);
    draw_screensize = iPoint{240, 320};
    view_lon = 11.183f;
    view_lat = 48.736f;
    view_scale = 0.001f;
    view_flags = DRAW_GPSFOLLOW;
    mousebtn = 0;
    select_enabled = 0;
    route = nullptr;
  }
  // Press ages are whole wall-clock seconds: a case that needs an age of exactly one
  // starts right after a second boundary, so no boundary falls inside it.
  static void fresh_second() {
    time_t t = time(nullptr);
    while (time(nullptr) == t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void tap(int x, int y, int held_seconds = 0) {
    draw_mousebtndown(x, y, 1);
    mousebtnpresstime -= held_seconds;
    draw_mousebtnup(x, y, 1);
  }
};

TEST_F(Pointer, TapCentresTheMapOnTheTappedPoint) {
  tap(200, 100);
  // 80 px east and 60 px north at 1 m per pixel.
  EXPECT_NEAR(map_lon2km(view_lon - 11.183f, view_lat), 0.08, 1e-3);
  EXPECT_NEAR(map_lat2km(view_lat - 48.736f), 0.06, 1e-3);
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0);
  EXPECT_EQ(mousebtn, 0);
  EXPECT_EQ(select_enabled, 0);
  tap(120, 160);  // the centre itself stays put
  EXPECT_NEAR(map_lat2km(view_lat - 48.736f), 0.06, 1e-3);
}

TEST_F(Pointer, OnlyTheReleasePositionCounts) {
  draw_mousebtndown(10, 10, 1);
  draw_mousebtnup(120, 100, 1);
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_NEAR(map_lat2km(view_lat - 48.736f), 0.06, 1e-3);
}

TEST_F(Pointer, LongPressSetsThenClearsTheSelection) {
  tap(200, 100, 3);
  ASSERT_EQ(select_enabled, 1);
  EXPECT_FLOAT_EQ(view_lon, 11.183f) << "a long press does not move the map";
  EXPECT_NEAR(map_lon2km(select_pos.lon - view_lon, view_lat), 0.08, 1e-3);
  EXPECT_NEAR(map_lat2km(select_pos.lat - view_lat), 0.06, 1e-3);
  tap(5, 5, 2);
  EXPECT_EQ(select_enabled, 0);
  fresh_second();
  tap(5, 5, 1);  // one second is still short
  EXPECT_EQ(select_enabled, 0);
  EXPECT_NE(view_lon, 11.183f);
}

TEST_F(Pointer, ReleaseWithoutPressIsIgnored) {
  draw_mousebtnup(200, 100, 1);
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_FLOAT_EQ(view_lat, 48.736f);
  tap(200, 100);
  float lon = view_lon;
  draw_mousebtnup(200, 100, 1);  // a second release without a new press
  EXPECT_EQ(view_lon, lon);
}

TEST_F(Pointer, LongPressDetectorAtTheTick) {
  fresh_second();
  draw_mousebtndown(50, 50, 1);
  draw_mouseloop();
  EXPECT_EQ(mousebtnpresslongtime, 0);
  mousebtnpresstime -= 1;
  draw_mouseloop();
  EXPECT_EQ(mousebtnpresslongtime, 0) << "one second is not more than one";
  mousebtnpresstime -= 1;
  draw_mouseloop();
  EXPECT_EQ(mousebtnpresslongtime, 1);
  draw_mousebtnup(50, 50, 1);
  EXPECT_EQ(mousebtnpresslongtime, 1) << "stays until the next press";
  draw_mousebtndown(50, 50, 1);
  EXPECT_EQ(mousebtnpresslongtime, 0);
}

TEST_F(Pointer, RouteBoxJumpsToTheRoute) {
  rtdata r{};
  r.closest_lon = 12.5f;
  r.closest_lat = 49.25f;
  route = &r;
  tap(50, 300);
  EXPECT_FLOAT_EQ(view_lon, 12.5f);
  EXPECT_FLOAT_EQ(view_lat, 49.25f);
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0);
  for (iPoint p : {iPoint{100, 300}, iPoint{50, 288}}) {
    view_lon = 12.5f, view_lat = 49.25f;
    tap(p.x, p.y);
    EXPECT_NE(view_lon == 12.5f && view_lat == 49.25f, true) << p.x << "," << p.y << " is an ordinary tap";
  }
  route = nullptr;
}

TEST_F(Pointer, MoveRecordsThePosition) {
  draw_mousemove(17, 23, -1);
  EXPECT_EQ(mousepos.x, 17);
  EXPECT_EQ(mousepos.y, 23);
}

}  // namespace
