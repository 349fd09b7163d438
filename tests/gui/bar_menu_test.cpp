// The button bar and the main menu on an offscreen 240 x 320 frame, driven by
// pointer events as the shell passes them: the window stack, the GPS button's
// colours and presses, and what each menu button does with what exists today.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/hooks.h"
#include "draw/gps_overlay.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gui/buttons.h"
#include "gui/favorites.h"
#include "gui/gpswin.h"
#include "gui/gui.h"
#include "gui/mainmenu.h"
#include "map/download.h"
#include "map/map_file.h"
#include "routing/route.h"
#include "tests/draw/gfx_app.h"
#include "tests/gui/gui_fixture.h"
#include "tests/map/map_test_util.h"
#include "tests/net/net_fixture.h"

namespace {

// Window positions on a 240 x 320 screen: the bar is centred at the top, the menu
// in the middle.
constexpr int BAR_X = 24, MENU_X = 33, MENU_Y = 60;

// Each reading is one second later than the last, beginning with 1001, so two GPS starts get
// different gpsstarttime values without any waiting. The counter is not reset between tests, so
// they may compare readings but not rely on absolute times.
time_t fake_now = 1000;
time_t fake_clock() { return ++fake_now; }

// What the directory dialog hook hands back. Null plays the part of Cancel, and SetUp puts it back
// to null before each test.
char* chosen_dir = nullptr;
int dialog_calls = 0;

struct BarMenu : gui_env {
  // The base fixture goes first because the rest needs its directory. The GPS is stopped before
  // its clock and device are replaced. The device names a file that does not exist, so a start
  // fails at once and leaves status -1 unless a test sets another device.
  void SetUp() override {
    gui_env::SetUp();
    snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
    snprintf(map_host, sizeof(map_host), "127.0.0.1");  // downloads are refused at once
    snprintf(map_port, sizeof(map_port), "1");
    gps_stop();
    gps_clock = fake_clock;
    gps_set_device(("file:" + dir.slash() + "missing.nmea").c_str());
    chosen_dir = nullptr;
    dialog_calls = 0;
    gui_hook.select_dir = [](const char*, const char*) {
      dialog_calls++;
      return chosen_dir;
    };
    draw();  // the first frame opens the bar
  }
  // Clock, hooks and host settings are globals that outlive the fixture, so they are put back
  // before the base fixture is torn down. The GPS is stopped while the fake clock is still in
  // place.
  void TearDown() override {
    gps_stop();
    gps_clock = nullptr;
    gui_hook.select_dir = nullptr;
    snprintf(map_host, sizeof(map_host), "localhost");
    snprintf(map_port, sizeof(map_port), "80");
    gui_env::TearDown();
  }
  // Slots are 40 pixels apart and a button is 31 wide, so an offset of 15 hits the middle. Slot 2
  // gives 24 + 80 + 15 = 119, inside the GPS button, which spans 104 to 134.
  static void bar(int slot) { tap(BAR_X + 40 * slot + 15, 15); }
  // The middle of a menu button, found by its caption.
  static void menu(const char* caption) { tap_button(wmmenu, MENU_X, MENU_Y, caption); }
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller's next
  // lines still run with whatever window is current.
  static void open_menu() {
    bar(3);
    ASSERT_EQ(currentwin, &wmmenu);
  }
  // Both halves matter: the bar must be on top, and it must have no window beneath it. A bar
  // opened over a leftover window would pass the first check alone.
  static bool only_the_bar() { return currentwin == &wbutton && wbutton.parent == nullptr; }
};

TEST_F(BarMenu, TheBarIsOpenedWhenNoWindowIsShown) {
  ASSERT_TRUE(only_the_bar());
  // The bar is 192 pixels wide, so centring it on 240 gives (240 - 192) / 2 = 24.
  EXPECT_EQ(wbutton.x, BAR_X);
  EXPECT_EQ(wbutton.y, 0);
  EXPECT_EQ(wbutton.style, 7);
  struct {
    int id, x;
    const char* caption;
  } want[] = {{BTNWIN_ZIN, 0, "+"}, {BTNWIN_ZOUT, 40, "-"}, {BTNWIN_GPS, 80, "GPS"}, {BTNWIN_MENU, 120, "M"},
              {BTNWIN_FAV, 160, "Fav"}};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(wbutton.buttons[i].id, want[i].id);
    EXPECT_EQ(wbutton.buttons[i].x, want[i].x);
    EXPECT_EQ(wbutton.buttons[i].w, 31);
    EXPECT_STREQ(wbutton.buttons[i].caption, want[i].caption);
  }
  // An id of 0 marks an unused entry, so this shows that the bar has no sixth button.
  EXPECT_EQ(wbutton.buttons[5].id, 0);
  EXPECT_EQ(gfx_img_pixel(img_screen, BAR_X, 0), rgb_of(color[COLOR_white][3])) << "the first button's outline";
}

