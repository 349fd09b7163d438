// The main menu. It registers no close callback, so its record (and image) stays
// between openings and is filled again at each one.
#include "gui/mainmenu.h"

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "gui/search.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/download.h"
#include "map/search_index.h"
#include "routing/route.h"


// Fills one window from a table of buttons and gives each button a short handler. A handler calls
// gui_close before it acts, except when the destination button stops a running search. The
// handlers read the view centre, the selection and the data path from globals, and reach the
// platform's dialogs through the slots of gui_hook. gui_refresh_index is separate from its button
// so that it can run with no menu to close.
gui_hooks gui_hook = {};
GUIWindow wmmenu;
int _setdest = 0;

namespace {

struct menu_button {
  int id;
  int x, y, w;
  const char* caption;
  void (*clicked)(int x, int y);
};

// The order decides only the slot in wmmenu.buttons; the ids are independent of it. Rows are 30
// apart for buttons 25 high, and two columns of 80 with gaps of 5 fill the width of 175.
const menu_button menu_layout[] = {
    {MMENWIN_CLOSE, 5, 170, 80, "Close", gui_mainmenu_close},
    {MMENWIN_QUIT, 90, 170, 80, "Quit", gui_mainmenu_quit},
    {MMENWIN_GPSCONFIG, 5, 140, 80, "GPS Config", gui_mainmenu_gpsconfig},
    {MMENWIN_GPSSTARTSTOP, 5, 110, 80, "GPS On/Off", gui_mainmenu_gpsstartstop},
    {MMENWIN_MAPCONFIG, 90, 140, 80, "MAP Config", gui_mainmenu_mapconfig},
    {MMENWIN_MAPREFRESH, 90, 110, 80, "MAP Refresh", gui_mainmenu_refresh},
    {MMENWIN_DEBUG, 5, 80, 80, "Debug", gui_mainmenu_debug},
    {MMENWIN_IDXREFRESH, 90, 80, 80, "IDX Refresh", gui_mainmenu_refreshidx},
    {MMENWIN_SETDEST, 5, 15, 165, "Set Destination", gui_mainmenu_setdest},
    {MMENWIN_SEARCH, 5, 45, 165, "Search", gui_mainmenu_search},
};

}  // namespace

void gui_mainmenu_show() {
  // The image is made once; the buttons are set again at each opening.
  if (!wmmenu.screen) guiwindow_new(&wmmenu, 175, 200);
  wmmenu.screen_changed = 1;
  wmmenu.style = WGUI_S_HCENTER | WGUI_S_VCENTER;
  snprintf(wmmenu.title, sizeof(wmmenu.title), "Varnel Menu");
  int slot = 0;
  for (const menu_button& l : menu_layout)
    gui_button_set(&wmmenu.buttons[slot++], l.id, l.x, l.y, l.w, 25, l.caption, l.clicked);
  gui_show(&wmmenu);
}

void gui_mainmenu_close(int x, int y) { gui_close(); }

void gui_mainmenu_search(int x, int y) {
  gui_close();
  gui_search_show();
}

void gui_mainmenu_setdest(int x, int y) {
  if (_setdest == 0) {
    d_printf("set destination routing start");
    // Must be set before route_start: that call pumps messages, so this handler can run again
    // inside it and has to find 1 to take the stop branch. The outer call resets it once
    // route_start returns.
    _setdest = 1;
    gui_close();
    route_start(map_pos{view_lon, view_lat});
    _setdest = 0;
  } else {
    d_printf("set destination routing stop");
    route_stop();
  }
}

void gui_mainmenu_gpsconfig(int x, int y) {
  gui_close();
  if (gui_hook.gps_settings) gui_hook.gps_settings();
}

void gui_mainmenu_gpsstartstop(int x, int y) {
  gui_close();
  if (gps_isrunning() == 0)
    gps_start();
  else
    gps_stop();
}

void gui_mainmenu_mapconfig(int x, int y) {
  gui_close();
  // An unset hook ends like Cancel, before the cache or the path is touched.
  char* s = gui_hook.select_dir ? gui_hook.select_dir("MapData", datapath) : nullptr;
  if (!s) return;
  d_printf("config: changed data path from '%s' to '%s'.", datapath, s);
  // Cleared on both sides of the path change, so that no block read under the old directory stays
  // beside those of the new one.
  map_clear();
  snprintf(datapath, sizeof(datapath), "%s", s);
  map_clear();
  draw_redrawmap();
}

void gui_mainmenu_refresh(int x, int y) {
  gui_close();
  if (select_enabled)
    map_refreshblock(map_pos{view_lon, view_lat}, select_pos, 100.0f);
  else
    map_refresh(view_lon, view_lat);
  draw_redrawmap();  // the cached map image still shows the old files
}

void gui_mainmenu_refreshidx(int x, int y) {
  gui_close();
  gui_refresh_index();
}

void gui_refresh_index() {
  char local[128];
  map_search_get_filename(local, sizeof(local));
  // Disabled for the length of the download. The result is not looked at, so the lines below
  // enable the window again after a failure too; an early return in between would leave it
  // disabled.
  main_wnd_enable(0);
  map_webload("search.mapidx", local, nullptr);  // sorts it too; a failure stands in the notice box
  main_wnd_status("", -1);
  main_wnd_enable(1);
  draw_redrawmap();
}

void gui_mainmenu_quit(int x, int y) {
  gui_close();
  route_stop();
  gps_stop();  // closes the device and its NMEA log, as the other ways out do
  map_save_all();
  // Kept until the log line is written, then it picks the exit status. Both paths must end in
  // exit, as the function is declared noreturn.
  int saved = config_save();
  d_printf("quit");
  if (saved != 0) {
    // the window goes at once: the terminal and the exit status tell
    fprintf(stderr, "varnel: the configuration was not saved: %s\n", config_save_error);
    exit(1);
  }
  exit(0);
}

void gui_mainmenu_debug(int x, int y) {
  gui_close();
  if (view_flags & DRAW_DEBUG)
    draw_del_flag(DRAW_DEBUG);
  else
    draw_set_flag(DRAW_DEBUG);
}
