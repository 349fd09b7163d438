// The map overlay on an offscreen 240 x 320 frame, checked at chosen pixels: the
// pointer cross, the selection, the status box, the debug information with the
// highlighted way, and the on-map window drawn over all of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/config.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gui/gui.h"
#include "map/block_cache.h"
#include "tests/draw/gfx_app.h"
#include "tests/gui/test_window.h"
#include "tests/map/map_test_util.h"

namespace {

// Puts the program's global drawing state into a chosen shape, lets draw() compose a whole frame
// and compares single pixels of img_screen with palette colours. These globals outlive a case, so
// SetUp puts them back before the next one. Most cases draw more than once and change one value in
// between, so that a frame with a part can be held against one without it. A pixel value of 0
// means that nothing was drawn there. Texts are checked by counting pixels in a rectangle, which
// keeps the cases independent of letter shapes.
constexpr float LON = 11.183f;
constexpr float LAT = 48.736f;
constexpr float SCALE = 0.005f;  // the highlight is 3 px wide here

// Geographic position of the pixel dx east, dy south of the screen centre.
map_pos at(float dx, float dy) {
  // The latitude comes first because the length of a degree of longitude depends on it. South
  // lowers the latitude, hence the minus. At 0.005 km per pixel, at(60, 0) lies 0.3 km east and
  // shows near pixel (180, 160).
  float lat = LAT - map_km2lat(dy * SCALE);
  return {LON + map_km2lon(dx * SCALE, lat), lat};
}

struct Overlay : map_env {
  void SetUp() override {
    map_env::SetUp();
    test_gui_app();
    gui_register_hooks();
    config_draw_init();
    app_status = APPSTATUS_nothing;
    statusline_text[0] = 0;
    gfx_window_resize(240, 320);
    view_lon = LON;
    view_lat = LAT;
    draw_setscalef(SCALE);
    view_flags = 0;
    img_map_scale = -1;
    mousepos = {200, 300};
    mousebtn = 0;
    mousebtnpresslongtime = 0;
    select_enabled = 0;
    mouse_over_way_id = 0;
    mouse_over_way_sid = 0;
    currentwin = nullptr;
  }
  void TearDown() override {
    currentwin = nullptr;
    app_status = APPSTATUS_nothing;
    map_env::TearDown();
  }
  uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
  static uint32_t rgb(int c, int shade) { return rgb_of(color[c][shade]); }
};

// Both strokes are diagonals through the pointer: (103, 97) is three right and three up of it. Red
// needs the held button and the long-press flag together; the flag alone, as in the last row,
// leaves the cross white.
TEST_F(Overlay, PointerCrossTurnsRedWhileALongPressIsHeld) {
  struct {
    int btn, longtime, colour, shade;
  } cases[] = {
      {0, 0, COLOR_white, 3}, {1, 0, COLOR_white, 3}, {1, 1, COLOR_red, 2}, {0, 1, COLOR_white, 3},
  };
  mousepos = {100, 100};
  for (auto& c : cases) {
    mousebtn = c.btn;
    mousebtnpresslongtime = c.longtime;
    draw();
    EXPECT_EQ(px(100, 100), rgb(c.colour, c.shade)) << "btn " << c.btn << " long " << c.longtime;
    EXPECT_EQ(px(103, 97), rgb(c.colour, c.shade)) << "the other stroke";
    EXPECT_EQ(px(100, 94), 0u) << "nothing beside the cross";
  }
  mousebtn = 0;
}

TEST_F(Overlay, SelectionWithItsDistance) {
  draw();
  // The same rectangle is counted again once a selection exists, so the white pixels found then
  // come from the selection's text.
  EXPECT_EQ(count_other(img_screen, 0, 288, 110, 299, 0), 0) << "no selection, no text";
  select_enabled = 1;
  select_pos = at(40, -20);
  draw();
  // (39, -20) from the centre: the offset is cut towards zero
  EXPECT_EQ(px(158, 136), rgb(COLOR_bluegray, 3)) << "plus sign at the selected pixel";
  // With the sign centred on (159, 140), this pixel is four left and one up, on the horizontal
  // arm; the one before it is four up and one left, on the vertical arm.
  EXPECT_EQ(px(155, 139), rgb(COLOR_bluegray, 3));
  EXPECT_GT(count_pixels(img_screen, 0, 288, 110, 299, rgb(COLOR_white, 3)), 20) << "Select Distance text";
}

TEST_F(Overlay, StatusBoxOnlyWhileBusy) {
  snprintf(statusline_text, sizeof(statusline_text), "Loading");
  draw();
  EXPECT_EQ(px(200, 305), 0u) << "idle: no box even with a status text";
  app_status = APPSTATUS_loadfromweb;
  draw();
  // The box spans x 20 to 220, so column 221, checked last, is the first one outside it.
  EXPECT_EQ(px(20, 300), rgb(COLOR_white, 3)) << "left border";
  EXPECT_EQ(px(220, 310), rgb(COLOR_white, 3)) << "bottom right corner";
  EXPECT_EQ(px(200, 305), rgb(COLOR_blue, 3)) << "filled blue";
  EXPECT_GT(count_other(img_screen, 22, 290, 80, 301, rgb(COLOR_blue, 3)), 20) << "the status text";
  EXPECT_EQ(px(221, 300), 0u);
}

// A notice (a failed download or export) stands in a red box below the button bar
// while it lasts; the frame after it ran out no longer has it, and the tick is told
// once to draw that frame.
TEST_F(Overlay, NoticeBelowTheBarWhileItLasts) {
  draw_wnd_notice("GPX not written: no room", 60000);
  EXPECT_EQ(px(120, 55), rgb(COLOR_red, 3)) << "filled red";
  EXPECT_EQ(px(2, 45), rgb(COLOR_white, 3)) << "left border";
  EXPECT_GT(count_other(img_screen, 5, 38, 100, 52, rgb(COLOR_red, 3)), 20) << "the text";
  EXPECT_EQ(draw_notice_expired(), 0);
  // A notice of no duration replaces the one that still had time left, and the frame drawn by this
  // very call is already without a box.
  draw_wnd_notice("gone", 0);
  EXPECT_NE(px(120, 55), rgb(COLOR_red, 3));
  EXPECT_EQ(draw_notice_expired(), 0) << "the last frame had none";
  draw_wnd_notice("short", 30);
  // usleep counts microseconds: these are 60 ms, enough for the notice of 30 to run out without a
  // new frame having been drawn.
  usleep(60000);
  EXPECT_EQ(draw_notice_expired(), 1);
  EXPECT_EQ(draw_notice_expired(), 0);
  draw();
  EXPECT_NE(px(120, 55), rgb(COLOR_red, 3));
}

// A long notice wraps over as many lines as it needs, up to a third of the map,
// and stands over an on-map window opened meanwhile (a failure raised from it).
TEST_F(Overlay, LongNoticeWrapsAndStandsOverTheWindows) {
  GUIWindow win{};
  guiwindow_new(&win, 200, 200);
  win.style = WGUI_S_HCENTER | WGUI_S_VCENTER;
  gui_show(&win);
  const struct {
    const char* what;
    std::string text;
    int red_at;    // a row that must be red inside the box
    int clear_at;  // a row below the box (inside the window)
  } cases[] = {
      {"one line", "short", 54, 80},
      {"three lines", "mlon191lat228.mapdata not loaded: slot 17: poi 7 lies outside the block's cell: 126003 bytes",
       82, 90},
      {"at most a third of the map", std::string(600, 'w'), 138, 145},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    draw_wnd_notice(c.text.c_str(), 60000);
    EXPECT_EQ(px(230, c.red_at), rgb(COLOR_red, 3));
    EXPECT_NE(px(230, c.clear_at), rgb(COLOR_red, 3));
    if (c.red_at > 80) EXPECT_EQ(px(150, 82), rgb(COLOR_red, 3)) << "over the window";
  }
  draw_wnd_notice("", 0);
  gui_close();
  guiwindow_close(&win);
}

TEST_F(Overlay, DebugInformationWithTheWayUnderThePointer) {
  test_way joined(2, 0, {at(0, 40), at(60, 40)});
  // Links point 1 of way 1, its middle point at pixel (120, 160), to way 2, which starts 40 px
  // further south.
  map_waynode n1 = {1, at(0, 40), 2, 0, 0};
  // Names id 77, which neither way added here has, so the lookup of the joined way finds nothing.
  map_waynode missing = {2, at(60, 0), 77, 0, 0};
  map_waynode beyond = {5, at(-30, 30), 2, 0, 0};  // pnr past the points: skipped
  test_way way(1, 3, {at(-60, 0), at(0, 0), at(60, 0)}, "Hauptstraße", "B13", {n1, missing, beyond});
  way.w.type = MWAY_tertiary;
  add_way(way);
  add_way(joined);
  // Three pixels below way 1, which runs along y 160, and 37 above the joined way at y 200, so way
  // 1 is the closest.
  mousepos = {150, 163};
  draw();
  EXPECT_EQ(mouse_over_way_id, 1u) << "the closest way of the block under the pointer";
  EXPECT_EQ(mouse_over_way_sid, 3);
  EXPECT_EQ(px(3, 3), 0u) << "no debug information outside debug mode";
  // The same pixel turns pink in debug mode below. It lies on the way but clear of the signs on
  // its points at x 60 and 120.
  EXPECT_NE(px(70, 160), rgb(COLOR_pink, 3));

  view_flags |= DRAW_DEBUG;
  draw();
  EXPECT_EQ(px(3, 3), rgb(COLOR_pink, 2)) << "corner tick";
  EXPECT_EQ(px(236, 316), rgb(COLOR_pink, 2)) << "corner tick";
  EXPECT_GT(count_pixels(img_screen, 80, 40, 160, 51, rgb(COLOR_white, 3)), 10) << "Scale line";
  EXPECT_GT(count_pixels(img_screen, 80, 56, 160, 67, rgb(COLOR_white, 3)), 10) << "mem line";
  EXPECT_EQ(px(70, 160), rgb(COLOR_pink, 3)) << "the highlighted way";
  EXPECT_EQ(px(60, 152), rgb(COLOR_greengray, 3)) << "plus sign on its first point";
  EXPECT_EQ(px(120, 156), rgb(COLOR_green, 3)) << "plus sign on a later point";
  EXPECT_EQ(px(120, 185), rgb(COLOR_red, 3)) << "connector to the junction";
  EXPECT_EQ(px(124, 164), rgb(COLOR_red, 2)) << "X on the junction's point";
  EXPECT_EQ(px(150, 200), rgb(COLOR_pink, 1)) << "the joined way";
  EXPECT_GT(count_pixels(img_screen, 150, 115, 235, 162, rgb(COLOR_green, 2)), 40) << "the four text lines and the id";
}

TEST_F(Overlay, TheOnMapWindowCoversEverythingElse) {
  static GUIWindow win;
  // A 100 x 40 window centred on 240 x 320 has its corner at (70, 140) and its middle at (120,
  // 160). The pointer is put on that middle, so window and cross compete for the same pixel.
  test_window(&win, 100, 40);
  currentwin = &win;
  mousepos = {120, 160};
  draw();
  EXPECT_EQ(px(120, 160), 0u) << "the window's black background, not the cross";
  EXPECT_EQ(px(70, 140), rgb(COLOR_white, 3)) << "the window's frame";
  currentwin = nullptr;
  draw();
  EXPECT_EQ(px(120, 160), rgb(COLOR_white, 3)) << "the cross once the window is gone";
  EXPECT_NE(currentwin, nullptr) << "and the button bar in its place";
  currentwin = nullptr;
  guiwindow_close(&win);
}

}  // namespace

namespace {

// A data directory without map files: the program's frame says where to get one;
// a map file there (looked at again within seconds) takes the hint away.
TEST_F(Overlay, NoMapFileShowsWhereToGetOne) {
  draw_map_hint = 1;
  draw();
  EXPECT_EQ(px(13, 160), rgb(COLOR_blue, 1)) << "the hint's box in the middle";
  int white = 0;
  for (int x = 20; x < 220; x++)
    for (int y = 120; y < 200; y++) white += px(x, y) == rgb(COLOR_white, 3);
  EXPECT_GT(white, 300) << "its text";
  { std::ofstream(file("mlon190lat228.mapdata")) << "x"; }
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  draw();
  EXPECT_NE(px(13, 160), rgb(COLOR_blue, 1)) << "a map file: no hint";
  draw_map_hint = 0;
}

}  // namespace