TEST_F(BarMenu, MenuOpensOnAFreshBarAndCloseReturnsToTheBar) {
  open_menu();
  EXPECT_EQ(wmmenu.parent, &wbutton);
  EXPECT_EQ(wbutton.parent, nullptr) << "the bar was closed and opened again below the menu";
  EXPECT_EQ(wmmenu.x, MENU_X);
  EXPECT_EQ(wmmenu.y, MENU_Y);
  EXPECT_STREQ(wmmenu.title, "Varnel Menu");
  int used = 0;
  // The button array has a fixed size, and entries with id 0 are unused. Summing the comparisons
  // therefore counts the buttons really laid out.
  for (GUIButton& b : wmmenu.buttons) used += b.id != 0;
  EXPECT_EQ(used, 10);
  menu("Close");
  EXPECT_TRUE(only_the_bar());
  open_menu();  // the menu keeps its record between openings
  EXPECT_EQ(wmmenu.parent, &wbutton);
  menu("Close");
  EXPECT_TRUE(only_the_bar());
}

// Zooming in divides the scale by 1.5 and zooming out multiplies it. One press in and two out give
// s / 1.5 * 1.5 * 1.5 = s * 1.5, so the second check is against the starting scale, not the one
// after the first press.
TEST_F(BarMenu, ZoomButtons) {
  float s = view_scale;
  bar(0);
  EXPECT_FLOAT_EQ(view_scale, s / 1.5f);
  bar(1);
  bar(1);
  EXPECT_FLOAT_EQ(view_scale, s * 1.5f);
  EXPECT_TRUE(only_the_bar());
}

// A stopped GPS is white and a failed one red whether or not the view follows. Only a running GPS
// shows following, by the lighter green of shade 3.
TEST_F(BarMenu, GpsButtonColourByState) {
  struct {
    int status, follow, colour, shade;
  } cases[] = {
      {0, 0, COLOR_white, 2}, {0, 1, COLOR_white, 2}, {-1, 0, COLOR_red, 2},
      {-1, 1, COLOR_red, 2},  {1, 0, COLOR_green, 2}, {1, 1, COLOR_green, 3},
  };
  for (auto& c : cases) {
    gpsstatus = c.status;
    view_flags = c.follow ? DRAW_GPSFOLLOW : 0;
    // The state was changed directly and not through a button, so the bar is marked for
    // repainting. Otherwise the frame could show the colour of the case before.
    wbutton.screen_changed = 1;
    draw();
    EXPECT_EQ(gfx_img_pixel(img_screen, BAR_X + 80 + 20, 25), rgb_of(color[c.colour][c.shade]))
        << "status " << c.status << " follow " << c.follow;
    EXPECT_EQ(gfx_img_pixel(img_screen, BAR_X + 20, 25), rgb_of(color[COLOR_white][2])) << "the other buttons stay grey";
  }
  // The loop only claimed these states and started no GPS, so the status goes back to stopped
  // before TearDown.
  gpsstatus = 0;
}

