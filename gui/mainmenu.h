// The main menu: a centred window of ten buttons through which every function is
// reached with the pointer alone. Every button first closes the menu, then acts.
#pragma once

#include "gui/gui.h"

enum {
  MMENWIN_UNDEF = 0,
  MMENWIN_SEARCH = 1,
  MMENWIN_MAPREFRESH = 2,
  MMENWIN_IDXREFRESH = 3,
  MMENWIN_GPSCONFIG = 4,
  MMENWIN_GPSSTARTSTOP = 5,
  MMENWIN_MAPCONFIG = 6,
  MMENWIN_CLOSE = 7,
  MMENWIN_SETDEST = 8,
  MMENWIN_DEBUG = 9,
  MMENWIN_QUIT = 10,
};

// Upcalls of the menu into the platform's dialogs, filled by the shell; an empty
// slot does nothing (select_dir then yields null, as on Cancel).
struct gui_hooks {
  void (*gps_settings)();                                      // the GPS settings dialog
  char* (*select_dir)(const char* caption, const char* start);  // chosen directory, null on Cancel
};
extern gui_hooks gui_hook;

extern GUIWindow wmmenu;
extern int _setdest;  // 1 while a route search started from the menu runs

// Fills the menu and pushes it; the record keeps its image between openings.
void gui_mainmenu_show();
void gui_mainmenu_close(int x, int y);
void gui_mainmenu_search(int x, int y);
// Starts a route search to the view centre; pressed again while that search runs
// (it pumps messages), stops it instead and leaves the menu open.
void gui_mainmenu_setdest(int x, int y);
void gui_mainmenu_gpsconfig(int x, int y);
// Starts a stopped GPS; stops a running or failed one.
void gui_mainmenu_gpsstartstop(int x, int y);
// Chooses the map directory; Cancel changes nothing and keeps the cache.
void gui_mainmenu_mapconfig(int x, int y);
// Downloads the view centre's map file, or with a selection every file of the
// rectangle up to it widened by 100 km.
void gui_mainmenu_refresh(int x, int y);
void gui_mainmenu_refreshidx(int x, int y);
// Downloads the place index and sorts it, then clears the status line and redraws.
// Also the command menu's "Refresh Map Index".
void gui_refresh_index();
// Stops routing and the GPS, saves the blocks and the configuration, exits with 0.
[[noreturn]] void gui_mainmenu_quit(int x, int y);
void gui_mainmenu_debug(int x, int y);
