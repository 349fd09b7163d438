// The GPS overlay's entry for new fixes (the overlay itself is not built yet).
#pragma once

struct gps_data;

// Takes over one GPS fix: moves the view and finds the road under it.
void drawgps_set_pos(gps_data* gpsdata);
