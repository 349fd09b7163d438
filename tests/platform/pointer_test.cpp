// Taps, long presses and the route box on a 240 x 320 window.
#include "draw/pointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "draw/view.h"
#include "draw/renderer.h"
#include "gui/buttons.h"
#include "gui/gui.h"
#include "platform/shell.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "platform/winmsg.h"
#include "qt_app.h"
#include "routing/route.h"
#include "tests/gui/test_window.h"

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
    shell_register_overlay();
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

// The same presses and releases as the window procedure decodes them from the
// messages: positions are signed and clamped to the window, and a release beyond
// the window is neither a tap nor a long press.
struct WindowPointer : Pointer {
  void SetUp() override {
    Pointer::SetUp();
    currentwin = nullptr;
    draw();  // the first frame opens the button bar at the top
  }
  void TearDown() override {
    currentwin = nullptr;
    guiwindow_close(&wbutton);
  }
  static void send(unsigned msg, int x, int y) { WndProcedure(nullptr, msg, msg == WM_LBUTTONDOWN, win_makelparam(x, y)); }
  static void press_release(int x, int y, int held_seconds) {
    send(WM_LBUTTONDOWN, 100, 100);
    mousebtnpresstime -= held_seconds;
    send(WM_LBUTTONUP, x, y);
  }
};

TEST_F(WindowPointer, ReleaseOutsideTheWindowIsNeitherTapNorLongPress) {
  struct {
    int x, y, held;
    bool moves, selects;
  } cases[] = {
      {-1, 100, 0, false, false},   {-300, 100, 0, false, false}, {240, 100, 0, false, false},
      {239, 100, 0, true, false},   {100, -1, 0, false, false},   {100, 320, 0, false, false},
      {100, 319, 0, true, false},   {0, 100, 0, true, false},     {-5, 100, 3, false, false},
      {100, 400, 3, false, false},  {200, 100, 3, false, true},
  };
  for (auto& c : cases) {
    view_lon = 11.183f, view_lat = 48.736f;
    select_enabled = 0;
    press_release(c.x, c.y, c.held);
    bool moved = view_lon != 11.183f || view_lat != 48.736f;
    EXPECT_EQ(moved, c.moves) << "release at " << c.x << "," << c.y << " held " << c.held;
    EXPECT_EQ(select_enabled == 1, c.selects) << "release at " << c.x << "," << c.y << " held " << c.held;
    EXPECT_EQ(mousebtn, 0) << "the press is over either way";
  }
}

TEST_F(WindowPointer, PositionsAreSignedAndClampedToTheWindow) {
  struct {
    int x, y, cx, cy;
  } cases[] = {{-20, 50, 0, 50}, {500, 400, 239, 319}, {-1, -1, 0, 0}, {120, 160, 120, 160}, {-40000, 10, 239, 10}};
  for (auto& c : cases) {
    send(WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(mousepos.x, c.cx) << c.x << "," << c.y;
    EXPECT_EQ(mousepos.y, c.cy) << c.x << "," << c.y;
  }
}

TEST_F(WindowPointer, APressOnTheMapReleasedOnAWindowEndsWithoutActing) {
  ASSERT_EQ(currentwin, &wbutton);
  send(WM_LBUTTONDOWN, 100, 100);
  send(WM_LBUTTONUP, 120, 10);  // on the bar
  EXPECT_EQ(mousebtn, 0);
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_FLOAT_EQ(view_lat, 48.736f);
  send(WM_LBUTTONUP, 200, 100);  // a later release without a press
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
}

TEST_F(WindowPointer, APressThatAWindowTookIsShownAtOnce) {
  float s = view_scale;
  send(WM_LBUTTONDOWN, 24 + 40 + 15, 15);  // "-"
  EXPECT_FLOAT_EQ(view_scale, s * 1.5f);
  EXPECT_EQ(img_map_scale, view_scale) << "the frame after the press drew the map at the new scale";
  EXPECT_EQ(mousebtn, 0) << "the map saw no press";
  send(WM_LBUTTONUP, 24 + 40 + 15, 15);
  EXPECT_FLOAT_EQ(view_lon, 11.183f) << "nor a release";
}

// Keys through the window procedure into the focused entry of a window.
TEST_F(WindowPointer, TypedTextReachesTheFocusedEntry) {
  static GUIWindow win;
  test_window(&win, 200, 40);
  GUIEntry& e = win.entrys[0];
  e.x = 5, e.y = 10, e.w = 190, e.h = 20, e.id = 1;
  gui_show(&win);
  for (uint32_t cp : {0xc9u, uint32_t{'v'}, uint32_t{'r'}, uint32_t{'y'}}) WndProcedure(nullptr, WM_UNICHAR, cp, 0);
  EXPECT_STREQ(e.text, "") << "no focus yet: the keys are not the window's";
  send(WM_LBUTTONDOWN, 120, 160);
  send(WM_LBUTTONUP, 120, 160);
  ASSERT_EQ(win.focus, &e);
  for (uint32_t cp : {0xc9u, uint32_t{'v'}, uint32_t{'r'}, uint32_t{'y'}}) WndProcedure(nullptr, WM_UNICHAR, cp, 0);
  WndProcedure(nullptr, WM_KEYUP, 37, 0);  // Left types nothing
  EXPECT_STREQ(e.text, "\xc3\x89vry");
  WndProcedure(nullptr, WM_KEYUP, 8, 0);
  WndProcedure(nullptr, WM_KEYUP, 8, 0);
  WndProcedure(nullptr, WM_KEYUP, 8, 0);
  EXPECT_STREQ(e.text, "\xc3\x89");
  WndProcedure(nullptr, WM_KEYUP, 8, 0);
  EXPECT_STREQ(e.text, "") << "BackSpace takes both bytes of the character";
  WndProcedure(nullptr, WM_KEYUP, 27, 0);
  EXPECT_EQ(currentwin, &wbutton) << "Escape closed the window";
  guiwindow_close(&win);
}

}  // namespace
