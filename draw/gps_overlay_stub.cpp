// Placeholder of the GPS overlay: a fix changes nothing on the map yet.
#include "draw/gps_overlay_stub.h"

void drawgps_set_pos(gps_data* gpsdata) {}