// The bar button never stops the GPS: with status 0 or -1 a press tries to start it, and with
// status 1 it toggles following and leaves the start time alone.
TEST_F(BarMenu, GpsButtonStartsAStoppedOrFailedGpsAndThenTogglesFollowing) {
  bar(2);
  EXPECT_EQ(gps_isrunning(), -1) << "tried to start: the device file is missing";
  time_t first = gpsstarttime;
  bar(2);
  EXPECT_GT(gpsstarttime, first) << "a failed GPS is started again";
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0);

  std::string log = dir.slash() + "drive.nmea";
  std::ofstream(log) << "$GPRMC,120000,A,4844.160,N,01110.980,E,0.0,0.0,010124,,*00\r\n";
  // The hook is set only around this call, so the player opens when the file device starts. It is
  // null again by the later presses, where the button has to bring the player up without it.
  gps_hook.player_show = gpswin_show;
  gps_set_device(("file:" + log).c_str());  // restarts the failed GPS with the file
  gps_hook.player_show = nullptr;
  ASSERT_EQ(gps_isrunning(), 1);
  ASSERT_GT(gps_file_get_state(), GPSF_NONE);
  ASSERT_EQ(currentwin, &gpswin) << "the file device opens the player";
  // Closing the player uncovers the bar, so that the next press shows whether the button opens it
  // again.
  gui_close();
  time_t started = gpsstarttime;
  bar(2);
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, DRAW_GPSFOLLOW);
  EXPECT_EQ(currentwin, &gpswin) << "the GPS button shows the player again";
  EXPECT_EQ(gpswin.parent, &wbutton);
  gui_close();
  bar(2);
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0);
  EXPECT_EQ(gpsstarttime, started) << "a running GPS is not restarted";
  gui_close();
  EXPECT_TRUE(only_the_bar());
}

// Unlike the bar's GPS button, this entry turns a failed GPS off and does not retry it. From 0 it
// tries to start, which ends at -1 because the device file is missing; from -1 or 1 it goes to 0
// and the start time stays as it was.
TEST_F(BarMenu, GpsOnOff) {
  struct {
    int before, after;
    bool started;
  } cases[] = {{0, -1, true}, {-1, 0, false}, {1, 0, false}};
  for (auto& c : cases) {
    gpsstatus = c.before;
    time_t t = gpsstarttime;
    open_menu();
    menu("GPS On/Off");
    EXPECT_EQ(gps_isrunning(), c.after) << "from " << c.before;
    EXPECT_EQ(gpsstarttime != t, c.started) << "from " << c.before;
    EXPECT_TRUE(only_the_bar());
  }
}

TEST_F(BarMenu, DebugTogglesTheDebugOverlay) {
  open_menu();
  menu("Debug");
  EXPECT_EQ(view_flags & DRAW_DEBUG, DRAW_DEBUG);
  EXPECT_TRUE(only_the_bar());
  draw();
  EXPECT_EQ(gfx_img_pixel(img_screen, 3, 3), rgb_of(color[COLOR_pink][2])) << "debug corner tick";
  open_menu();
  menu("Debug");
  EXPECT_EQ(view_flags & DRAW_DEBUG, 0);
}

TEST_F(BarMenu, MapConfigChangesTheDataPathOnlyWhenADirectoryIsChosen) {
  // A block at the view's position serves as a marker for the cache: it can be looked up as long
  // as the cache is kept and is gone once the cache is emptied.
  map_hash* mh = map_hash_alloc(1 << 12);
  mh->pos = {map_geo2igeo(view_lon), map_geo2igeo(view_lat)};
  map_hash_add(mh);
  mh->status = 0;
  std::string old = datapath;
  open_menu();
  menu("MAP Config");
  EXPECT_EQ(dialog_calls, 1);
  EXPECT_EQ(std::string(datapath), old) << "Cancel changes nothing";
  EXPECT_NE(map_hash_geti(mh->pos.ilon, mh->pos.ilat, 0), nullptr) << "and keeps the cache";
  EXPECT_TRUE(only_the_bar());

  std::filesystem::create_directory(dir.path / "other");
  // The hook returns a bare pointer into this string, and chosen_dir still holds it when the test
  // body ends. Static storage keeps it valid until SetUp clears the pointer.
  static std::string other;
  other = dir.slash() + "other/";
  chosen_dir = other.data();
  open_menu();
  menu("MAP Config");
  EXPECT_EQ(std::string(datapath), other);
  // The position is worked out from the view again because mh may no longer be used once the cache
  // has been emptied.
  EXPECT_EQ(map_hash_geti(map_geo2igeo(view_lon), map_geo2igeo(view_lat), 0), nullptr) << "the cache was emptied";
}

