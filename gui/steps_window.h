// The Steps window: the steps of the route with their distances, scrollable; a tap
// on a step centres the map there.
#pragma once

#include "gui/gui.h"

extern GUIWindow wsteps;

// Fills the list from the guidance steps and pushes the window.
void gui_steps_show();
void gui_steps_close(int x, int y);
// Centres the map on step nr and closes the window; an nr past the list is ignored.
void gui_steps_select(int nr);
// The command menu's Steps: the window while a route is followed, else a notice.
void gui_steps_command();
