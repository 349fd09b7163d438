// Placeholder of the GPS and favourites overlay: a fix changes nothing on the map yet
// and neither step draws.
#include "draw/gps_overlay_stub.h"

void drawgps_set_pos(gps_data* gpsdata) {}

void draw_gui_gps() {}
