// Taps, long presses and the route box on a 240 x 320 window.
#include "draw/pointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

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
    mousewheel_rest = 0;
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

TEST_F(Pointer, APressMovedWithinTheThresholdTapsWhereReleased) {
  ASSERT_EQ(draw_drag_threshold(), DRAW_DRAG_PX);
  draw_mousebtndown(120 - 3, 100 + 4, 1);  // 5 px: not yet a drag
  draw_mousebtnup(120, 100, 1);
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_NEAR(map_lat2km(view_lat - 48.736f), 0.06, 1e-3);
}

// A press that moves beyond the threshold drags: the map follows the pointer, from
// the press on, and the release neither taps nor selects.
TEST_F(Pointer, DragMovesTheMapWithThePointer) {
  struct {
    int x, y;
    int held;
  } cases[] = {{180, 160, 0}, {60, 160, 0}, {120, 100, 0}, {170, 230, 3}, {126, 160, 0}};
  for (auto& c : cases) {
    view_lon = 11.183f, view_lat = 48.736f;
    select_enabled = 0;
    view_flags = DRAW_GPSFOLLOW;
    draw_mousebtndown(120, 160, 1);
    mousebtnpresstime -= c.held;
    for (int i = 1; i <= 4; i++) draw_mousemove(120 + (c.x - 120) * i / 4, 160 + (c.y - 160) * i / 4, 1);
    EXPECT_EQ(mousedrag, 1);
    draw_mouseloop();
    EXPECT_EQ(mousebtnpresslongtime, 0) << "a drag is no long press";
    draw_mousebtnup(c.x, c.y, 1);
    // The point that was under the press is now under the release.
    float lon, lat;
    draw_screen2geo(c.x, c.y, &lon, &lat);
    EXPECT_NEAR(map_lon2km(lon - 11.183f, lat) * 1000, 0, 0.5) << c.x << "," << c.y;
    EXPECT_NEAR(map_lat2km(lat - 48.736f) * 1000, 0, 0.5) << c.x << "," << c.y;
    EXPECT_EQ(select_enabled, 0);
    EXPECT_EQ(mousedrag, 0);
    EXPECT_EQ(mousebtn, 0);
    EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0);
    EXPECT_GE(img_map_scale, 0.0f) << "the map was drawn anew at the release";
  }
}

