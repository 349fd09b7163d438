// The button bar. Opening another window from it first closes the bar; the frame
// that the close draws finds no window and opens the bar again, so the new window
// lands on top of a fresh bar.
#include "gui/buttons.h"

#include <cstdio>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "draw/view.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gui/favorites.h"
#include "gui/gpswin.h"
#include "gui/mainmenu.h"

// Refills one window record from a table whenever the toolkit draws and finds no current window,
// then pushes it through gui_show. Presses come back from the toolkit's dispatch to the handlers
// named in the table, which act on the map view, the GPS or the window stack.
GUIWindow wbutton;

namespace {

struct bar_button {
  int id;
  int x;
  const char* caption;
  void (*clicked)(int x, int y);
};

const bar_button bar_layout[] = {
    {BTNWIN_ZIN, 0, "+", gui_buttons_zoomin},  {BTNWIN_ZOUT, 40, "-", gui_buttons_zoomout},
    {BTNWIN_GPS, 80, "GPS", gui_buttons_gps},  {BTNWIN_MENU, 120, "M", gui_buttons_menu},
    {BTNWIN_FAV, 160, "Fav", gui_buttons_fav},
};

}  // namespace

void gui_buttons_show() {
  d_printf("GUI: buttons show  screen:%p", static_cast<void*>(wbutton.screen));
  // Closing frees the image and zeroes the size, so a null image means the record needs its size
  // and defaults again.
  if (!wbutton.screen) guiwindow_new(&wbutton, 192, 32);
  wbutton.screen_changed = 1;
  wbutton.callback_close = gui_buttons_closecallback;
  wbutton.style = WGUI_S_HCENTER | WGUI_S_VTOP;
  int slot = 0;
  for (const bar_button& l : bar_layout) {
    GUIButton& b = wbutton.buttons[slot++];
    // The hit test includes both edges: the button at 40 takes x 40 to 71, and the last one ends
    // at 191 in the 192 wide window.
    gui_button_set(&b, l.id, l.x, 0, 31, 31, l.caption, l.clicked);
    b.callback_draw = gui_buttons_draw;
  }
  gui_show(&wbutton);
}

void gui_buttons_closecallback() {
  d_printf("GUI: buttons close");
  guiwindow_close(&wbutton);
}

struct color* gui_buttons_gpscolor() {
  int s = gps_isrunning();
  if (s == 0) return &color[COLOR_white][2];
  if (s < 0) return &color[COLOR_red][2];
  return (view_flags & DRAW_GPSFOLLOW) ? &color[COLOR_green][3] : &color[COLOR_green][2];
}

void gui_buttons_draw(GUIButton* btn) {
  if (btn->id == BTNWIN_GPS) btn->col = gui_buttons_gpscolor();
  gui_button_draw(btn);
}

void gui_buttons_zoomin(int x, int y) { draw_setscale(-1); }

void gui_buttons_zoomout(int x, int y) { draw_setscale(1); }

void gui_buttons_gps(int x, int y) {
  // A press that starts the GPS returns early and leaves the follow flag as it was.
  if (gps_isrunning() < 1) {
    gps_start();
    main_wnd_update();
    return;
  }
  if (view_flags & DRAW_GPSFOLLOW)
    draw_del_flag(DRAW_GPSFOLLOW);
  else
    draw_set_flag(DRAW_GPSFOLLOW);
  if (gps_file_get_state() > GPSF_NONE) gpswin_show();
}

void gui_buttons_menu(int x, int y) {
  // gui_close acts on the current window, so calling it after the show would close the new menu
  // instead.
  gui_close();
  gui_mainmenu_show();
}

void gui_buttons_fav(int x, int y) {
  gui_close();
  gui_fav_show();
}