TEST_F(BarMenu, SetDestinationStartsOnceAndStopsWhenPressedAgain) {
  // The search runs until it is stopped (with the GPS off it only waits); a second
  // press from inside its message pump stops it.
  static int pumps;
  // The counter is static because a lambda that captures nothing can still reach it and convert to
  // a plain function pointer. Static also means that it must be reset by hand.
  pumps = 0;
  shell.wnd_update = [] {
    // Only the first pump presses again. Doing so on later pumps would call the menu action anew
    // after the stop.
    if (++pumps == 1) {
      EXPECT_EQ(_setdest, 1) << "while the search pumps messages";
      gui_mainmenu_setdest(0, 0);
    }
    return 0;
  };
  open_menu();
  menu("Set Destination");
  shell.wnd_update = nullptr;
  // One pump means that the search noticed the stop before it asked for messages a second time.
  EXPECT_EQ(pumps, 1);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->state, ROUTING_ABORT);
  EXPECT_EQ(_setdest, 0) << "back to 0 when the search returns";
  EXPECT_TRUE(only_the_bar());
  _setdest = 1;  // as while that search still pumps messages
  open_menu();
  menu("Set Destination");
  EXPECT_EQ(currentwin, &wmmenu) << "stopping leaves the menu open";
  _setdest = 0;
  // The finished route stays in a global after the search. It is freed and cleared here so that no
  // later test finds a stale pointer.
  route_free(route);
  route = nullptr;
}

TEST_F(BarMenu, TheOtherActionsCloseTheMenuFirst) {
  snprintf(statusline_text, sizeof(statusline_text), "old");
  // Each action begins from a newly opened menu, since the one before has closed it. IDX Refresh
  // comes last, so the status line is checked right after it.
  for (const char* caption : {"MAP Refresh", "GPS Config", "IDX Refresh"}) {
    open_menu();
    menu(caption);
    EXPECT_TRUE(only_the_bar()) << caption;
  }
  EXPECT_STREQ(statusline_text, "") << "IDX Refresh clears the status line";
  EXPECT_EQ(app_status, APPSTATUS_nothing);
  select_enabled = 1;
  open_menu();
  menu("MAP Refresh");
  EXPECT_TRUE(only_the_bar());
  bar(4);  // Fav
  EXPECT_EQ(currentwin, &wfav);
  EXPECT_EQ(wfav.parent, &wbutton) << "the favourites open on a fresh bar";
}

// The file that MAP Refresh brings in is drawn at once, not only once the view
// leaves the cached map image.
TEST_F(BarMenu, MapRefreshDrawsTheDownloadedMap) {
  test_dir server;
  ASSERT_TRUE(net_test::build_tree(server.path)) << "varnel-map build of the demo town";
  char name[64];
  // The name is derived from the view's position, so the file served is the very one that MAP
  // Refresh asks for.
  map_ls_get_filename_only(name, sizeof name, map_geo2igeo(view_lon), map_geo2igeo(view_lat));
  const std::string body = net_test::slurp(server.slash() + "varnel/map/" + name);
  ASSERT_FALSE(body.empty());
  // The server has one prepared answer, with a Content-Length equal to the body's size. Its port
  // is known only once it exists, so map_port is replaced afterwards; SetUp's port would refuse
  // the download.
  net_test::fault_server srv({{0, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}});
  snprintf(map_port, sizeof(map_port), "%d", srv.port);
  // This frame is drawn before the download so that an image without the map exists already.
  // Without it the later frame would be built from scratch and prove nothing about refreshing.
  draw();
  const uint32_t bg = rgb_of(color_bg);
  ASSERT_EQ(count_other(img_screen, 0, 100, 239, 280, bg), 0) << "no map yet";
  open_menu();
  menu("MAP Refresh");
  ASSERT_TRUE(net_test::exists(file(name))) << map_webload_error;
  draw_mousemove(120, 200, -1);  // a frame with the view where it was
  EXPECT_GT(count_other(img_screen, 0, 100, 239, 280, bg), 1000) << "the downloaded town is drawn";
}

TEST_F(BarMenu, QuitSavesTheBlocksAndTheConfigurationAndExitsWithZero) {
  std::string cfg = dir.slash() + "config.cfg";
  std::filesystem::remove(cfg);
  // EXPECT_EXIT runs this in a child process, so the exit and the added block do not touch the
  // test's own memory. The files the child writes are on the shared disk, which is why the parent
  // can check them afterwards. The old config.cfg was removed first, so finding one proves that it
  // was saved.
  auto quit = [&] {
    map_hash* mh = map_hash_alloc(1 << 12);
    mh->pos = {map_geo2igeo(view_lon), map_geo2igeo(view_lat)};
    map_hash_add(mh);
    mh->status = MHASH_CHANGED;  // built in memory: written back by the save
    open_menu();
    menu("Quit");
  };
  EXPECT_EXIT(quit(), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(cfg)) << "config.cfg saved";
  bool mapfile = false;
  for (auto& e : std::filesystem::directory_iterator(dir.path))
    mapfile |= e.path().extension() == ".mapdata";
  EXPECT_TRUE(mapfile) << "the changed block was written to its map file";
}

}  // namespace

