// Placeholder of the route search: no route is ever started.
#include "routing/route.h"

rtdata* route = nullptr;

void route_stop() {}

void draw_gui_route() {}
