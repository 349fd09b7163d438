// "Load Log" of the demo drive over the demo map, drawn offscreen as the program does:
// the progress box shows while the log loads, above the player window that the file
// opens, and goes once it is loaded; then the view sits on the drive and its track is
// drawn over the map.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "core/hooks.h"
#include "gps/file_device.h"
#include "draw/gps_overlay.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "gps/track.h"
#include "gui/gpswin.h"
#include "gui/gui.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "tests/core/test_dir.h"
#include "tests/draw/gfx_app.h"

namespace {

const std::string SRC = VARNEL_SOURCE_DIR;
constexpr int W = 240, H = 320;

int boxes = 0;  // frames of the load that showed the progress box above the player
int texts = 0;

struct DemoView : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    std::string osm = SRC + "/demo/varnel-demo.osm";
    const char* in[] = {osm.c_str()};
    ASSERT_EQ(import_build(in, 1, dir.path.c_str()), 0);
    snprintf(datapath, sizeof(datapath), "%svarnel/map/", dir.slash().c_str());
    snprintf(logpath, sizeof(logpath), "%s", dir.slash().c_str());
    if (mhash)
      map_clear();
    else
      map_init();
    test_gui_app();
    gui_register_hooks();
    config_draw_init();
    gfx_window_resize(W, H);
    view_lon = 11.183f;
    view_lat = 48.736f;
    draw_setscalef(0.03f);
    view_flags = DRAW_GPSFOLLOW;
    mousepos = {-100, -100};
    app_status = APPSTATUS_nothing;
    currentwin = nullptr;
    gps_hook.player_show = gpswin_show;
    draw();
  }
  void TearDown() override {
    gps_hook.player_show = nullptr;
    shell.wnd_status = nullptr;
    currentwin = nullptr;
    guiwindow_close(&gpswin);
    drawgps_bottom_inset = 0;
    map_clear();
    snprintf(datapath, sizeof(datapath), "map/");
  }
  static uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
  static uint32_t rgb(int c, int shade) { return rgb_of(color[c][shade]); }
};

TEST_F(DemoView, LoadLogShowsItsProgressThenTheTrack) {
  boxes = texts = 0;
  shell.wnd_status = [](const char* text, int progress) {
    draw_wnd_status(text, progress);
    if (!text) return;
    texts++;
    if (app_status != APPSTATUS_nothing && px(W / 2 + 90, H - 32 - 15) == rgb(COLOR_blue, 3)) boxes++;
    if (boxes == 1) test_shot(img_screen, "demo_load_progress");
  };
  std::string log = SRC + "/demo/varnel-demo.nmea";
  int fixes = gps_load_log(log.c_str());
  EXPECT_GT(fixes, 500);
  EXPECT_GT(texts, 0);
  EXPECT_EQ(boxes, texts) << "every progress text showed in the box, above the player";
  EXPECT_EQ(app_status, APPSTATUS_nothing) << "idle again";
  EXPECT_EQ(statusline_text[0], 0);
  EXPECT_EQ(currentwin, &gpswin) << "the player opened with the file and stays";

  // the view centred on the drive: Neustadt to Eichhofen
  EXPECT_NEAR(view_lon, (11.1771f + 11.2619f) / 2, 0.002);
  currentwin = nullptr;  // the map alone, with the bar
  guiwindow_close(&gpswin);
  drawgps_bottom_inset = 0;
  draw();
  EXPECT_NE(px(W / 2 + 90, H - 15), rgb(COLOR_blue, 3)) << "no box once loaded";
  EXPECT_GT(count_pixels(img_screen, 0, 0, W - 1, H - 1, rgb(COLOR_red, 3)), 150) << "the track";
  EXPECT_EQ(count_pixels(img_screen, 0, 0, W - 1, H - 1, rgb(COLOR_bluegray, 3)), 0) << "no arrow: the GPS stopped";
  test_shot(img_screen, "demo_track");
}

}  // namespace
