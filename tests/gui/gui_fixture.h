// Shared fixture of the on-map window tests: a fresh map store and the program's
// 240 x 320 screen at the test town on an offscreen frame, the toolkit's hooks in
// the overlay, nothing pressed and no window open. A case's own set-up follows
// gui_env::SetUp(); its tear-down closes its windows, then calls gui_env::TearDown().
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/config.h"
#include "core/hooks.h"
#include "core/view_state.h"
#include "draw/pointer.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gui/buttons.h"
#include "gui/gui.h"
#include "tests/draw/gfx_app.h"
#include "tests/map/map_test_util.h"

struct gui_env : map_env {
  void SetUp() override {
    map_env::SetUp();
    test_gui_app();
    gui_register_hooks();
    config_draw_init();
    gfx_window_resize(240, 320);
    view_lon = 11.183f;
    view_lat = 48.736f;
    draw_setscalef(0.004f);
    view_flags = 0;
    mousepos = {-100, -100};
    mousebtn = 0;
    select_enabled = 0;
    currentwin = nullptr;
  }
  void TearDown() override {
    currentwin = nullptr;
    guiwindow_close(&wbutton);
    map_env::TearDown();
  }
  // A tap as the shell delivers it to the toolkit; 1 when the toolkit took the press.
  static int tap(int x, int y) {
    int taken = gui_event(GUIEvent{EGUI_MOUSEPRESSED, 0, iPoint{x, y}, 1});
    gui_event(GUIEvent{EGUI_MOUSERELEASED, 0, iPoint{x, y}, 1});
    return taken;
  }
  // A tap in the middle of the button of win with that caption; win is shown with
  // its top left corner at screen pixel (wx, wy).
  static void tap_button(const GUIWindow& win, int wx, int wy, const char* caption) {
    for (const GUIButton& b : win.buttons)
      if (b.id && !strcmp(b.caption, caption)) {
        tap(wx + b.x + b.w / 2, wy + b.y + b.h / 2);
        return;
      }
    ADD_FAILURE() << "no button " << caption << " in " << win.title;
  }
};