// Each notch zooms by 1.5 about the pointer, which keeps its geographic point;
// fractions of a notch add up, in either direction.
TEST_F(Pointer, WheelZoomsAboutThePointer) {
  view_flags = DRAW_GPSPOS;
  view_scale = 0.01f;
  struct {
    std::vector<int> deltas;
    float factor;  // old scale / new scale
  } cases[] = {{{120}, 1.5f}, {{-120}, 1 / 1.5f}, {{40, 40}, 1.0f}, {{40, 40, 40}, 1.5f},
               {{240}, 2.25f}, {{-60, 60, 120}, 1.5f}, {{-119}, 1.0f}};
  for (auto& c : cases) {
    mousewheel_rest = 0;
    view_lon = 11.183f, view_lat = 48.736f;
    draw_setscalef(0.01f);
    float lon0, lat0, lon1, lat1;
    draw_screen2geo(200, 60, &lon0, &lat0);
    for (int d : c.deltas) draw_mousewheel(200, 60, d);
    EXPECT_NEAR(0.01f / view_scale, c.factor, 1e-4);
    draw_screen2geo(200, 60, &lon1, &lat1);
    EXPECT_NEAR(map_lon2km(lon1 - lon0, lat0) * 1000, 0, 1.0) << "the point under the pointer stays";
    EXPECT_NEAR(map_lat2km(lat1 - lat0) * 1000, 0, 1.0);
  }
  view_flags = DRAW_GPSFOLLOW | DRAW_GPSPOS;  // a followed position keeps the middle
  view_lon = 11.183f, view_lat = 48.736f;
  draw_mousewheel(200, 60, 120);
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_FLOAT_EQ(view_lat, 48.736f);
  view_flags = DRAW_GPSFOLLOW;  // following, but no position yet: about the pointer
  draw_mousewheel(200, 60, 120);
  EXPECT_NE(view_lon, 11.183f);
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
  // A 200 x 40 window in the middle with one entry across it, shown.
  static GUIEntry& show_entry_window(GUIWindow* win) {
    test_window(win, 200, 40);
    GUIEntry& e = win->entrys[0];
    e.x = 5, e.y = 10, e.w = 190, e.h = 20, e.id = 1;
    gui_show(win);
    return e;
  }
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
      {100, 400, 3, false, false},  {103, 100, 3, false, true},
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
  GUIEntry& e = show_entry_window(&win);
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

namespace {

// The keyboard table: what each key does on the map when no entry has the focus.
TEST(KeyTable, KeysBecomeMapActions) {
  struct {
    unsigned msg;
    uint32_t code;
    int mods;
    int action;
  } cases[] = {
      {WM_UNICHAR, '+', 0, SHELL_KEY_ZOOMIN},    {WM_UNICHAR, '=', 0, SHELL_KEY_ZOOMIN},
      {WM_UNICHAR, '-', 0, SHELL_KEY_ZOOMOUT},   {WM_KEYUP, 33, 0, SHELL_KEY_ZOOMIN},
      {WM_KEYUP, 34, 0, SHELL_KEY_ZOOMOUT},      {WM_KEYUP, 37, 0, SHELL_KEY_PANLEFT},
      {WM_KEYUP, 38, 0, SHELL_KEY_PANUP},        {WM_KEYUP, 39, 0, SHELL_KEY_PANRIGHT},
      {WM_KEYUP, 40, 0, SHELL_KEY_PANDOWN},      {WM_KEYUP, 36, 0, SHELL_KEY_HOME},
      {WM_KEYUP, 27, 0, SHELL_KEY_CLOSE},        {WM_KEYUP, 3, 0, SHELL_KEY_CLOSE},
      {WM_KEYUP, 122, 0, SHELL_KEY_FULLSCREEN},  {WM_KEYUP, 'Q', SHELL_MOD_CTRL, SHELL_KEY_QUIT},
      {WM_UNICHAR, 'q', 0, SHELL_KEY_NONE},      {WM_KEYUP, 'W', SHELL_MOD_CTRL, SHELL_KEY_NONE},
      {WM_UNICHAR, 'a', 0, SHELL_KEY_NONE},      {WM_KEYUP, 35, 0, SHELL_KEY_NONE},
      {WM_KEYUP, 121, 0, SHELL_KEY_NONE},        {WM_KEYUP, 8, 0, SHELL_KEY_NONE},
      {WM_UNICHAR, '+', SHELL_MOD_CTRL, SHELL_KEY_NONE},
  };
  for (auto& c : cases) {
    uint32_t k = c.msg == WM_UNICHAR ? shell_translate_char(c.code) : shell_translate_key(c.code);
    EXPECT_EQ(shell_key_action(k, c.mods), c.action) << "message " << c.msg << " code " << c.code;
  }
}

}  // namespace

// The keys through the window procedure, on the map and with windows open.
TEST_F(WindowPointer, KeysZoomPanAndClose) {
  view_flags = 0;
  const float s = view_scale = 0.01f;
  WndProcedure(nullptr, WM_UNICHAR, '+', 0);
  EXPECT_FLOAT_EQ(view_scale, s / 1.5f);
  WndProcedure(nullptr, WM_KEYUP, 34, 0);  // Page Down
  EXPECT_FLOAT_EQ(view_scale, s);
  struct {
    unsigned code;
    int east, north;  // pixels the view moves
  } arrows[] = {{37, -60, 0}, {39, 60, 0}, {38, 0, 80}, {40, 0, -80}};
  for (auto& a : arrows) {
    view_lon = 11.183f, view_lat = 48.736f;
    WndProcedure(nullptr, WM_KEYUP, a.code, 0);
    EXPECT_NEAR(map_lon2km(view_lon - 11.183f, view_lat) / s, a.east, 0.5) << a.code;
    EXPECT_NEAR(map_lat2km(view_lat - 48.736f) / s, a.north, 0.5) << a.code;
  }
  WndProcedure(nullptr, WM_KEYUP, 36, 0);  // Home: following on
  EXPECT_TRUE(view_flags & DRAW_GPSFOLLOW);

  send(WM_LBUTTONDOWN, 24 + 120 + 15, 15);  // "M"
  ASSERT_NE(currentwin, &wbutton);
  WndProcedure(nullptr, WM_KEYUP, 27, 0);
  EXPECT_EQ(currentwin, &wbutton) << "Escape closed the menu";
  WndProcedure(nullptr, WM_KEYUP, 27, 0);
  EXPECT_EQ(currentwin, &wbutton) << "the bar stays";
}

// With a focused entry the printable keys type; without focus they act on the map.
TEST_F(WindowPointer, AFocusedEntryTakesPrintableKeysFirst) {
  static GUIWindow win;
  GUIEntry& e = show_entry_window(&win);
  const float s = view_scale;
  WndProcedure(nullptr, WM_UNICHAR, '-', 0);
  EXPECT_FLOAT_EQ(view_scale, s * 1.5f) << "no focus: the map zooms";
  send(WM_LBUTTONDOWN, 120, 160);
  send(WM_LBUTTONUP, 120, 160);
  ASSERT_EQ(win.focus, &e);
  WndProcedure(nullptr, WM_UNICHAR, '-', 0);
  WndProcedure(nullptr, WM_UNICHAR, '+', 0);
  EXPECT_STREQ(e.text, "-+");
  EXPECT_FLOAT_EQ(view_scale, s * 1.5f);
  WndProcedure(nullptr, WM_KEYUP, 27, 0);
  EXPECT_EQ(currentwin, &wbutton);
  guiwindow_close(&win);
}

// The wheel over a list scrolls it, over the rest of a window does nothing, and
// over the map zooms.
TEST_F(WindowPointer, WheelScrollsAListAndZoomsTheMap) {
  static GUIWindow win;
  test_window(&win, 200, 120);
  static char row[] = "row";
  static char* rows[] = {row, row, row, row, row, row, row, row, row, row, row, row, nullptr};
  GUIList& l = win.lists[0];
  l.x = 5, l.y = 20, l.w = 190, l.h = 64, l.id = 1, l.data = rows, l.vs = 0;
  gui_show(&win);  // at 20, 100 on the screen
  const float s = view_scale;
  auto wheel = [](int x, int y, int d) { WndProcedure(nullptr, WM_MOUSEWHEEL, static_cast<wparam_t>(d), win_makelparam(x, y)); };
  wheel(120, 150, -120);
  EXPECT_EQ(l.vs, 1) << "towards the user: down the list";
  wheel(120, 150, -60);
  wheel(120, 150, -60);
  EXPECT_EQ(l.vs, 2) << "halves of a notch add up";
  wheel(120, 150, 360);
  EXPECT_EQ(l.vs, 0) << "up, and clamped at the top when drawn";
  wheel(120, 210, -120);  // on the window below the list
  EXPECT_FLOAT_EQ(view_scale, s);
  wheel(120, 300, -120);  // on the map
  EXPECT_FLOAT_EQ(view_scale, s * 1.5f);
  gui_close();
  guiwindow_close(&win);
}
