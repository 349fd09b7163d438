// The routing state as far as the shell and the pointer handlers see it. The route
// search itself is not built yet: there is never a route, and stopping is a no-op.
#pragma once

#include "core/geo.h"

struct rtdata {
  float closest_lon;  // first point of the way nearest to the goal reached so far
  float closest_lat;
};

extern rtdata* route;  // null while no route exists

// Starts a search to dest and runs its loop until the route is stopped or fails;
// returns at once while a search is already running.
void route_start(map_pos dest);
// Ends a running route search; safe to call when none runs.
void route_stop();
// The route display, the first step of the map overlay (draws nothing yet).
void draw_gui_route();
