// Stand-ins for what later pieces of the program provide, so that every control of
// the on-map GUI is wired already: each one only logs. Whoever builds the real
// function deletes its line here; the declaration stays in the named header.
#include "core/log.h"
#include "gui/gpswin.h"     // gpswin_show
#include "gui/search.h"     // gui_search_show
#include "routing/route.h"  // route_start

void gui_search_show() { d_printf("gui_search_show: not available yet"); }
void route_start(map_pos) { d_printf("route_start: not available yet"); }
void gpswin_show() { d_printf("gpswin_show: not available yet"); }
