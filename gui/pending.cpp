// Stand-ins for what later pieces of the program provide, so that every control of
// the on-map GUI is wired already: each one only logs. Whoever builds the real
// function deletes its line here; the declaration stays in the named header.
#include "core/log.h"
#include "gui/favorites.h"  // gui_fav_show
#include "gui/gpswin.h"     // gpswin_show
#include "gui/search.h"     // gui_search_show
#include "map/download.h"   // map_webload, map_refresh, map_refreshblock
#include "map/search_index.h"  // map_search_sort
#include "routing/route.h"  // route_start

int map_webload(const char* remote, const char*, const char*) { d_printf("%s: not available yet", remote); return 0; }
void map_refresh(float, float) { d_printf("map_refresh: not available yet"); }
void map_refreshblock(map_pos, map_pos, float) { d_printf("map_refreshblock: not available yet"); }
void map_search_sort() { d_printf("map_search_sort: not available yet"); }
void gui_search_show() { d_printf("gui_search_show: not available yet"); }
void route_start(map_pos) { d_printf("route_start: not available yet"); }
void gui_fav_show() { d_printf("gui_fav_show: not available yet"); }
void gpswin_show() { d_printf("gpswin_show: not available yet"); }
