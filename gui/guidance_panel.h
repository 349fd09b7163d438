// The next-manoeuvre panel: below the button bar while a route is followed, the
// arrow of the next manoeuvre, its distance and the street; above the speed line the
// distance left and the time of arrival. A tap on the panel opens the Steps window.
#pragma once

#include <ctime>

struct image;

constexpr int GUI_PANEL_TOP = 34;       // below the button bar (design pixels)
constexpr int GUI_PANEL_HEIGHT = 48;
constexpr int GUI_PANEL_ETA_ABOVE = 52;  // the arrival box's top above the bottom (clear of the speed line)

// The clock of the arrival time (a test sets its own).
extern time_t (*gui_panel_clock)();

// The overlay step: draws the panel and the arrival box into img_screen.
void gui_guidance_panel_draw();
// The panel's rectangle on the screen.
void gui_guidance_panel_rect(int* x, int* y, int* w, int* h);
// A tap at (x, y): 1 when it was on the shown panel (the Steps window opens).
int gui_guidance_panel_tap(int x, int y);
// The vector arrow of a manoeuvre, centred at (cx, cy), size pixels high.
void gui_pictogram(image* img, int kind, int exit, int side, int cx, int cy, int size);