namespace {

// The windows at the window's scale: whole steps from the drawing area, laid out
// and hit in their design units, drawn at that many pixels a unit.
struct ScaledBar : gui_env {
  // The frame size is shared by the tests that follow, so it returns to 240 x 320 before the base
  // fixture is torn down.
  void TearDown() override {
    gfx_window_resize(240, 320);
    gui_env::TearDown();
  }
};

// The step is the smaller of width / 240 and height / 320, rounded down and at least 1. For 1920 x
// 1080 these are 8 and 3.375, giving 3; 480 x 639 stays at 1 because the height is one pixel
// short.
TEST_F(ScaledBar, ScaleSteps) {
  struct {
    int w, h, s;
  } cases[] = {{240, 320, 1}, {239, 320, 1}, {479, 640, 1}, {480, 639, 1}, {480, 640, 2},
               {1024, 768, 2}, {1920, 1080, 3}, {100, 100, 1}, {2560, 1440, 4}};
  for (auto& c : cases) EXPECT_EQ(draw_uiscale_for(c.w, c.h), c.s) << c.w << "x" << c.h;
}

TEST_F(ScaledBar, TheBarAtTwiceTheSizeIsDrawnAndHitThere) {
  gfx_window_resize(480, 640);
  draw();
  ASSERT_EQ(currentwin, &wbutton);
  EXPECT_EQ(gfx_img_scale(wbutton.screen), 2);
  // 192 design units at two pixels each make 384, and (480 - 384) / 2 = 48 is the left edge.
  EXPECT_EQ(wbutton.screen->width, 384);
  EXPECT_EQ(wbutton.x, 48) << "centred by its drawn width";
  EXPECT_EQ(gfx_img_pixel(img_screen, 48 + 2 * 160 + 40, 40), rgb_of(color[COLOR_white][2])) << "Fav's fill";
  const float s = view_scale;
  // The tap lands at 158, which is (158 - 48) / 2 = 55 in design units: 15 into the button that
  // starts at 40. The result 1 means that a window took the press, 0 that it is left to the map.
  EXPECT_EQ(tap(48 + 2 * 40 + 30, 30), 1);  // "-" at twice its place
  EXPECT_FLOAT_EQ(view_scale, s * 1.5f);
  EXPECT_EQ(tap(48 + 2 * 192 + 2, 30), 0) << "just right of the bar is the map";
  EXPECT_EQ(tap(48 - 1, 30), 0) << "just left of it too";
  gfx_window_resize(240, 320);
  draw();
  EXPECT_EQ(gfx_img_scale(wbutton.screen), 1) << "made anew at the new scale";
  EXPECT_EQ(wbutton.screen->width, 192);
}

// The player over the bar: both drawn, both in use.
TEST_F(ScaledBar, ThePlayerLeavesTheBarInUse) {
  draw();
  gpswin_show();
  ASSERT_EQ(currentwin, &gpswin);
  draw();
  EXPECT_EQ(gfx_img_pixel(img_screen, 24 + 120 + 20, 20), rgb_of(color[COLOR_white][2])) << "the bar is drawn";
  const float s = view_scale;
  // The player is the current window, yet a press outside it reaches the bar beneath and does not
  // close the player.
  EXPECT_EQ(tap(24 + 15, 15), 1);  // "+"
  EXPECT_FLOAT_EQ(view_scale, s / 1.5f);
  EXPECT_EQ(currentwin, &gpswin);
  EXPECT_EQ(tap(120, 160), 0) << "the map between them is the map's";
  tap(24 + 120 + 15, 15);  // "M": the player closes, the menu comes over the bar
  EXPECT_EQ(currentwin, &wmmenu);
  EXPECT_EQ(wmmenu.parent, &wbutton);
  gui_close();
  guiwindow_close(&gpswin);
  drawgps_bottom_inset = 0;
}

}  // namespace
