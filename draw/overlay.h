// The overlay's upcalls: its steps that belong to higher modules (route display,
// favourites, the on-map windows) and the fix the GPS overlay hands to routing.
// draw/ raises them and never includes routing/ or gui/; whoever provides a step
// fills its slot (the shell, or a test), and an empty slot does nothing.
#pragma once

#include <cstdint>

#include "core/geo.h"

struct overlay_hooks {
  void (*draw_route)();             // route display, first over the map
  void (*draw_favorites)();         // favourite markers
  void (*draw_search_mark)();       // the marker at the search result
  void (*gui_draw)();               // the on-map window, drawn last
  void (*gui_changed)();            // the open window shows live state: rebuild it
  void (*draw_panel)();             // the guidance panel, below the notice and the window
  int (*panel_tap)(int x, int y);   // 1 when a tap at x, y was on the guidance panel
  int (*route_closest)(float* lon, float* lat);  // 1 and the route's closest point while a route exists
  // routing follows each fix the GPS overlay takes over, with the way under it
  void (*route_fix)(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid);
};

extern overlay_hooks overlay;
