// The GPS file player window: pause, resume and seek a recorded NMEA file. One row
// at the bottom of the map; closing it leaves the playback running.
#pragma once

#include "gui/gui.h"

enum { GPSWIN_UNDEF = 0, GPSWIN_PAUSEPLAY = 1, GPSWIN_JUMP = 2, GPSWIN_CLOSE = 3 };

// 240 wide, the design width of the map: laid out 250 wide it lost "Close" and
// the end of "P" in a 240-pixel window.
constexpr int GPSWIN_W = 240;
constexpr int GPSWIN_H = 32;
constexpr int GPSWIN_BAR_W = 176;  // the progress bar; a press at x seeks to size * x / GPSWIN_BAR_W
constexpr int GPSWIN_CLOSE_X = 32 + GPSWIN_BAR_W;

extern GUIWindow gpswin;

// Shows the player at the bottom of the map (only redraws it when it is current).
void gpswin_show();
void gpswin_closecallback();
// Drawer of the pause/play button (its colour tells the playback state) and of the
// progress bar (how far the file has been read).
void gpswin_btndraw(GUIButton* btn);
// Resumes a paused playback, pauses it in any other state.
void gpswin_btnpauseplay(int x, int y);
// Seeks to the share x / GPSWIN_BAR_W of the file and lets the view follow again.
void gpswin_btnjump(int x, int y);
void gpswin_btnclose(int x, int y);
// The pause/play colour for a file device state (GPSF_*).
struct color* gpswin_statecolor(int state);
