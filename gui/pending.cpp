// Stand-ins for what later pieces of the program provide, so that every control of
// the on-map GUI is wired already: each one only logs. Whoever builds the real
// function deletes its line here; the declaration stays in the named header.
#include "core/log.h"
#include "gui/favorites.h"  // gui_fav_show
#include "gui/gpswin.h"     // gpswin_show

void gui_fav_show() { d_printf("gui_fav_show: not available yet"); }
void gpswin_show() { d_printf("gpswin_show: not available yet"); }
