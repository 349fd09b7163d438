// The button bar: the base window of the on-map GUI, five square buttons at the top
// of the map (zoom in, zoom out, GPS, menu, favourites). The toolkit opens it
// whenever no other window is shown, so it is always at the bottom of the stack.
#pragma once

#include "gui/gui.h"

enum { BTNWIN_UNDEF = 0, BTNWIN_ZOUT = 1, BTNWIN_ZIN = 2, BTNWIN_GPS = 3, BTNWIN_MENU = 4, BTNWIN_FAV = 5 };

extern GUIWindow wbutton;

// Fills the bar (reset first when it was closed) and pushes it.
void gui_buttons_show();
void gui_buttons_closecallback();
// Draws a bar button; the GPS button's fill first follows the GPS state: grey
// stopped, red failed, green running, full green running and followed.
void gui_buttons_draw(GUIButton* btn);
// The GPS button's fill for the current GPS state and follow flag.
struct color* gui_buttons_gpscolor();
void gui_buttons_zoomin(int x, int y);
void gui_buttons_zoomout(int x, int y);
// Stopped or failed: starts the GPS. Running: toggles following, and brings up the
// player window while a recorded file is open.
void gui_buttons_gps(int x, int y);
void gui_buttons_menu(int x, int y);
void gui_buttons_fav(int x, int y);
