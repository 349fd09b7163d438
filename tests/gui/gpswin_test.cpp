// The GPS file player window on an offscreen 240 x 320 frame, driven by presses as
// the shell delivers them: it opens with the file, its pause/play colour follows
// the playback state, the bar seeks over a 20 MB file without overflow, and Close
// leaves the playback running.
#include "gui/gpswin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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
#include "gui/gui.h"
#include "tests/draw/gfx_app.h"
#include "tests/gui/gui_fixture.h"
#include "tests/map/map_test_util.h"

namespace {

// The player is as wide as the 240 x 320 screen, at its bottom.
constexpr int WIN_X = 0, WIN_Y = 288;
constexpr int BAR_X = WIN_X + 32;  // screen x of the bar's left end
constexpr int FILE_SIZE = 20000000;

time_t fake_now = 1000;
time_t fake_clock() { return ++fake_now; }

struct GpsWin : gui_env {
  std::string log;
  void SetUp() override {
    gui_env::SetUp();
    app_status = APPSTATUS_nothing;
    gps_stop();
    gps_clock = fake_clock;
    gps_hook.player_show = gpswin_show;
    draw();  // the first frame opens the bar
    // A recording at the start of a 20 MB file (the rest is a hole).
    log = dir.slash() + "drive.nmea";
    {
      std::ofstream out(log);
      for (int s = 0; s < 10; s++)
        out << "$GPRMC,12000" << s << ",A,4844.160,N,01110.980,E,20.0,90.0,010124,,*00\r\n";
    }
    ASSERT_EQ(truncate(log.c_str(), FILE_SIZE), 0);
    gps_set_device(("file:" + log).c_str());
  }
  void TearDown() override {
    gps_stop();
    gps_clock = nullptr;
    gps_hook.player_show = nullptr;
    app_status = APPSTATUS_nothing;
    currentwin = nullptr;
    guiwindow_close(&gpswin);
    drawgps_bottom_inset = 0;
    gui_env::TearDown();
  }
  static void pauseplay() { tap(WIN_X + 25, WIN_Y + 22); }
  static void seek(int x) { tap(BAR_X + x, WIN_Y + 16); }
  static void close() { tap(WIN_X + 208 + 16, WIN_Y + 16); }
  // The frame with the player's image rebuilt.
  static void frame() {
    gpswin.screen_changed = 1;
    draw();
  }
  static uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
  static uint32_t rgb(int c, int shade) { return rgb_of(color[c][shade]); }
};

TEST_F(GpsWin, OpensWithTheFileAsOneRowAtTheBottom) {
  gps_start();
  ASSERT_EQ(currentwin, &gpswin) << "the file device opens the player";
  EXPECT_EQ(gpswin.parent, &wbutton);
  EXPECT_EQ(gpswin.style, 11 | WGUI_S_SHOWBELOW);
  EXPECT_EQ(gpswin.x, WIN_X);
  EXPECT_EQ(gpswin.y, WIN_Y);
  EXPECT_EQ(gpswin.w, 240);
  EXPECT_EQ(gpswin.h, 32);
  struct {
    int id, x, w;
    const char* caption;
    bool own_drawing;
  } want[] = {{GPSWIN_PAUSEPLAY, 0, 31, "P", true}, {GPSWIN_JUMP, 32, 176, "-", true}, {GPSWIN_CLOSE, 208, 31, "Close", false}};
  for (int i = 0; i < 3; i++) {
    const GUIButton& b = gpswin.buttons[i];
    EXPECT_EQ(b.id, want[i].id);
    EXPECT_EQ(b.x, want[i].x);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(b.w, want[i].w);
    EXPECT_EQ(b.h, 31);
    EXPECT_STREQ(b.caption, want[i].caption);
    EXPECT_EQ(b.callback_draw != nullptr, want[i].own_drawing) << b.caption;
  }
  EXPECT_EQ(gpswin.buttons[3].id, 0);
  gpswin_show();  // shown again while it is current: only redrawn
  EXPECT_EQ(currentwin, &gpswin);
  EXPECT_EQ(gpswin.parent, &wbutton) << "never its own parent";
}

// Each state gives the pause/play button its colour; the bar seeks to the start, the
// middle and the end of a 20 MB file (size x 176 overflows 32 bits) and shows it.
TEST_F(GpsWin, SeekAtBothEndsWithThePausePlayColourOfEachState) {
  gps_start();
  ASSERT_EQ(currentwin, &gpswin);
  enum { DO_OPENED, DO_READ, DO_PAUSE, DO_PLAY, DO_SEEK_MID, DO_SEEK_START, DO_SEEK_END, DO_STOP };
  struct {
    int action;
    int state;
    int colour, shade;
    int pos;  // file position after the step; -1: not checked
  } steps[] = {
      {DO_OPENED, GPSF_INIT, COLOR_green, 0, 0},
      {DO_READ, GPSF_RUN, COLOR_green, 2, -1},
      {DO_PAUSE, GPSF_PAUSE, COLOR_redgray, 1, -1},
      {DO_PLAY, GPSF_INIT, COLOR_green, 0, -1},
      {DO_SEEK_MID, GPSF_INIT, COLOR_green, 0, FILE_SIZE / 2},
      {DO_SEEK_START, GPSF_INIT, COLOR_green, 0, 0},
      {DO_READ, GPSF_RUN, COLOR_green, 2, -1},
      {DO_SEEK_END, GPSF_END, COLOR_white, 1, FILE_SIZE},  // the next read finds the end
      {DO_STOP, GPSF_NONE, COLOR_red, 2, 0},               // the window outlives the playback
  };
  for (auto& s : steps) {
    view_flags = 0;
    switch (s.action) {
      case DO_READ: gps_loop(); break;
      case DO_PAUSE:
      case DO_PLAY: pauseplay(); break;
      case DO_SEEK_MID: seek(88); break;
      case DO_SEEK_START: seek(0); break;
      case DO_SEEK_END:
        seek(176);
        gps_loop();
        break;
      case DO_STOP: gps_stop(); break;
      default: break;
    }
    frame();
    EXPECT_EQ(gps_file_get_state(), s.state) << "step " << s.action;
    EXPECT_EQ(px(WIN_X + 20, WIN_Y + 25), rgb(s.colour, s.shade)) << "step " << s.action;
    if (s.pos >= 0) {
      EXPECT_EQ(gps_file_get_pos(), s.pos) << "step " << s.action;
    }
    if (s.action >= DO_SEEK_MID && s.action <= DO_SEEK_END) {
      EXPECT_TRUE(view_flags & DRAW_GPSFOLLOW) << "a seek lets the view follow again";
    }
    if (s.action == DO_SEEK_MID) {
      EXPECT_EQ(px(BAR_X + 85, WIN_Y + 16), rgb(COLOR_white, 1)) << "read part of the bar";
      EXPECT_EQ(px(BAR_X + 88, WIN_Y + 16), rgb(COLOR_white, 3)) << "the mark at the position";
      EXPECT_EQ(px(BAR_X + 91, WIN_Y + 16), rgb(COLOR_white, 0)) << "the rest";
    }
    if (s.action == DO_SEEK_END) {
      EXPECT_EQ(px(BAR_X + 170, WIN_Y + 16), rgb(COLOR_white, 1)) << "all read";
    }
    if (s.action == DO_STOP) {
      EXPECT_EQ(currentwin, &gpswin);
    }
  }
}

// Close only closes: the playback goes on, and the texts at the bottom of the map
// move back down once the player no longer covers them.
TEST_F(GpsWin, CloseLeavesThePlaybackRunning) {
  gps_start();
  gps_loop();
  ASSERT_EQ(currentwin, &gpswin);
  EXPECT_EQ(drawgps_bottom_inset, 32);
  app_status = APPSTATUS_loadfromweb;  // the status box stands above the player
  snprintf(statusline_text, sizeof(statusline_text), "Load Log 1/19531kb");
  draw();
  EXPECT_EQ(px(200, 320 - 32 - 15), rgb(COLOR_blue, 3)) << "the box above the player";
  EXPECT_EQ(px(20, 320 - 32 - 32), rgb(COLOR_white, 3)) << "its frame";
  close();
  EXPECT_EQ(currentwin, &wbutton);
  EXPECT_EQ(gpswin.screen, nullptr);
  EXPECT_EQ(drawgps_bottom_inset, 0);
  EXPECT_EQ(gps_isrunning(), 1);
  EXPECT_EQ(gps_file_get_state(), GPSF_RUN);
  draw();
  EXPECT_EQ(px(200, 320 - 15), rgb(COLOR_blue, 3)) << "the box back at the bottom";
  app_status = APPSTATUS_nothing;
  statusline_text[0] = 0;
}

}  // namespace
